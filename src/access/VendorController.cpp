/*
 * Sends vendor requests to one mesh node at a time and pairs each with the raw status event that
 * answers it. A statistics or clear request goes through beginPending, which checks it and fills
 * the single slot pending_; only then are its callback stored and its message sent. The slot is
 * emptied by a matching answer in onVendorMessage, by onTimeout, or by clearPending, and the first
 * two report through deliver. Answers and time-outs reach these handlers through the poster with a
 * lifetime mark, so the handlers share pending_ without a lock.
 */
#include "access/VendorController.h"

#include <utility>

#include "mesh/Transport.h"
#include "storage/ProjectDatabase.h"

namespace {

// Answers come with this 6-bit vendor opcode, or as the one-octet opcode of
// the same value with the company id leading the payload.
constexpr uint8_t kAnswerOpcode = 0x1F;
// An answer's code keeps the request code in its low five bits and error flags in the high three:
// 0x30 is 0x20 | 0x10, a statistics answer with an error flag.
constexpr uint8_t kCodeStatistics = 0x10;
constexpr uint8_t kCodeClear = 0x11;
constexpr uint8_t kErrorFlagFloor = 0x20;  // any of the three high bits set
constexpr size_t kStatisticsAnswerLength = 8;

constexpr uint8_t kKindNone = 0;
constexpr uint8_t kKindStatistics = 1;
constexpr uint8_t kKindClear = 2;

}  // namespace

VendorController::VendorController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers)
    : ModelControllerBase(db, dispatcher, timers) {}

VendorController::VendorController(ProjectDatabase& db, Transport& transport)
    : VendorController(db, transport.dispatcher(), transport.timerManager()) {}

// The timer shot and the client's listener both capture this, so the timer is cancelled and the
// client dropped before the members go.
VendorController::~VendorController() { reset(); }

void VendorController::setPoster(TaskPoster post) { post_ = std::move(post); }
void VendorController::setStatisticsCallback(StatisticsCallback callback) { statisticsCallback_ = std::move(callback); }
void VendorController::setClearStatisticsCallback(ClearStatisticsCallback callback) {
    clearStatisticsCallback_ = std::move(callback);
}

bool VendorController::ensureClient() {
    // No reliable request is ever sent on it: answers are paired here.
    return ensureModelClient({kAnswerOpcode}, [this](ModelClient& client) {
        // The event is copied into the task, which may run after the listener has returned. post_
        // is read when an event arrives, so a poster set after the client was made still takes
        // effect.
        client.addRawListener([this, mark = lifetime_.mark()](const RawStatusEvent& event) {
            postWhileAlive(post_, mark, [this, event] { onVendorMessage(event); });
        });
    });
}

uint8_t VendorController::beginPending(uint8_t kind, uint16_t dst, uint16_t appKeyIndex, uint16_t companyId,
                                       const std::array<uint8_t, 6>& mac, bool clearAll) {
    // Each refusal returns before pending_ is written, so a refused request leaves the waiting one
    // intact. Busy is tested last: a request with a bad destination gets InvalidDst even while
    // another is outstanding.
    if (!isUnicastAddress(dst)) return InvalidDst;
    if (!modelHasAppKey(db_, appKeyIndex)) return AppKeyMissing;
    if (!ensureClient()) return LocalNodeMissing;
    if (pending_.kind != kKindNone) return Busy;
    client_->registerVendorStatusOpcode(companyId, kAnswerOpcode);
    pending_.kind = kind;
    pending_.dst = dst;
    pending_.appKeyIndex = appKeyIndex;
    pending_.companyId = companyId;
    pending_.mac = mac;
    pending_.clearAll = clearAll;
    // Comes after the fields are set, because the timer's lambda copies kind and dst from
    // pending_.
    startPendingTimeout();
    return Success;
}

bool VendorController::requestStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                                             StatisticsCallback callback, uint16_t companyId,
                                             bool useSetDataStartByte) {
    if (const uint8_t status = beginPending(kKindStatistics, dst, appKeyIndex, companyId, mac, false);
        status != Success) {
        StatisticsDataResult refused;
        refused.status = status;
        refused.dst = dst;
        refused.mac = mac;
        // Called directly rather than through deliver: on Busy the slot belongs to the earlier
        // request, and deliver would clear it and use up its callback.
        if (callback) callback(refused);
        return false;
    }
    // Stored only once the slot is this request's own, and before sending, so that even an answer
    // handled during the send finds its callback.
    pending_.statisticsCallback = std::move(callback);
    ByteVector payload{kCodeStatistics};
    // The address travels last byte first: 11 22 33 44 55 66 gives the seven-byte payload 10 66 55
    // 44 33 22 11.
    payload.insert(payload.end(), mac.rbegin(), mac.rend());
    sendVendorMessage(*client_, dst, appKeyIndex, useSetDataStartByte ? 0x2F : 0x3F, std::move(payload), companyId);
    return true;
}

bool VendorController::clearStatisticsData(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                                           ClearStatisticsCallback callback, uint16_t companyId,
                                           bool useSetDataStartByte) {
    return clearRequest(dst, appKeyIndex, mac, false, std::move(callback), companyId, useSetDataStartByte);
}

bool VendorController::clearAllStatisticsData(uint16_t dst, uint16_t appKeyIndex, ClearStatisticsCallback callback,
                                              uint16_t companyId, bool useSetDataStartByte) {
    return clearRequest(dst, appKeyIndex, {}, true, std::move(callback), companyId, useSetDataStartByte);
}

bool VendorController::clearRequest(uint16_t dst, uint16_t appKeyIndex, const std::array<uint8_t, 6>& mac,
                                    bool clearAll, ClearStatisticsCallback callback, uint16_t companyId,
                                    bool useSetDataStartByte) {
    if (const uint8_t status = beginPending(kKindClear, dst, appKeyIndex, companyId, mac, clearAll);
        status != Success) {
        ClearStatisticsDataResult refused;
        refused.status = status;
        refused.dst = dst;
        refused.mac = mac;
        refused.clearAll = clearAll;
        refused.deviceStatus = 255;
        if (callback) callback(refused);
        return false;
    }
    pending_.clearCallback = std::move(callback);
    // Selector 1 clears every device's statistics, 0 only those of `mac`.
    sendVendorClearStatistics(*client_, dst, appKeyIndex, clearAll ? 0x01 : 0x00, mac, companyId, !clearAll,
                              useSetDataStartByte);
    return true;
}

void VendorController::enterFirmwareUpdateMode(uint16_t dst, uint16_t appKeyIndex, uint16_t companyId,
                                               uint8_t eraseBlocks, uint8_t startBlock) {
    // A refusal here is silent. Busy is not tested, since pending_ is not used: the message may go
    // out while a request waits.
    if (!isUnicastAddress(dst) || !modelHasAppKey(db_, appKeyIndex)) return;
    if (!ensureClient()) return;
    sendVendorMessage(*client_, dst, appKeyIndex, 0x0F, ByteVector{0xFF, eraseBlocks, startBlock, 0x01}, companyId);
}

void VendorController::startPendingTimeout() {
    if (pending_.timer) timers_.cancel(pending_.timer);
    pending_.serial = ++nextSerial_;
    // The shot only posts (with its own copy of the poster, as it may be entered
    // while it is being cancelled); the task checks that the same request still waits.
    pending_.timer = timers_.schedule(
        kAnswerTimeoutMs, [this, post = post_, mark = lifetime_.mark(), kind = pending_.kind, dst = pending_.dst,
                           serial = pending_.serial] {
            postWhileAlive(post, mark, [this, kind, dst, serial] { onTimeout(kind, dst, serial); });
        });
}

void VendorController::onTimeout(uint8_t kind, uint16_t dst, uint64_t serial) {
    // A time-out task can already be queued when its request is answered and a second one starts
    // to the same node. Kind and dst then match, but the task carries serial 1 and the slot holds
    // 2, so the second request keeps waiting.
    if (pending_.kind != kind || pending_.dst != dst || pending_.serial != serial) return;
    if (kind == kKindStatistics) {
        StatisticsDataResult result;
        result.status = Timeout;
        result.dst = dst;
        result.mac = pending_.mac;
        deliver(result);
    } else {
        ClearStatisticsDataResult result;
        result.status = Timeout;
        result.dst = dst;
        result.mac = pending_.mac;
        result.clearAll = pending_.clearAll;
        result.deviceStatus = 255;
        deliver(result);
    }
}

void VendorController::onVendorMessage(const RawStatusEvent& event) {
    if (pending_.kind == kKindNone || event.src != pending_.dst || event.params.empty()) return;
    const std::vector<uint8_t>& p = event.params;
    size_t offset = 0;
    // The one-octet form carries the company id first; it is skipped only when
    // it is the one the request went to, else the first byte is the code.
    if (event.opcode == kAnswerOpcode && p.size() >= 3 &&
        static_cast<uint16_t>(p[0] | (p[1] << 8)) == pending_.companyId) {
        offset = 2;
    }
    // In bounds for both forms: offset 0 follows the empty test, and offset 2 needs at least three
    // bytes. With company id 0x1234, the bytes 34 12 10 give code 0x10.
    const uint8_t code = p[offset];
    const size_t remaining = p.size() - offset;
    const uint8_t codeKind = code & 0x1F;

    if (pending_.kind == kKindStatistics && codeKind == kCodeStatistics) {
        StatisticsDataResult result;
        result.src = event.src;
        result.dst = event.src;
        result.mac = pending_.mac;
        // Tested before the length, so an error answer may be a single byte.
        if (code >= kErrorFlagFloor) {
            result.status = NotFound;
        } else if (remaining < kStatisticsAnswerLength) {
            result.status = InvalidResponse;
        } else {
            const uint8_t* v = p.data() + offset;
            result.status = Success;
            result.rssiAvg = static_cast<int8_t>(v[1]);
            result.rssiMin = static_cast<int8_t>(v[2]);
            result.rssiMax = static_cast<int8_t>(v[3]);
            // Three bytes, lowest first: 2C 01 00 is 44 + 256 = 300 seconds. The casts to int8_t
            // above make a byte such as 0xC4 read as -60.
            result.secondsSinceLastTx = static_cast<uint32_t>(v[4]) | (static_cast<uint32_t>(v[5]) << 8) |
                                        (static_cast<uint32_t>(v[6]) << 16);
            result.deviceCount = v[7];
        }
        deliver(result);
        return;
    }
    if (pending_.kind == kKindClear && codeKind == kCodeClear) {
        ClearStatisticsDataResult result;
        result.src = event.src;
        result.dst = event.src;
        result.mac = pending_.mac;
        result.clearAll = pending_.clearAll;
        const bool errorFlag = code >= kErrorFlagFloor;
        // The status byte is optional, and the error flag stands in for it: 11 alone gives 0 and
        // Success, 31 alone gives 1 and NotFound. A flag also outweighs a zero byte, so 31 00 is
        // NotFound, while 11 02 is InvalidResponse.
        result.deviceStatus = remaining >= 2 ? p[offset + 1] : (errorFlag ? 1 : 0);
        if (result.deviceStatus == 0 && !errorFlag) {
            result.status = Success;
        } else if (result.deviceStatus == 1 || errorFlag) {
            result.status = NotFound;
        } else {
            result.status = InvalidResponse;
        }
        deliver(result);
        return;
    }
    // Any other code, or one that does not fit the request: the request keeps waiting.
}

// The slot is free before the callback runs, so a late answer or time-out
// finds nothing and a callback may start the next request.
void VendorController::deliver(const StatisticsDataResult& result) {
    // Taken out before clearPending overwrites the slot. The controller-level callback is copied,
    // not moved, so it stays set for later results.
    StatisticsCallback callback =
        pending_.statisticsCallback ? std::move(pending_.statisticsCallback) : statisticsCallback_;
    clearPending();
    if (callback) callback(result);
}

void VendorController::deliver(const ClearStatisticsDataResult& result) {
    ClearStatisticsCallback callback =
        pending_.clearCallback ? std::move(pending_.clearCallback) : clearStatisticsCallback_;
    clearPending();
    if (callback) callback(result);
}

void VendorController::clearPending() {
    // Also reached from onTimeout, when this timer has already fired.
    if (pending_.timer) timers_.cancel(pending_.timer);
    // The waiting callback is dropped uncalled, so a caller that clears or resets gets no result.
    // nextSerial_ is left alone, which keeps serials distinct across resets.
    pending_ = VendorPendingRequest{};
}

void VendorController::reset() {
    clearPending();
    dropClient();
}
