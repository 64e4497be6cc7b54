#pragma once
// The user-interface side of the Generic OnOff and OnPowerUp clients: checks
// that a request can go out, hands it to the wrapper, and reports what the
// wrapper's events, the observed group traffic and the statuses sent to the
// local node say per element. The last
// known state of every element is kept so that a window opens right.
#include <QHash>
#include <QList>
#include <QObject>

#include "host/MeshHostWrapper.h"
#include "ui/control/RequestNumbers.h"
#include "ui/control/SniffResp.h"

class ComPortController;
class SniffManager;

class UIGenericController : public QObject {
    Q_OBJECT
public:
    UIGenericController(MeshHostWrapper* wrapper, ComPortController* connection, SniffManager* sniffer,
                        QObject* parent = nullptr);

    bool canQuery() const;
    // What the element last reported; a Set's value counts only once a status confirms it.
    bool hasCachedOnOffState(ushort elementAddr) const { return onOff_.contains(elementAddr); }
    bool cachedOnOffState(ushort elementAddr) const { return onOff_.value(elementAddr, false); }
    bool hasCachedOnPowerUpState(ushort elementAddr) const { return powerUp_.contains(elementAddr); }
    int cachedOnPowerUpState(ushort elementAddr) const { return powerUp_.value(elementAddr, 1); }
    // An element's on/off requests, and its power-up requests, sent through
    // here are numbered (see RequestNumbers); the Sets of others, such as the
    // unacknowledged power-up Set of the commissioning, count for none.
    quint64 lastOnOffRequest(ushort elementAddr) const { return onOffRequests_.last(elementAddr); }
    bool onOffRequestEnded(ushort elementAddr, quint64 request) const
    {
        return onOffRequests_.ended(elementAddr, request);
    }
    quint64 lastOnPowerUpRequest(ushort elementAddr) const { return powerUpRequests_.last(elementAddr); }
    bool onPowerUpRequestEnded(ushort elementAddr, quint64 request) const
    {
        return powerUpRequests_.ended(elementAddr, request);
    }
    // Empties the cached on/off and power-up states; no signal.
    void clearCaches()
    {
        onOff_.clear();
        powerUp_.clear();
    }

public slots:
    // Each returns true when the request was handed to the wrapper.
    bool requestOnOffState(ushort elementAddr, int appKeyIndex);
    bool setOnOff(ushort elementAddr, int appKeyIndex, bool on);
    bool requestOnPowerUpState(ushort elementAddr, int appKeyIndex);
    // A state outside 0..2 is sent as 1 (the default).
    bool setOnPowerUpState(ushort elementAddr, int appKeyIndex, int state);

signals:
    void onOffStateUpdated(ushort elementAddr, bool on);
    void onOffRequestFinished(ushort elementAddr, bool success);
    void onOffSetStateUpdated(ushort elementAddr, bool on);
    void onOffSetRequestFinished(ushort elementAddr, bool success);
    void onPowerUpStateUpdated(ushort elementAddr, int state);
    void onPowerUpRequestFinished(ushort elementAddr, bool success);
    // Before the matching ...RequestFinished(false): why the request failed.
    void onOffRequestFailed(ushort elementAddr, bool wasSet, const QString& reason);
    void onPowerUpRequestFailed(ushort elementAddr, const QString& reason);

private:
    bool canSend(ushort elementAddr, int appKeyIndex) const;
    bool canGet(ushort elementAddr, int appKeyIndex) const;
    void onGenericUiEvent(const GenericUiEvent& ev);
    void onSniffResp(const SniffResp& resp);
    void onAccessRx(const AccessRxEvent& ev);
    // Caches what an element reported and tells the views.
    void takeOnOff(ushort element, bool on);
    void takeOnPowerUp(ushort element, int onPowerUp);

    MeshHostWrapper* wrapper_;
    ComPortController* connection_;
    SniffManager* sniffer_;
    QHash<ushort, bool> onOff_;
    QHash<ushort, int> powerUp_;
    RequestNumbers onOffRequests_, powerUpRequests_;
};

// The elements whose on/off state an observed status from `sourceAddr` tells:
// the source, and for a Light LC Server without an OnOff Server of its own the
// nearest lower element of its node that has one, first.
QList<ushort> onOffTargetElements(const MeshHostWrapper* wrapper, ushort sourceAddr, quint32 opcode);
