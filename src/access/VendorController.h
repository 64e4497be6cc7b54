#pragma once
// The vendor model of nodes that keep link statistics about other devices,
// each known by its 6-byte address (MAC): request and clear those statistics,
// and put a node into its firmware-update mode. The messages are
// unacknowledged at the access layer; the controller pairs each request with
// the node's answer itself, keeps one request outstanding and gives up after
// 3000 ms.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "access/ModelClient.h"
#include "access/ModelControllerSupport.h"
#include "mesh/TimerManager.h"

class ProjectDatabase;
class Transport;

class VendorController : private ModelControllerBase {
public:
    enum Status : uint8_t {
        Success = 0,
        NotFound = 1,          // the node answered with an error flag or device status 1
        Timeout = 2,           // no answer in time
        InvalidDst = 3,        // destination not unicast
        AppKeyMissing = 4,
        LocalNodeMissing = 5,  // no model client: the local primary address is 0
        Busy = 6,              // another vendor request is outstanding
        InvalidResponse = 7,   // answer too short, or device status 2 or more
    };

    struct StatisticsDataResult {
        uint8_t status = Success;
        uint16_t src = 0;  // node that answered; 0 when none did
        uint16_t dst = 0;
        std::array<uint8_t, 6> mac{};
        int8_t rssiAvg = 0;
        int8_t rssiMin = 0;
        int8_t rssiMax = 0;
        uint32_t secondsSinceLastTx = 0;
        uint8_t deviceCount = 0;
    };

    struct ClearStatisticsDataResult {
        uint8_t status = Success;
        uint16_t src = 0;
        uint16_t dst = 0;
        std::array<uint8_t, 6> mac{};  // zero for clear-all
        bool clearAll = false;
        uint8_t deviceStatus = 255;    // 255 when the node gave none
    };

    using StatisticsCallback = std::function<void(const StatisticsDataResult& result)>;
    using ClearStatisticsCallback = std::function<void(const ClearStatisticsDataResult& result)>;

    static constexpr uint64_t kAnswerTimeoutMs = 3000;

    // On the Transport's dispatcher and timer service.
    VendorController(ProjectDatabase& db, Transport& transport);
    // The same parts given one by one: tests put a fake sender behind the dispatcher.
    VendorController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers);
    ~VendorController();

    // Installed by the host before its worker runs; without a poster, answers
    // and time-outs are handled on the thread they arrive on.
    void setPoster(TaskPoster post);
    void setStatisticsCallback(StatisticsCallback callback);
    void setClearStatisticsCallback(ClearStatisticsCallback callback);

    // True when sent. A refusal reaches only `callback`; a result after sending
    // goes to `callback` when set, else to the controller-level callback.
    bool requestStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                               StatisticsCallback callback, uint16_t companyId, bool useSetDataStartByte);
    bool clearStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                             ClearStatisticsCallback callback, uint16_t companyId, bool useSetDataStartByte);
    bool clearAllStatisticsData(uint16_t dst, uint16_t appKeyIndex, ClearStatisticsCallback callback,
                                uint16_t companyId, bool useSetDataStartByte);
    // No answer is awaited and no result reported; the outstanding request is untouched.
    void enterFirmwareUpdateMode(uint16_t dst, uint16_t appKeyIndex, uint16_t companyId, uint8_t eraseBlocks,
                                 uint8_t startBlock);

    void clearPending();
    // clearPending, then drops the client.
    void reset();
    // A statistics or clear request awaits its answer (the host's idle test).
    bool hasPending() const { return pending_.kind != 0; }

private:
    struct VendorPendingRequest {
        uint8_t kind = 0;  // 0 none, 1 statistics, 2 clear
        uint16_t dst = 0;
        uint16_t appKeyIndex = 0;
        uint16_t companyId = 0;
        std::array<uint8_t, 6> mac{};
        bool clearAll = false;
        StatisticsCallback statisticsCallback;
        ClearStatisticsCallback clearCallback;
        std::shared_ptr<TimerManager::TimerHandle> timer;
        uint64_t serial = 0;  // tells a time-out of this request from one of an earlier one
    };

    bool ensureClient();
    // Checks a statistics or clear request and, when it may go, makes it the
    // outstanding one and starts its time-out. Returns the refusal status, or Success.
    uint8_t beginPending(uint8_t kind, uint16_t dst, uint16_t appKeyIndex, uint16_t companyId,
                         const std::array<uint8_t, 6>& mac, bool clearAll);
    bool clearRequest(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac, bool clearAll,
                      ClearStatisticsCallback callback, uint16_t companyId, bool useSetDataStartByte);
    void startPendingTimeout();
    void onTimeout(uint8_t kind, uint16_t dst, uint64_t serial);
    void onVendorMessage(const RawStatusEvent& event);
    void deliver(const StatisticsDataResult& result);
    void deliver(const ClearStatisticsDataResult& result);

    StatisticsCallback statisticsCallback_;
    ClearStatisticsCallback clearStatisticsCallback_;
    VendorPendingRequest pending_;
    uint64_t nextSerial_ = 0;
};
