#pragma once
// The Bluetooth LE controller behind the dongle's HCI pass-through, simulated:
// it takes HCI command packets with STMicroelectronics' ACI vendor numbering
// (0xFC.. GAP and HAL, 0xFD.. GATT and ATT) and answers with HCI event packets
// (Command Complete or Status, LE meta events, vendor events 0xFF 0x0C..), for
// the central role against a set of simulated devices.
//
// No thread and no lock of its own: SimOtaDongle calls it under its lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/SimOtaDevice.h"

namespace sim {

class SimOtaController {
public:
    // An event packet to send, `after` this long after the answers to the
    // command that caused it.
    using Emit = std::function<void(std::vector<uint8_t> packet, std::chrono::microseconds after)>;
    // The handle of the first connection; each new one takes the next.
    static constexpr uint16_t kFirstConnectionHandle = 0x0801;

    explicit SimOtaController(Emit emit) : emit_(std::move(emit)) {}

    void addDevice(SimOtaDevice* device) { devices_.push_back(device); }  // not owned
    void handleCommand(const std::vector<uint8_t>& packet);

    // ---- faults ----
    // The result of `opcode` carries `status` from its (after + 1)-th use on,
    // `times` times (0: every time).
    void failCommand(uint16_t opcode, uint8_t status, unsigned after = 0, unsigned times = 0);
    // The data write number `index` (0 first) finds no free transmit buffer;
    // 0x0C16 follows at once when `thenAvailable`.
    void setTxPoolFullAt(unsigned index, bool thenAvailable);
    void setExtendedReports(bool on) { extendedReports_ = on; }
    void setAdvertisingRepeats(unsigned n) { repeats_ = n; }
    // Sends the events of the indications a device now has due.
    void flushIndications();
    void disconnect(uint8_t reason);
    // A terminated link is reported closed a connection interval after the
    // terminate was accepted, as a real controller does. Withheld: the
    // terminate is accepted, but the link never closes and its Disconnection
    // Complete is kept until released.
    void setWithholdDisconnections(bool on) { withholdDisconnections_ = on; }
    void releaseDisconnections();
    // A device began to advertise: a connection waiting for it is made.
    void advertisingChanged();

    bool scanning() const { return scanning_; }
    bool connected() const { return peer_ != nullptr; }
    uint16_t connectionHandle() const { return handle_; }
    unsigned dataWrites() const { return dataWrites_; }

private:
    struct Failure {
        uint8_t status = 0;
        unsigned after = 0;
        unsigned times = 0;
        unsigned seen = 0;
    };
    void complete(uint16_t opcode, uint8_t status, const std::vector<uint8_t>& ret = {});
    void commandStatus(uint16_t opcode, uint8_t status);
    void vendorEvent(uint16_t code, const std::vector<uint8_t>& params);
    void leEvent(uint8_t subEvent, const std::vector<uint8_t>& params);
    std::optional<uint8_t> injectedFailure(uint16_t opcode);
    bool isStatusCommand(uint16_t opcode) const;

    void startScan();
    void createConnection(const std::vector<uint8_t>& p);
    std::vector<uint8_t> disconnectionComplete(uint8_t reason) const;
    void discoverServices();
    void discoverCharacteristics(uint16_t start, uint16_t end);
    void discoverDescriptors(uint16_t start, uint16_t end);
    void respondInBatches(uint16_t code, const std::vector<std::vector<uint8_t>>& items, bool formatByte);
    void endProcedure(std::optional<uint8_t> notFoundRequest);
    void writeWithoutResponse(const std::vector<uint8_t>& p);

    Emit emit_;
    std::vector<SimOtaDevice*> devices_;
    std::map<uint16_t, Failure> failures_;
    std::optional<unsigned> poolFullAt_;
    bool poolThenAvailable_ = true;
    bool extendedReports_ = false;
    unsigned repeats_ = 2;
    bool scanning_ = false;
    SimOtaDevice* peer_ = nullptr;
    uint16_t handle_ = 0;  // of the current (or last) connection
    uint16_t nextHandle_ = kFirstConnectionHandle;
    std::chrono::microseconds interval_{0};
    std::optional<std::vector<uint8_t>> pendingConnection_;  // create connection parameters
    bool withholdDisconnections_ = false;
    std::vector<std::vector<uint8_t>> withheld_;
    uint16_t attMtu_ = 23;
    unsigned dataWrites_ = 0;
};

}  // namespace sim
