#include "access/ReliableClientBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mesh/TimerManager.h"

namespace {

// Tokens of segmented transmissions, shared by every client; never 0.
std::atomic<uint64_t> nextReliableToken{0};

uint64_t takeToken() {
    uint64_t token = nextReliableToken.fetch_add(1);
    if (token == 0) token = nextReliableToken.fetch_add(1);
    return token;
}

bool isTraced(uint32_t opcode) {
    switch (opcode) {
    case 0x8204:  // Generic OnOff Status
    case 0x8003:  // Config AppKey Status
    case 0x8019:  // Config Model Publication Status
    case 0x801F:  // Config Model Subscription Status
    case 0x803E:  // Config Model App Status
        return true;
    default:
        return false;
    }
}

// The reliable client's lines count time from their own first line.
int64_t reliableElapsedMs() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// One line, written with a single insertion so lines of different threads do not mix.
void logLine(const std::string& body) {
    std::ostringstream line;
    line << "[t+" << reliableElapsedMs() << "ms] [RELIABLE] " << body << '\n';
    std::cout << line.str();
}

struct Hex {
    uint64_t value;
};

std::ostream& operator<<(std::ostream& os, Hex h) {
    std::ostringstream s;
    s << "0x" << std::hex << h.value;
    return os << s.str();
}

uint32_t opcodeValueOf(const std::vector<uint8_t>& octets) {
    uint32_t v = 0;
    for (uint8_t b : octets) v = (v << 8) | b;
    return v;
}

}  // namespace

struct ReliableClientBase::Core {
    struct Pending {
        uint32_t requestType = 0;
        AccessTxContext tx;
        bool segmented = false;
        uint8_t retries = 0;
        uint32_t expectedOpcode = 0;
        uint16_t expectedSrc = 0;
        uint16_t expectedDst = 0;
        Parser parser;
        std::shared_ptr<TimerManager::TimerHandle> timer;
        int32_t generation = 0;
        int32_t attempt = 1;
        int32_t timerSeq = 0;
        uint64_t reliableToken = 0;
    };
    using Lanes = std::unordered_map<ReliableLaneKey, Pending, ReliableLaneKeyHash>;

    Core(AccessDispatcher& d, TimerManager& t, ModelTiming tm) : dispatcher(d), timers(t), timing(tm) {}

    mutable std::mutex mutex;
    bool running = true;
    int32_t generationCounter = 0;
    Lanes lanes;
    EventHandler eventHandler;
    EventContextHandler eventContextHandler;
    AccessDispatcher& dispatcher;
    TimerManager& timers;
    ModelTiming timing;
    uint8_t lastStatus = 0xFF;

    // Calls from other threads that are under way; shutdown waits for them.
    int callsInFlight = 0;
    std::condition_variable callsDone;
    std::weak_ptr<Core> self;

    static std::string laneText(uint32_t requestType, const ReliableLaneKey& key) {
        std::ostringstream s;
        s << " reqType=" << Hex{requestType} << " expectedOpcode=" << Hex{key.expectedOpcode}
          << " expectedSrc=" << Hex{key.expectedSrc} << " expectedDst=" << Hex{key.expectedDst};
        return s.str();
    }

    // The begin, retry and SAR-retry lines.
    static std::string sendText(const char* what, const Pending& p, const ReliableLaneKey& key) {
        std::ostringstream s;
        s << what << " reqType=" << Hex{p.requestType} << " txOpcode=" << Hex{opcodeValueOf(p.tx.opcode)}
          << " expectedOpcode=" << Hex{key.expectedOpcode} << " expectedSrc=" << Hex{key.expectedSrc}
          << " expectedDst=" << Hex{key.expectedDst} << " paramsLen=" << p.tx.params.size()
          << " retry=" << unsigned{p.retries};
        return s.str();
    }

    static void logSend(const char* what, const Pending& p, const ReliableLaneKey& key) {
        if (isTraced(key.expectedOpcode)) logLine(sendText(what, p, key));
    }

    static std::string statusText(uint32_t opcode, uint16_t src, uint16_t dst, uint64_t length) {
        std::ostringstream s;
        s << " opcode=" << Hex{opcode} << " src=" << Hex{src} << " dst=" << Hex{dst} << " len=" << length;
        return s.str();
    }

    ReliableEventContext eventOf(const Pending& p, ReliableEventType type) const {
        return {p.requestType, p.expectedOpcode, p.expectedSrc, p.expectedDst, type};
    }

    AccessTxContext makeTxCopyLocked(Pending& p, const ReliableLaneKey& key) {
        AccessTxContext tx = p.tx;
        if (p.segmented) {
            p.reliableToken = takeToken();
            tx.reliableToken = p.reliableToken;
            tx.onSarFailure = [weak = self, key, generation = p.generation, attempt = p.attempt] {
                CallGuard guard(weak);
                if (guard) guard.core()->retryAfterSarFailure(key, generation, attempt);
            };
        }
        return tx;
    }

    void startRetryTimerLocked(const ReliableLaneKey& key) {
        if (!running) return;
        auto it = lanes.find(key);
        if (it == lanes.end()) return;
        Pending& p = it->second;
        if (p.timer) {
            timers.cancel(p.timer);
            p.timer.reset();
        }
        const uint32_t timeoutMs = p.segmented ? timing.segmentedTimeoutMs : timing.unsegmentedTimeoutMs;
        p.timerSeq += 1;
        if (isTraced(key.expectedOpcode)) {
            std::ostringstream s;
            s << "timer armed" << laneText(p.requestType, key) << " timeoutMs=" << timeoutMs
              << " retry=" << unsigned{p.retries};
            logLine(s.str());
        }
        p.timer = timers.schedule(timeoutMs, [weak = self, key, generation = p.generation, seq = p.timerSeq] {
            CallGuard guard(weak);
            if (guard) guard.core()->onRetryTimer(key, generation, seq);
        });
    }

    void removeLaneLocked(Lanes::iterator it) {
        if (it->second.timer) timers.cancel(it->second.timer);
        lanes.erase(it);
    }

    void begin(uint32_t requestType, const AccessTxContext& tx, uint32_t expectedOpcode, uint16_t expectedSrc,
               uint16_t expectedDst, Parser parser, bool treatAsSegmented) {
        const ReliableLaneKey key{expectedOpcode, expectedSrc, expectedDst};
        AccessTxContext tx0;
        ReliableEventContext started;
        std::string beginLine;
        {
            std::lock_guard lock(mutex);
            if (!running || lanes.count(key) != 0) return;
            lastStatus = 0xFF;
            Pending p;
            p.requestType = requestType;
            p.tx = tx;
            p.expectedOpcode = expectedOpcode;
            p.expectedSrc = expectedSrc;
            p.expectedDst = expectedDst;
            p.parser = std::move(parser);
            // The Transport segments anything above 11 octets; only requests above
            // 15 are treated as segmented here (longer wait, SAR-failure retry, token).
            p.segmented = treatAsSegmented || tx.opcode.size() + tx.params.size() > 15;
            p.generation = ++generationCounter;
            Pending& stored = lanes.emplace(key, std::move(p)).first->second;
            tx0 = makeTxCopyLocked(stored, key);
            startRetryTimerLocked(key);
            started = eventOf(stored, ReliableEventType::Started);
            if (isTraced(expectedOpcode)) beginLine = sendText("begin", stored, key);
        }
        emitEvent(started);
        if (!beginLine.empty()) logLine(beginLine);
        dispatcher.sender().send(tx0);
    }

    void onRetryTimer(const ReliableLaneKey& key, int32_t generation, int32_t timerSeq) {
        std::unique_lock lock(mutex);
        if (!running) return;
        auto it = lanes.find(key);
        if (it == lanes.end() || it->second.generation != generation || it->second.timerSeq != timerSeq) return;
        Pending& p = it->second;
        if (isTraced(key.expectedOpcode)) {
            std::ostringstream s;
            s << "timer fired" << laneText(p.requestType, key) << " retry=" << unsigned{p.retries};
            logLine(s.str());
        }
        p.retries += 1;
        if (p.retries <= timing.retryLimit) {
            p.attempt += 1;
            AccessTxContext txN = makeTxCopyLocked(p, key);
            logSend("retry", p, key);
            startRetryTimerLocked(key);
            lock.unlock();
            dispatcher.sender().send(txN);
            return;
        }
        const ReliableEventContext failed = eventOf(p, ReliableEventType::Failed);
        if (isTraced(key.expectedOpcode)) {
            std::ostringstream s;
            s << "timeout" << laneText(p.requestType, key) << " retries=" << (unsigned{p.retries} - 1);
            logLine(s.str());
        }
        removeLaneLocked(it);
        lock.unlock();
        emitEvent(failed);
    }

    void retryAfterSarFailure(const ReliableLaneKey& key, int32_t generation, int32_t attempt) {
        std::unique_lock lock(mutex);
        if (!running) return;
        auto it = lanes.find(key);
        // The failure of a superseded transmission is ignored.
        if (it == lanes.end() || it->second.generation != generation || it->second.attempt != attempt) return;
        Pending& p = it->second;
        p.retries += 1;
        if (p.retries > timing.retryLimit) {
            const ReliableEventContext failed = eventOf(p, ReliableEventType::Failed);
            removeLaneLocked(it);
            lock.unlock();
            emitEvent(failed);
            return;
        }
        // Re-send at once: the segments were not acknowledged, so waiting for
        // the status time-out would only add delay.
        p.attempt += 1;
        logSend("immediate retry after SAR failure", p, key);
        AccessTxContext txN = makeTxCopyLocked(p, key);
        startRetryTimerLocked(key);
        lock.unlock();
        dispatcher.sender().send(txN);
    }

    void handleStatus(uint16_t src, uint16_t dst, uint32_t opcode, const uint8_t* params, uint64_t length) {
        const ReliableLaneKey key{opcode, src, dst};
        Parser parser;
        int32_t generation = 0;
        {
            std::lock_guard lock(mutex);
            if (!running) return;
            auto it = lanes.find(key);
            if (it == lanes.end()) {
                if (isTraced(opcode) && !lanes.empty()) {
                    std::ostringstream s;
                    s << "rx miss" << statusText(opcode, src, dst, length) << " pending=" << lanes.size();
                    logLine(s.str());
                    for (const auto& [k, p] : lanes) {
                        std::ostringstream l;
                        l << "pending lane" << laneText(p.requestType, k) << " retries=" << unsigned{p.retries};
                        logLine(l.str());
                    }
                }
                return;
            }
            parser = it->second.parser;
            generation = it->second.generation;
        }
        if (parser && !parser(src, dst, params, length)) {
            if (isTraced(opcode)) logLine("rx rejected by payload parser" + statusText(opcode, src, dst, length));
            return;
        }
        ReliableEventContext completed;
        uint64_t token = 0;
        {
            std::lock_guard lock(mutex);
            auto it = lanes.find(key);
            // Completed, failed or replaced while the parser ran: the late result is ignored.
            if (it == lanes.end() || it->second.generation != generation) return;
            Pending& p = it->second;
            completed = eventOf(p, ReliableEventType::Completed);
            token = p.segmented ? p.reliableToken : 0;
            if (isTraced(opcode)) {
                std::ostringstream s;
                s << "rx matched reqType=" << Hex{p.requestType} << statusText(opcode, src, dst, length);
                logLine(s.str());
            }
            removeLaneLocked(it);
        }
        // The answer proves the segmented request arrived: stop its segment retransmissions.
        if (token != 0) dispatcher.sender().completeSegmentedAccessTx(token);
        emitEvent(completed);
    }

    void emitEvent(const ReliableEventContext& context) {
        EventHandler handler;
        EventContextHandler contextHandler;
        {
            std::lock_guard lock(mutex);
            handler = eventHandler;
            contextHandler = eventContextHandler;
        }
        if (contextHandler) contextHandler(context);
        if (handler) handler(context.requestType, context.type);
    }

    void shutdown() {
        EventHandler handler;
        EventContextHandler contextHandler;
        Lanes dropped;
        {
            std::unique_lock lock(mutex);
            if (running) {
                running = false;
                generationCounter += 1;
                for (auto& [key, p] : lanes) {
                    if (p.timer) timers.cancel(p.timer);
                }
                dropped.swap(lanes);
            }
            // A timer, status or segmented-send callback that got in before the
            // flag fell finishes first; it may still send or report what it decided.
            callsDone.wait(lock, [this] { return callsInFlight == 0; });
            handler = std::move(eventHandler);
            contextHandler = std::move(eventContextHandler);
            eventHandler = nullptr;
            eventContextHandler = nullptr;
        }
        // Parsers and handlers are destroyed here, outside the lock.
    }
};

ReliableClientBase::CallGuard::CallGuard(const std::weak_ptr<Core>& weak) {
    std::shared_ptr<Core> core = weak.lock();
    if (!core) return;
    std::lock_guard lock(core->mutex);
    if (!core->running) return;
    core->callsInFlight += 1;
    core_ = std::move(core);
}

ReliableClientBase::CallGuard::~CallGuard() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    if (--core_->callsInFlight == 0) core_->callsDone.notify_all();
}

ReliableClientBase::ReliableClientBase(AccessDispatcher& dispatcher, TimerManager& timers, ModelTiming timing)
    : dispatcher_(dispatcher), core_(std::make_shared<Core>(dispatcher, timers, timing)) {
    core_->self = core_;
}

ReliableClientBase::~ReliableClientBase() { shutdown(); }

void ReliableClientBase::shutdown() { core_->shutdown(); }

void ReliableClientBase::begin(uint32_t requestType, const AccessTxContext& tx, uint32_t expectedOpcode,
                               uint16_t expectedSrc, uint16_t expectedDst, Parser parser, bool treatAsSegmented) {
    core_->begin(requestType, tx, expectedOpcode, expectedSrc, expectedDst, std::move(parser), treatAsSegmented);
}

void ReliableClientBase::handleStatus(uint16_t src, uint16_t dst, uint32_t opcode, const uint8_t* params,
                                      uint64_t length) {
    core_->handleStatus(src, dst, opcode, params, length);
}

bool ReliableClientBase::isBusy() const {
    std::lock_guard lock(core_->mutex);
    return !core_->lanes.empty();
}

void ReliableClientBase::setEventHandler(EventHandler handler) {
    std::lock_guard lock(core_->mutex);
    if (core_->running) std::swap(core_->eventHandler, handler);
}

void ReliableClientBase::setEventContextHandler(EventContextHandler handler) {
    std::lock_guard lock(core_->mutex);
    if (core_->running) std::swap(core_->eventContextHandler, handler);
}

uint8_t ReliableClientBase::lastStatus() const {
    std::lock_guard lock(core_->mutex);
    return core_->lastStatus;
}

void ReliableClientBase::setLastStatus(uint8_t status) {
    std::lock_guard lock(core_->mutex);
    core_->lastStatus = status;
}
