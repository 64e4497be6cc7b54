/*
 * Each callback of a runner or uploader is appended to a plain vector or counter, which the test
 * reads directly after the call that caused it. No time passes by itself: a test takes an id from
 * the armed list and hands it to onTimeout(). The builders at the end make events as they look
 * after parsing, so no raw packets are needed.
 */
#pragma once
// Recording outlets for driving the two runners directly, and builders of the
// parsed events they react to.
#include <string>
#include <utility>
#include <vector>

#include "ota/BleOtaUploader.h"
#include "ota/OtaHci.h"
#include "ota/OtaRunner.h"

namespace ota_test {

struct RunnerOutlet : IOtaRunnerEvents {
    std::vector<OtaRunnerState> states;
    std::vector<std::string> failures;
    std::vector<OtaDevice> found;
    int scanFinished = 0;
    int connected = 0;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::pair<uint32_t, uint32_t>> armed;  // id, ms
    // A cancelled id is noted here but stays in armed, so armed.back() is the newest wait started,
    // not necessarily one still running.
    std::vector<uint32_t> cancelled;

    void onRunnerStateChanged(OtaRunnerState s) override { states.push_back(s); }
    void onRunnerFailed(const std::string& t) override { failures.push_back(t); }
    void onRunnerDeviceFound(const OtaDevice& d) override { found.push_back(d); }
    void onRunnerScanFinished(const std::vector<OtaDevice>&) override { ++scanFinished; }
    void onRunnerConnected() override { ++connected; }
    void onRunnersendHci(const std::vector<uint8_t>& c) override { sent.push_back(c); }
    void onRunnerStartTimeout(uint32_t id, uint32_t ms) override { armed.emplace_back(id, ms); }
    void onRunnerCancelTimeout(uint32_t id) override { cancelled.push_back(id); }

    // Byte 0 is the packet type, and the opcode follows with its low byte first: 01 93 FC gives
    // 0xFC93. With nothing sent yet the result is 0.
    uint16_t lastOpcode() const { return sent.empty() ? 0 : static_cast<uint16_t>(sent.back()[1] | sent.back()[2] << 8); }
};

struct UploadOutlet : IBleOtaEvents {
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::pair<uint32_t, uint32_t>> armed;
    std::vector<uint32_t> cancelled;
    std::vector<uint32_t> states;
    std::vector<OtaProgress> progress;
    int done = 0;
    std::vector<std::string> failures;

    void onOtaTxRequest(const OtaTxRequest& r) override { sent.push_back(r); }
    void onOtaStartTimeout(uint32_t id, uint32_t ms) override { armed.emplace_back(id, ms); }
    void onOtaCancelTimeout(uint32_t id) override { cancelled.push_back(id); }
    void onOtaStateChanged(uint32_t s) override { states.push_back(s); }
    void onOtaProgress(const OtaProgress& p) override { progress.push_back(p); }
    void onOtaDone() override { ++done; }
    void onOtaFailed(const std::string& r) override { failures.push_back(r); }
};

inline HciEvent result(uint16_t opcode, uint8_t status = 0) {
    HciEvent e;
    e.kind = HciEventKind::CommandResult;
    e.opcode = opcode;
    e.status = status;
    return e;
}

inline HciEvent event(HciEventKind kind, std::vector<uint8_t> data = {}) {
    HciEvent e;
    e.kind = kind;
    e.data = std::move(data);
    return e;
}

// A Disconnection Complete of the link with `handle`.
inline HciEvent disconnected(uint16_t handle, uint8_t reason = 0x13) {
    // The reason travels in the data, the handle in its own field, which is what the runner
    // compares with its link.
    HciEvent e = event(HciEventKind::Disconnected, {reason});
    e.connectionHandle = handle;
    return e;
}

}  // namespace ota_test
