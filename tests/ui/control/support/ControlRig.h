#pragma once
// A real wrapper (no bearer) with a connection controller, for driving the
// control controllers: the test feeds the wrapper's signals and reads the
// requests the controllers handed to it from the wrapper's "command" audit
// records, one per request slot called.
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <vector>

#include "support/WrapperHarness.h"
#include "ui/common/ComPortController.h"

namespace controltest {

struct Command {
    QString action;
    QJsonObject details;
};

class ControlRig {
public:
    ControlRig();

    MeshHostWrapper* wrapper() const { return h.wrapper.get(); }
    void setIoOpen(bool open) { MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, open); }
    // The bearer open and the dongle port connected.
    void makeReady() {
        setIoOpen(true);
        connection.setStateForTesting(ComPortController::Open, true);
    }
    // The key and group lists as the store reports them.
    void receiveNetKeys();
    void receiveGroups(const QList<int>& addresses);
    void setNodes(const QList<UiNodeDetails>& nodes);

    // The requests since the last call.
    std::vector<Command> takeCommands();

    wrappertest::WrapperHarness h;
    ComPortController connection{h.wrapper.get(), nullptr};

private:
    std::size_t seen_ = 0;
};

// A node whose elements have these addresses and SIG models.
UiNodeDetails node(const QString& mac, const QList<QPair<quint16, QList<quint32>>>& elements);

// A model controller's report (GenericUiEvent, LightingUiEvent, SensorUiEvent).
template <typename Event>
Event modelEvent(uint8_t op, uint8_t phase, quint16 src, quint16 dst = 0) {
    Event ev;
    ev.op = op;
    ev.phase = phase;
    ev.src = src;
    ev.dst = dst;
    return ev;
}

AccessRxEvent rx(quint16 src, quint16 dst, quint32 opcode, std::vector<uint8_t> params, bool rssi = false,
                 int8_t rssiValue = 0);

}  // namespace controltest
