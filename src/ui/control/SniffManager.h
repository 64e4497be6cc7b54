#pragma once
// Watches every access message the stack decodes and turns each into a
// SniffResp: Sensor Status always goes out; while sniffing, RSSI samples are
// kept per source element and group traffic is passed on to the controllers
// and the audit trail. It also keeps the local node listening on the open
// area's groups, since group traffic only arrives for those.
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include "host/MeshHostWrapper.h"
#include "ui/control/SniffResp.h"

class ComPortController;

class SniffManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRssiSamples = 50;

    SniffManager(MeshHostWrapper* wrapper, ComPortController* connection, QObject* parent = nullptr);

    // When true, every record passed on as sniffRespReceived is also a
    // "[SNIFF]" debug line.
    bool debugOutput = false;

    QList<SniffResp> rssiSamples(ushort elementAddr) const { return rssiSamples_.value(elementAddr); }
    QSet<ushort> knownGroups() const { return knownGroups_; }

    // Tests: the clock of the records (milliseconds since the epoch).
    void setClockForTesting(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

public slots:
    void startSniffing();
    void stopSniffing();

signals:
    void sensorStatusReceived(SniffResp resp);
    void sniffRespReceived(SniffResp resp);
    void elementRssiSamplesChanged(ushort elementAddr);
    // Declared for the observation log of group on/off traffic; nothing emits it yet.
    void groupOnOffObservationLogLine(QString line);

private:
    void onAccessRxEvent(const AccessRxEvent& ev);
    void refreshListenGroups();
    void onDongleStateChanged(bool opened);
    void onUseDongleChanged(bool enabled);
    SniffResp buildRecord(const AccessRxEvent& ev);
    QString macTextOf(ushort source) const;

    MeshHostWrapper* wrapper_;
    ComPortController* connection_;
    bool sniffing_ = false;
    quint64 nextOrderNo_ = 1;
    QSet<ushort> knownGroups_;
    QHash<ushort, QList<SniffResp>> rssiSamples_;
    std::function<qint64()> nowMs_;
};

// "\n[SNIFF] #1 2026-01-01 10:00:00 net=0X0000 app=0X0000 mac=... el=0X0005 grp=0XC000 opcode=0X8204 ..."
QString formatSniffLogLine(const SniffResp& resp);
