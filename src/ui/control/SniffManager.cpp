/*
 * Turns received access events into records along one path: onAccessRxEvent filters, buildRecord
 * fills the fields, and then the signals go out. The sniffing flag gates this path, and the listen
 * groups follow both that flag and the dongle state. knownGroups_ holds the addresses last handed
 * to the wrapper and decides which records leave as sniffRespReceived. While it is empty that
 * signal stays silent, yet RSSI samples are still collected.
 */
#include "ui/control/SniffManager.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>

#include "mesh/Formatting.h"
#include "ui/common/ComPortController.h"
#include "ui/common/WrapperCall.h"
#include "ui/control/AccessNames.h"
#include "ui/control/SniffValue.h"

namespace {

constexpr quint32 kSensorStatus = 0x52;

}  // namespace

SniffManager::SniffManager(MeshHostWrapper* wrapper, ComPortController* connection, QObject* parent)
    : QObject(parent), wrapper_(wrapper), connection_(connection) {
    qRegisterMetaType<SniffResp>("SniffResp");
    nowMs_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (wrapper_) {
        connect(wrapper_, &MeshHostWrapper::accessRxEventReceived, this, &SniffManager::onAccessRxEvent);
        connect(wrapper_, &MeshHostWrapper::groupsChanged, this, [this] {
            if (sniffing_) refreshListenGroups();
        });
    }
    if (connection_) {
        connect(connection_, &ComPortController::dongleStateChanged, this, &SniffManager::onDongleStateChanged);
        connect(connection_, &ComPortController::useDongleChanged, this, &SniffManager::onUseDongleChanged);
    }
}

void SniffManager::startSniffing() {
    sniffing_ = true;
    nextOrderNo_ = 1;
    // A fresh group snapshot follows, and with it another refresh.
    if (wrapper_) ui::invokeWrapper(wrapper_, "requestGroups");
    refreshListenGroups();
}

void SniffManager::stopSniffing() {
    sniffing_ = false;
    knownGroups_.clear();
}

void SniffManager::refreshListenGroups() {
    if (!sniffing_ || !wrapper_) return;
    // In dongle mode nothing is heard before the port is open.
    if (connection_ && connection_->useDongle() && !connection_->isConnected()) return;
    // Without a store the list is empty, so both the filter set and the wrapper's listen groups
    // are emptied. The early returns above leave both as they were.
    const QList<quint16> groups = wrapper_->uiStore() ? wrapper_->uiStore()->groupAddresses() : QList<quint16>{};
    knownGroups_ = QSet<ushort>(groups.begin(), groups.end());
    wrapper_->setLocalListenGroups(QList<int>(groups.begin(), groups.end()));
}

void SniffManager::onDongleStateChanged(bool opened) {
    if (!sniffing_) return;
    if (opened) {
        refreshListenGroups();
    } else if (connection_->useDongle()) {
        // With the port closed in dongle mode, group records stop here until an opened port
        // refills the set.
        knownGroups_.clear();
    }
}

void SniffManager::onUseDongleChanged(bool enabled) {
    if (!sniffing_) return;
    if (!enabled) {
        refreshListenGroups();
    } else if (!connection_->isConnected()) {
        knownGroups_.clear();
    }
}

void SniffManager::onAccessRxEvent(const AccessRxEvent& ev) {
    // Dropped before buildRecord, so an ignored message uses up no order number.
    if (!sniffing_ && ev.opcode != kSensorStatus) return;
    const SniffResp resp = buildRecord(ev);
    if (ev.opcode == kSensorStatus) emit sensorStatusReceived(resp);
    if (!sniffing_) return;
    if (ev.hasRssi) {
        QList<SniffResp>& samples = rssiSamples_[resp.srcAddr];
        // The 51st sample of an element pushes out its oldest.
        samples.append(resp);
        while (samples.size() > kMaxRssiSamples) samples.removeFirst();
        emit elementRssiSamplesChanged(resp.srcAddr);
    }
    if (knownGroups_.contains(resp.dstAddr)) {
        emit sniffRespReceived(resp);
        if (debugOutput) qDebug().noquote() << formatSniffLogLine(resp);
    }
}

SniffResp SniffManager::buildRecord(const AccessRxEvent& ev) {
    SniffResp r;
    // Each built record takes a number, including those sent to addresses outside knownGroups_, so
    // receivers of sniffRespReceived can see gaps.
    r.orderNo = nextOrderNo_++;
    r.rxTimeMs = nowMs_();
    r.timeText = QDateTime::fromMSecsSinceEpoch(r.rxTimeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    r.netKeyText = formatHex16Text(ev.netKeyIndex);
    r.appKeyText = ev.appKey ? formatHex16Text(ev.appKeyIndex) : QStringLiteral("DevKey");
    r.macText = macTextOf(ev.src);
    r.srcAddr = ev.src;
    r.dstAddr = ev.dst;
    r.rssi = ev.hasRssi ? ev.rssi : 0;
    r.opcode = ev.opcode;
    r.opcodeName = opcodeNameText(ev.opcode);
    r.valueHex = bytesToHex(ev.params, ' ');
    r.value = decodeSniffValue(ev.opcode, ev.params);
    return r;
}

QString SniffManager::macTextOf(ushort source) const {
    const QString unknown = QStringLiteral("(unknown)");
    if (!wrapper_) return unknown;
    for (const UiNodeDetails& node : wrapper_->nodesSnapshot()) {
        // The source may be any element of a node, so the search compares element addresses. The
        // first owner decides, even when its MAC is empty.
        const bool owns = std::any_of(node.elements.begin(), node.elements.end(),
                                      [source](const UiElementDetails& e) { return e.unicast == source; });
        if (owns) return node.mac.isEmpty() ? unknown : node.mac;
    }
    return unknown;
}

QString formatSniffLogLine(const SniffResp& r) {
    // One arg call with all the texts replaces the markers in a single pass, so a "%1" inside a
    // value stays as it is.
    return QStringLiteral("\n[SNIFF] #%1 %2 net=%3 app=%4 mac=%5 el=%6 grp=%7 opcode=%8 %9 val=%10 valHex=[%11]")
        .arg(QString::number(r.orderNo), r.timeText, r.netKeyText, r.appKeyText, r.macText,
             formatHex16Text(r.srcAddr), formatHex16Text(r.dstAddr), formatHexAuto(r.opcode), r.opcodeName,
             jsonValueText(r.value), r.valueHex);
}
