#include "support/ControlRig.h"

#include <QVariantList>
#include <QVariantMap>

namespace controltest {

ControlRig::ControlRig() = default;

void ControlRig::receiveNetKeys() {
    MeshHostWrapperTestPeer::raise(*h.wrapper, UiBusEvent::NetKeyList, {{QStringLiteral("indices"), QVariantList{0}}});
}

void ControlRig::receiveGroups(const QList<int>& addresses) {
    QVariantList groups;
    for (int address : addresses) {
        groups << QVariantMap{{QStringLiteral("name"), QStringLiteral("G%1").arg(address, 0, 16)},
                              {QStringLiteral("isVirtual"), false},
                              {QStringLiteral("addr"), address}};
    }
    MeshHostWrapperTestPeer::raise(*h.wrapper, UiBusEvent::GroupList, {{QStringLiteral("groups"), groups}});
}

void ControlRig::setNodes(const QList<UiNodeDetails>& nodes) {
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    h.wrapper->uiStore()->apply(e);
}

std::vector<Command> ControlRig::takeCommands() {
    std::vector<Command> out;
    for (; seen_ < h.audits.size(); ++seen_) {
        const QJsonObject& record = h.audits[seen_];
        if (record.value(QStringLiteral("kind")).toString() != QStringLiteral("command")) continue;
        out.push_back({record.value(QStringLiteral("action")).toString(),
                       record.value(QStringLiteral("details")).toObject()});
    }
    return out;
}

UiNodeDetails node(const QString& mac, const QList<QPair<quint16, QList<quint32>>>& elements) {
    UiNodeDetails n;
    n.mac = mac;
    n.unicast = elements.isEmpty() ? 0 : elements.first().first;
    for (const auto& [address, models] : elements) {
        UiElementDetails e;
        e.unicast = address;
        for (quint32 id : models) e.models.append(UiModelDetails{id, {}, {}, 0, 3, 0, 0});
        n.elements.append(e);
    }
    n.numElements = int(n.elements.size());
    return n;
}

AccessRxEvent rx(quint16 src, quint16 dst, quint32 opcode, std::vector<uint8_t> params, bool rssi, int8_t rssiValue) {
    AccessRxEvent e;
    e.src = src;
    e.dst = dst;
    e.opcode = opcode;
    e.appKey = 1;
    e.hasRssi = rssi ? 1 : 0;
    e.rssi = rssiValue;
    e.params = std::move(params);
    return e;
}

}  // namespace controltest
