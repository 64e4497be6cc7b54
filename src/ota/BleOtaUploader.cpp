#include "ota/BleOtaUploader.h"

#include <algorithm>

bool BleOtaUploader::configure(const Settings& s, uint16_t ctrl, uint16_t data, uint16_t reboot, uint16_t cccd,
                               uint16_t connection, uint32_t address, std::vector<uint8_t> bytes) {
    if (!canStart()) return false;
    settings = s;
    ctrlHandle = ctrl;
    dataHandle = data;
    rebootHandle = reboot;
    cccdHandle = cccd;
    connectionHandle = connection;
    startAddress = address;
    image = std::move(bytes);
    return true;
}

void BleOtaUploader::report(State s) {
    state = s;
    owner->onOtaStateChanged(s);
}

void BleOtaUploader::arm(uint32_t ms) {
    ++timerId;
    owner->onOtaStartTimeout(timerId, ms);
}

void BleOtaUploader::cancel() {
    if (timerId != 0) owner->onOtaCancelTimeout(timerId);
}

void BleOtaUploader::failWith(const std::string& reason) {
    cancel();
    report(Failed);
    owner->onOtaFailed(reason);
}

void BleOtaUploader::send(uint16_t opcode, const std::vector<uint8_t>& params) {
    owner->onOtaTxRequest(hci::command(opcode, params));
}

void BleOtaUploader::write(uint16_t attribute, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> p;
    hci::putLe16(p, connectionHandle);
    hci::putLe16(p, attribute);
    p.push_back(static_cast<uint8_t>(value.size()));
    p.insert(p.end(), value.begin(), value.end());
    send(hci::op::WriteWithoutResponse, p);
}

void BleOtaUploader::applyMtu(uint16_t reported) {
    mtu = reported != 0 ? reported : settings.defaultMtu;
    chunkSize = mtu > 3 ? std::min<uint16_t>(settings.maxChunk, static_cast<uint16_t>(mtu - 3)) : 20;
}

void BleOtaUploader::enableIndications() {
    write(cccdHandle, settings.cccdValue);
    report(EnablingIndications);
    arm(settings.stepTimeoutMs);
}

void BleOtaUploader::setDataLengthOrIndications() {
    if (!settings.setDataLength) {
        enableIndications();
        return;
    }
    std::vector<uint8_t> p;
    hci::putLe16(p, connectionHandle);
    hci::putLe16(p, settings.txOctets);
    hci::putLe16(p, settings.txTimeUs);
    send(hci::op::SetDataLength, p);
    report(SettingDataLength);
    arm(settings.dataLengthTimeoutMs);
}

bool BleOtaUploader::start() {
    if (!canStart()) return false;
    if (ctrlHandle == 0 || dataHandle == 0 || rebootHandle == 0 || cccdHandle == 0 || startAddress == 0 ||
        connectionHandle == 0 || image.empty())
        return false;
    applyMtu(settings.defaultMtu);
    offset = 0;
    timerId = 0;
    report(Starting);
    if (settings.exchangeMtu) {
        std::vector<uint8_t> p;
        hci::putLe16(p, connectionHandle);
        send(hci::op::ExchangeMtu, p);
        report(ExchangingMtu);
        arm(settings.mtuTimeoutMs);
    } else {
        setDataLengthOrIndications();
    }
    return true;
}

void BleOtaUploader::abort() {
    if (!running()) return;
    cancel();
    report(Idle);
}

uint32_t BleOtaUploader::nextChunkLength() const {
    return std::min<uint32_t>(chunkSize, static_cast<uint32_t>(image.size()) - offset);
}

void BleOtaUploader::sendNext() {
    if (offset < image.size()) {
        const auto from = image.begin() + static_cast<std::ptrdiff_t>(offset);
        write(dataHandle, std::vector<uint8_t>(from, from + nextChunkLength()));
        report(ChunkSent);
    } else {
        write(ctrlHandle, {settings.finishAction, 0xFF, 0xFF, 0xFF});
        report(FinishSent);
    }
    arm(settings.stepTimeoutMs);
}

void BleOtaUploader::onHciEvent(const HciEvent& e) {
    const bool written = e.isResultOf(hci::op::WriteWithoutResponse);
    switch (state) {
    case ExchangingMtu:
        if (e.kind != HciEventKind::MtuExchanged) return;
        cancel();
        applyMtu(e.mtu);
        setDataLengthOrIndications();
        return;
    case SettingDataLength:
        if (e.kind == HciEventKind::DataLengthChanged) {
            cancel();
            enableIndications();
        } else if (e.isResultOf(hci::op::SetDataLength) && e.status != 0) {
            failWith("set data length failed");
        }
        return;
    case EnablingIndications:
        if (!written) return;
        if (e.status != 0) return failWith("enable indication failed");
        cancel();
        write(ctrlHandle, {settings.startAction, static_cast<uint8_t>(startAddress),
                           static_cast<uint8_t>(startAddress >> 8), static_cast<uint8_t>(startAddress >> 16)});
        report(StartSent);
        arm(settings.stepTimeoutMs);
        return;
    case StartSent:
        if (!written) return;
        if (e.status != 0) return failWith("start upload failed");
        cancel();
        report(Sending);
        sendNext();
        return;
    case ChunkSent:
        if (!written) return;
        if (e.status == 0) {
            offset += nextChunkLength();
            owner->onOtaProgress({offset, static_cast<uint32_t>(image.size())});
            cancel();
            report(Sending);
            sendNext();
        } else if (e.status == hci::kStatusInsufficientResources) {
            // No free transmit buffer: the same chunk goes again once 0x0C16 says so.
            cancel();
            report(WaitingForBuffers);
            arm(settings.bufferTimeoutMs);
        } else {
            failWith("data write failed");
        }
        return;
    case WaitingForBuffers:
        if (e.kind != HciEventKind::TxPoolAvailable) return;
        cancel();
        report(Sending);
        sendNext();
        return;
    case FinishSent:
        if (!written) return;
        if (e.status != 0) return failWith("finish upload failed");
        cancel();
        report(WaitingForReboot);
        arm(settings.rebootTimeoutMs);
        return;
    case WaitingForReboot: {
        if (e.kind != HciEventKind::Indication || e.attributeHandle != rebootHandle || e.data.empty() ||
            e.data[0] != settings.rebootIndication)
            return;
        cancel();
        std::vector<uint8_t> p;
        hci::putLe16(p, connectionHandle);
        send(hci::op::ConfirmIndication, p);
        report(Confirming);
        arm(settings.stepTimeoutMs);
        return;
    }
    case Confirming:
        if (!e.isResultOf(hci::op::ConfirmIndication)) return;
        if (e.status != 0) return failWith("confirm indication failed");
        cancel();
        report(Done);
        owner->onOtaDone();
        return;
    default:  // Idle, Starting, Sending, Done, Failed
        return;
    }
}

void BleOtaUploader::onTimeout(uint32_t id) {
    if (state == Idle || state == Done || state == Failed || id != timerId) return;
    failWith("timeout");
}
