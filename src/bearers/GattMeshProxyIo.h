#pragma once
// The Bluetooth LE link to one mesh proxy node: a GATT client of its Mesh Proxy
// Service that writes proxy PDUs to Data In (0x2ADD) and joins the notifications of
// Data Out (0x2ADE), plus the scan for proxy advertisers.
//
// Threads: every Bluetooth LE call runs on the proxy's worker, one task at a time
// in queue order. Open results are queued calls on the thread this object lives in;
// scan results come on the worker; received PDUs on the backend's notification
// thread. isOpen, maxChunk and both generations are atomic; the callbacks,
// lastError, the reassembly state and the link objects sit under the connection
// mutex. close, closeAndWait and the destructor move the task generation on, so
// work queued before them is skipped and its callbacks are never called, and an
// open that runs stops at its next step.
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bearers/GattTimings.h"
#include "platform/ble/Ble.h"
#include "storage/NetworkModelRecords.h"

// One device that advertised the Mesh Proxy Service during a scan.
struct GattProxyDeviceInfo {
    uint64_t address = 0;  // 48 bits
    QString name;          // trimmed local name; empty when none was sent
    QString mac;           // "C2:11:22:33:44:55"
    int16_t rssi = 0;      // strongest seen, dBm
};

class GattMeshProxyIo : public QObject {
public:
    using RxCallback = std::function<void(const uint8_t* data, uint64_t length, uint8_t type)>;
    using OpenCallback = std::function<void(bool ok)>;
    using ScanCallback = std::function<void(std::vector<GattProxyDeviceInfo>)>;
    using LinkLostCallback = std::function<void(const QString& reason)>;

    explicit GattMeshProxyIo(std::shared_ptr<platform::ble::BleAdapter> adapter = platform::ble::systemBleAdapter(),
                             GattTimings timings = {});
    // Closes the link on the worker and ends the worker. Not from the worker.
    ~GattMeshProxyIo() override;

    // Connects to the node's stored MAC, after its proxy advert was seen.
    void open(const NodeRecord& node, OpenCallback done);
    // Connects to an address directly (a device found by a scan).
    void openAddress(uint64_t address, const QString& name, OpenCallback done);
    // Both end an open that is under way: its waits wake and a Connect in flight
    // is abandoned; it never reports.
    void close();
    // As close, returning once the link is released; queued open results that have
    // not reached their callbacks are dropped.
    void closeAndWait();
    void setRxCallback(RxCallback callback);
    // Called on the worker when an open link is lost (the device went, a write was
    // refused), with the reason; not for a close.
    void setLinkLostCallback(LinkLostCallback callback);
    // One proxy PDU: message type octet, then the PDU. Segmented to the link's size.
    void sendProxyPdu(const uint8_t* data, uint64_t length);
    // Lists proxy advertisers seen within `timeMs` (500 to 10000), strongest first.
    void scanProxyDevices(int timeMs, ScanCallback done);
    // Ends a running scan now, which reports what it has found; the link stays as it is.
    void endScan();

    bool isOpen() const;
    int maxChunk() const;
    QString lastError() const;

    struct State;

private:
    std::shared_ptr<State> state_;  // event handlers hold it weakly
};
