#pragma once
// Streams a firmware image to a connected device over its firmware-update
// characteristics: MTU exchange, data length, indications on, start, the image
// in chunks (one write outstanding at a time), finish, then the device's
// reboot indication, which is confirmed. Runs on the engine worker only.
#include <cstdint>
#include <string>
#include <vector>

#include "ota/OtaHci.h"

using OtaTxRequest = std::vector<uint8_t>;  // one HCI command packet

struct OtaProgress {
    uint32_t sent = 0;
    uint32_t total = 0;
};

class IBleOtaEvents {
public:
    virtual ~IBleOtaEvents() = default;
    virtual void onOtaTxRequest(const OtaTxRequest& request) = 0;
    virtual void onOtaStartTimeout(uint32_t id, uint32_t ms) = 0;
    virtual void onOtaCancelTimeout(uint32_t id) = 0;
    virtual void onOtaStateChanged(uint32_t state) = 0;
    virtual void onOtaProgress(const OtaProgress& progress) = 0;
    virtual void onOtaDone() = 0;
    virtual void onOtaFailed(const std::string& reason) = 0;
};

class BleOtaUploader {
public:
    enum State : uint32_t {
        Idle = 0,
        Starting = 1,
        ExchangingMtu = 2,
        SettingDataLength = 3,
        EnablingIndications = 4,
        StartSent = 5,
        Sending = 6,
        ChunkSent = 7,
        WaitingForBuffers = 8,
        FinishSent = 9,
        WaitingForReboot = 10,
        Confirming = 11,
        Done = 12,
        Failed = 13,
    };

    // What the engine hands over before each start.
    struct Settings {
        uint8_t startAction = 0x02;
        uint8_t finishAction = 0x07;
        uint8_t rebootIndication = 0x01;
        std::vector<uint8_t> cccdValue{0x02, 0x00};  // indications on
        bool exchangeMtu = true;
        bool setDataLength = true;
        uint16_t txOctets = 160;
        uint16_t txTimeUs = 2120;
        uint16_t defaultMtu = 23;
        uint16_t maxChunk = 152;
        uint32_t mtuTimeoutMs = 2000;
        uint32_t dataLengthTimeoutMs = 2000;
        uint32_t stepTimeoutMs = 3000;
        uint32_t bufferTimeoutMs = 2000;
        uint32_t rebootTimeoutMs = 15000;
    };

    explicit BleOtaUploader(IBleOtaEvents* owner) : owner(owner) {}

    // Only while idle, done or failed (otherwise false and nothing changes).
    bool configure(const Settings& settings, uint16_t ctrlHandle, uint16_t dataHandle, uint16_t rebootHandle,
                   uint16_t cccdHandle, uint16_t connectionHandle, uint32_t startAddress,
                   std::vector<uint8_t> image);

    bool start();
    // Ends a running upload without a failure report: the user stopped it.
    void abort();
    void onHciEvent(const HciEvent& event);
    void onTimeout(uint32_t id);

    State currentState() const { return static_cast<State>(state); }
    bool canStart() const { return state == Idle || state == Done || state == Failed; }
    bool running() const { return !canStart(); }
    uint16_t currentChunkSize() const { return chunkSize; }

private:
    void report(State s);
    void arm(uint32_t ms);
    void cancel();
    void failWith(const std::string& reason);
    void send(uint16_t opcode, const std::vector<uint8_t>& params);
    void write(uint16_t attribute, const std::vector<uint8_t>& value);
    void applyMtu(uint16_t reported);
    void setDataLengthOrIndications();
    void enableIndications();
    void sendNext();
    uint32_t nextChunkLength() const;

    IBleOtaEvents* owner;
    uint16_t ctrlHandle = 0, rebootHandle = 0, cccdHandle = 0, dataHandle = 0;
    Settings settings;
    uint32_t startAddress = 0;
    std::vector<uint8_t> image;
    uint16_t connectionHandle = 0;
    uint32_t state = Idle;
    uint16_t mtu = 0;
    uint16_t chunkSize = 0;
    uint32_t offset = 0;
    uint32_t timerId = 0;
};
