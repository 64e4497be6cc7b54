// Opening and closing the bearer I/O (the dongle's port or a GATT proxy link),
// the switch between dongle and GATT mode, the proxy advertiser scan, the
// proxy filter and the GATT receive trace.
//
// One transition at a time: every open, close or switch of an open bearer sets
// ioTransitioning_ until its result handler runs on the GUI thread.
#include <QJsonObject>

#include <algorithm>
#include <utility>

#include "bearers/ComPortWin.h"
#include "host/MeshHostWrapper.h"
#include "host/WrapperLines.h"
#include "platform/SerialPort.h"

namespace {

// "Cannot open <path>: <reason>", the line the user reads.
QString openFailureText(int com, const QString& reason) {
    const QString path = QString::fromStdString(platform::serialPortPath(static_cast<unsigned>(qMax(com, 0))));
    if (path.isEmpty()) return QStringLiteral("Cannot open the port: no such device");
    return reason.isEmpty() ? QStringLiteral("Cannot open %1").arg(path)
                            : QStringLiteral("Cannot open %1: %2").arg(path, reason);
}

const QString kCommand = QStringLiteral("command");

// A port record: the number for what reads it, and the path it stands for
// now, which a number above the fixed ports keeps for this run only.
QJsonObject portDetails(int com) {
    QJsonObject details{{QStringLiteral("com"), com}};
    const std::string path = platform::serialPortPath(static_cast<unsigned>(qMax(com, 0)));
    if (!path.empty()) details.insert(QStringLiteral("path"), QString::fromStdString(path));
    return details;
}

}  // namespace

void MeshHostWrapper::clearReadinessFlags() {
    netKeysReceived_ = false;
    groupsReceived_ = false;
    backendReadyEmitted_ = false;
}

void MeshHostWrapper::openPort(int com) {
    if (!backendRunning_ || !host_ || ioTransitioning_ || ioOpen_) return;
    if (gattMode_) {
        log(QStringLiteral("[IO] open port ignored while GATT mode is enabled"));
        return;
    }
    emitAuditRecord(kCommand, QStringLiteral("open_port"), portDetails(com));
    clearReadinessFlags();
    ioTransitioning_ = true;
    dongleLostWhileOpening_ = false;
    openedPort_ = com;
    host_->openIoAsync(com, [this, com](bool ok) {
        // The open ran on this worker thread: its reason is still there to read.
        const QString reason = ok ? QString() : QString::fromStdString(platform::SerialDevice::lastOpenError());
        queueOnGuiThread([this, ok, com, reason] {
            // The notice goes first, so the closed state arrives with its reason.
            const QString failure = ok ? QString() : openFailureText(com, reason);
            if (!ok) emit portOpenFailed(failure);
            onPortOpened(ok);
            if (!ok) log(QStringLiteral("[IO] %1").arg(failure));
        });
    });
}

void MeshHostWrapper::onPortOpened(bool ok) {
    ioTransitioning_ = false;
    ioOpen_ = ok;
    if (!ok) clearReadinessFlags();
    emitUiEvent(ok ? UiBusEvent::IoOpened : UiBusEvent::IoClosed, {{QStringLiteral("ok"), ok}});
    log(ok ? QStringLiteral("[IO] opened") : QStringLiteral("[IO] open failed"));
    // The line can go in the moment after it opened, before this report.
    if (std::exchange(dongleLostWhileOpening_, false) && ok) onDongleLost();
}

void MeshHostWrapper::onDongleLost() {
    if (gattMode_) return;
    if (ioTransitioning_ && !ioOpen_) {
        dongleLostWhileOpening_ = true;
        return;
    }
    // Closed already, or a close under way: nothing is left to take down.
    if (!ioOpen_ || ioTransitioning_) return;
    const QString path = QString::fromStdString(platform::serialPortPath(static_cast<unsigned>(openedPort_)));
    log(QStringLiteral("[IO] dongle disconnected port=%1").arg(path));
    emitAuditRecord(QStringLiteral("error"), QStringLiteral("dongle_disconnected"), portDetails(openedPort_));
    const QString message = QString::fromStdString(dongleLostNotice(static_cast<unsigned>(openedPort_)));
    emit dongleDisconnected(message);
    closeIo(message);
}

void MeshHostWrapper::closePort() { closeIo({}); }

void MeshHostWrapper::closeIo(const QString& lostReason) {
    if (!host_ || ioTransitioning_ || !ioOpen_) return;
    emitAuditRecord(kCommand, QStringLiteral("close_port"));
    ioTransitioning_ = true;
    host_->closeIoAsync(
        [this, lostReason] { queueOnGuiThread([this, lostReason] { onPortClosed(lostReason); }); });
}

void MeshHostWrapper::onPortClosed(const QString& lostReason) {
    ioTransitioning_ = false;
    dongleLostWhileOpening_ = false;
    ioOpen_ = false;
    clearReadinessFlags();
    emitUiEvent(UiBusEvent::IoClosed);
    log(QStringLiteral("[IO] closed"));
    // The dongle ran the scan: it ends with the port, as a radio's end ends it.
    // Over Bluetooth LE the scan runs on the radio, whatever the proxy link does.
    if (!gattMode_ && scanRunning_) {
        if (host_) host_->scanStop();  // its scanner and controller stop too; their report adds nothing
        endScan(lostReason);
    }
}

void MeshHostWrapper::setUseGatt(bool enabled) {
    if (!host_ || enabled == gattMode_) return;
    if (ioTransitioning_) {
        log(QStringLiteral("[IO] bearer switch ignored while IO transition is pending"));
        return;
    }
    emitAuditRecord(kCommand, enabled ? QStringLiteral("set_bearer_gatt") : QStringLiteral("set_bearer_dongle"));
    if (ioOpen_) {
        // The mode changes only while the bearer I/O is closed.
        ioTransitioning_ = true;
        host_->closeIoAsync([this, enabled] { queueOnGuiThread([this, enabled] { onBearerSwitched(enabled); }); });
        return;
    }
    applyBearerMode(enabled);
    log(enabled ? QStringLiteral("[IO] GATT mode enabled") : QStringLiteral("[IO] dongle mode enabled"));
}

void MeshHostWrapper::onBearerSwitched(bool enabled) {
    ioTransitioning_ = false;
    ioOpen_ = false;
    clearReadinessFlags();
    applyBearerMode(enabled);
    emitUiEvent(UiBusEvent::IoClosed);
    log(enabled ? QStringLiteral("[IO] switched to GATT mode") : QStringLiteral("[IO] switched to dongle mode"));
}

void MeshHostWrapper::applyBearerMode(bool enabled) {
    if (host_->useGatt() != enabled) {
        host_->closeBearers();
        host_->setUseGatt(enabled);
    }
    gattMode_ = enabled;
    if (enabled) ensureMeshKeysForCurrentArea();
}

void MeshHostWrapper::setHideGattRxPayloadLog(bool enabled) {
    if (!host_ || enabled == hideGattRxPayloadLog_) return;
    host_->transport().hideGattRxNetworkLog.store(enabled ? 1 : 0);
    hideGattRxPayloadLog_ = enabled;
    log(enabled ? QStringLiteral("[GATT] network RX payload logging hidden")
                : QStringLiteral("[GATT] network RX payload logging shown"));
}

void MeshHostWrapper::openGattProxy(int unicast) {
    if (!backendRunning_ || !host_ || ioTransitioning_) return;
    if (!gattMode_) {
        log(QStringLiteral("[IO] open GATT proxy ignored while dongle mode is enabled"));
        return;
    }
    emitAuditRecord(kCommand, QStringLiteral("open_gatt_proxy"), {{QStringLiteral("unicast"), unicast}});
    beginGattProxyAttempt();
    host_->openGattProxyAsync(static_cast<uint16_t>(unicast),
                              [this](bool ok) { queueOnGuiThread([this, ok] { onGattProxyConnected(ok); }); });
}

void MeshHostWrapper::openGattProxyByAddress(qulonglong bluetoothAddress) {
    if (!backendRunning_ || !host_ || ioTransitioning_) return;
    if (!gattMode_) {
        log(QStringLiteral("[IO] open GATT proxy ignored while dongle mode is enabled"));
        return;
    }
    if (bluetoothAddress == 0) {
        log(QStringLiteral("[IO] open GATT proxy ignored because Bluetooth address is invalid"));
        return;
    }
    QString name;
    const auto known = gattProxyDevicesByAddress_.constFind(bluetoothAddress);
    if (known != gattProxyDevicesByAddress_.constEnd()) name = known->nodeName.isEmpty() ? known->name : known->nodeName;
    emitAuditRecord(kCommand, QStringLiteral("open_gatt_proxy_by_address"),
                    {{QStringLiteral("bluetooth_address"),
                      QStringLiteral("0x%1").arg(bluetoothAddress, 12, 16, QLatin1Char('0')).toUpper()},
                     {QStringLiteral("name"), name}});
    beginGattProxyAttempt();
    host_->openGattProxyByAddressAsync(bluetoothAddress, name, [this](bool ok) {
        queueOnGuiThread([this, ok] { onGattProxyConnected(ok); });
    });
}

void MeshHostWrapper::beginGattProxyAttempt() {
    clearReadinessFlags();
    ioTransitioning_ = true;
    emit ioTransitionStateChanged(true);
}

void MeshHostWrapper::onGattProxyConnected(bool ok) {
    ioTransitioning_ = false;
    emit ioTransitionStateChanged(false);
    ioOpen_ = ok;
    if (!ok) {
        clearReadinessFlags();
        const QString reason = host_ ? host_->gattBearer().proxy().lastError() : QString();
        if (!reason.isEmpty()) {
            log(QStringLiteral("[IO] GATT Mesh Proxy connect failed: %1").arg(reason));
            emit gattProxyFailed(reason);
        }
    }
    emitUiEvent(ok ? UiBusEvent::IoOpened : UiBusEvent::IoClosed, {{QStringLiteral("ok"), ok}});
    log(ok ? QStringLiteral("[IO] GATT Mesh Proxy connected") : QStringLiteral("[IO] GATT Mesh Proxy connect failed"));
}

void MeshHostWrapper::onGattProxyLost(const QString& reason) {
    // Closed already, or a close or an open under way that reports for itself.
    if (!gattMode_ || !ioOpen_ || ioTransitioning_) return;
    log(QStringLiteral("[IO] GATT Mesh Proxy lost: %1").arg(reason));
    emit gattProxyFailed(reason);
    onPortClosed();
}

void MeshHostWrapper::sendGattProxyFilter() {
    if (!host_) return;
    if (!gattMode_) {
        log(QStringLiteral("[GATT] send filter ignored while dongle mode is enabled"));
        return;
    }
    if (!ioOpen_) {
        log(QStringLiteral("[GATT] send filter ignored because GATT proxy is not connected"));
        return;
    }
    emitAuditRecord(kCommand, QStringLiteral("send_gatt_proxy_filter"));
    log(QStringLiteral("[GATT] sending proxy filter accept-list"));
    host_->sendGattProxyFilterAsync();
}

void MeshHostWrapper::requestGattProxyDevicesScan(int timeoutMs) {
    if (!backendRunning_ || !host_) return;
    if (gattProxyScanning_) {
        log(QStringLiteral("[GATT] scan request ignored while another scan is running"));
        return;
    }
    const int timeout = std::clamp(timeoutMs, 500, 10000);
    gattProxyScanning_ = true;
    emitAuditRecord(kCommand, QStringLiteral("scan_gatt_proxy_devices"), {{QStringLiteral("timeout_ms"), timeout}});
    log(QStringLiteral("[GATT] scanning for live Mesh Proxy advertisers (%1 ms)").arg(timeout));
    emit gattProxyScanStateChanged(true);
    // Straight to the proxy's own worker: the scan does not wait for host tasks.
    host_->gattBearer().scanProxyDevices(timeout, [this](std::vector<GattProxyDeviceInfo> devices) {
        queueOnGuiThread([this, devices = std::move(devices)] { onGattProxyDevicesScanned(devices); });
    });
}

void MeshHostWrapper::onGattProxyDevicesScanned(const std::vector<GattProxyDeviceInfo>& scanned) {
    const QList<UiNodeDetails>& nodes = nodeDetailsCache_.isEmpty() ? nodesSnapshot() : nodeDetailsCache_;
    wrapperlines::GattProxyDevices found = wrapperlines::gattProxyDeviceList(scanned, nodes);
    const QList<UiGattProxyDevice>& devices = found.list;
    gattProxyDevices_ = found.list;
    gattProxyDevicesByAddress_ = std::move(found.byAddress);
    gattProxyScanning_ = false;
    emit gattProxyDevicesChanged(gattProxyDevices_);
    emit gattProxyScanStateChanged(false);
    log(QStringLiteral("[GATT] discovered %1 live Mesh Proxy advertiser(s)").arg(devices.size()));
    for (qsizetype i = 0; i < devices.size(); ++i) log(wrapperlines::gattProxyCandidateLine(int(i + 1), devices[i]));
}

void MeshHostWrapper::ensureGattProxyFilterReady(int unicast, std::function<void(bool)> done) {
    if (!done) return;
    if (host_ && gattMode_ && ioOpen_ && unicast > 0) {
        host_->ensureGattProxyFilterAsync(static_cast<uint16_t>(unicast), [this, done](bool ok) {
            queueOnGuiThread([done, ok] { done(ok); });
        });
        return;
    }
    // Never before this call returns: callers may still be setting up.
    queueOnGuiThread([done] { done(false); });
}
