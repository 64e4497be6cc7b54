// The Transport frame: construction, start, stop, reset, the work queue and its
// worker thread, and the log clock. The layers are in their own files.
#include "mesh/Transport.h"

#include <chrono>
#include <future>
#include <iostream>

#include "mesh/DebugOutputStreamBuf.h"
#include "mesh/TransportText.h"

namespace {

constexpr uint64_t kReplayPurgeIntervalMs = 300000;
constexpr int64_t kReplayMaxAgeSeconds = 900;

}  // namespace

Transport::Transport() : Transport(Options{}) {}

Transport::Transport(Options options)
    : timers_(options.clock ? *options.clock : steadyTimerClock()),
      output_(std::move(options.output)),
      logSink_(std::move(options.log)),
      dispatcher_(*this) {}

Transport::~Transport() {
    stop();
    {
        std::lock_guard lock(purgeMutex_);
        replayPurgeTimer_.reset();
    }
    {
        std::lock_guard lock(sarTxMutex_);
        sarTx_.clear();
    }
    {
        std::lock_guard lock(sarRxMutex_);
        sarRx_.clear();
    }
    timers_.stop();
}

void Transport::start() {
    installDebugOutputStreams();
    if (running_.load()) return;
    if (worker_.joinable()) stop();
    running_.store(true);
    // Another area may be loaded: its state is told afresh.
    seqUsedUp_ = false;
    seqUsedUpReported_ = false;
    timers_.start();
    worker_ = std::thread([this] { workerLoop(); });
    workerId_ = worker_.get_id();
    scheduleReplayPurge();
}

void Transport::stop() {
    const bool wasRunning = running_.exchange(false);
    if (!wasRunning && !worker_.joinable()) return;
    {
        std::lock_guard lock(purgeMutex_);
        timers_.cancel(replayPurgeTimer_);
        replayPurgeTimer_.reset();
    }
    timers_.stop();
    enqueue(WorkItem::Stop, nullptr);
    if (worker_.joinable()) worker_.join();
    workerId_ = std::thread::id();
}

void Transport::reset() {
    std::vector<std::shared_ptr<SarTxCtx>> tx;
    {
        std::lock_guard lock(sarTxMutex_);
        tx.swap(sarTx_);
        for (auto& ctx : tx) {
            ctx->abandoned.store(true);
            timers_.cancel(ctx->ackTimer);
        }
    }
    {
        std::lock_guard lock(sarRxMutex_);
        for (auto& ctx : sarRx_) {
            ctx->abandoned = true;
            timers_.cancel(ctx->rxTimer);
            timers_.cancel(ctx->ackTimer);
        }
        sarRx_.clear();
    }
    if (ITransportDb* db = store.load()) db->clearReplayCache();
}

void Transport::enqueue(int32_t kind, std::shared_ptr<void> payload) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(WorkItem{kind, std::move(payload)});
    }
    queueCv_.notify_one();
}

void Transport::enqueueTransportPdu(TransportPdu pdu) {
    enqueue(WorkItem::SendPdu, std::make_shared<TransportPdu>(std::move(pdu)));
}

void Transport::post(std::function<void()> fn) {
    if (!fn) return;
    enqueue(WorkItem::Call, std::make_shared<std::function<void()>>(std::move(fn)));
}

void Transport::waitIdle() {
    if (!running_.load() || std::this_thread::get_id() == workerId_) return;
    // Work may queue further work (a received acknowledgement does), so wait
    // until a marker finds the queue empty behind it.
    for (;;) {
        auto done = std::make_shared<std::promise<bool>>();
        auto future = done->get_future();
        post([this, done] {
            std::lock_guard lock(queueMutex_);
            done->set_value(queue_.empty());
        });
        if (future.get()) return;
    }
}

std::function<void()> Transport::onWorker(std::function<void()> work) {
    return [this, work = std::move(work)] { post(work); };
}

void Transport::workerLoop() {
    for (;;) {
        WorkItem item;
        {
            std::unique_lock lock(queueMutex_);
            queueCv_.wait(lock, [this] { return !queue_.empty(); });
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        switch (item.kind) {
        case WorkItem::Stop:
            return;
        case WorkItem::SendPdu:
            if (item.payload) sendTransportPdu(std::static_pointer_cast<TransportPdu>(item.payload));
            break;
        case WorkItem::SegmentAckReceived:
            if (item.payload) onSegmentAck(*std::static_pointer_cast<SegmentAck>(item.payload));
            break;
        case WorkItem::Call:
            if (item.payload) {
                auto& fn = *std::static_pointer_cast<std::function<void()>>(item.payload);
                if (fn) fn();
            }
            break;
        default:
            break;
        }
    }
}

void Transport::scheduleReplayPurge() {
    auto handle = timers_.schedule(kReplayPurgeIntervalMs, onWorker([this] {
        if (!running_.load()) return;
        if (ITransportDb* db = store.load()) db->purgeReplayCache(kReplayMaxAgeSeconds);
        scheduleReplayPurge();
    }));
    std::lock_guard lock(purgeMutex_);
    replayPurgeTimer_ = std::move(handle);
}

void Transport::handleNetworkRxRaw(const unsigned char* data, unsigned int length, unsigned char pduType,
                                   bool hasRssi, signed char rssi) {
    if (!data || length == 0) return;
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + length);
    post([this, bytes, pduType, hasRssi, rssi] { processBearerPdu(*bytes, pduType, hasRssi, rssi); });
}

// A SEQ past the 24-bit limit would repeat nonces under the same IV index, so
// nothing is sent with one; the network has to move to the next IV index first.
std::optional<uint32_t> Transport::takeSeq(ITransportDb* db, const char* what) {
    if (!db) return std::nullopt;
    const uint32_t seq = db->nextSeq();
    if (seq > kMaxSeq) {
        const uint32_t iv = db->ivIndex();
        logErr(std::string("[TX] sequence numbers exhausted: ") + what + " not sent seq=0x" + txt::hex(seq) +
               " iv=0x" + txt::hex(iv) + "\n");
        noteSeqUsedUp(true);
        return std::nullopt;
    }
    noteSeqUsedUp(false);
    return seq;
}

// Every later message fails the same way: the host hears of a change once,
// and from the worker's queue, since senders may hold a lock here. The call
// reports the state as it is when it runs, so changes queued from two threads
// end in the last one.
void Transport::noteSeqUsedUp(bool usedUp) {
    if (seqUsedUp_.load(std::memory_order_relaxed) == usedUp || seqUsedUp_.exchange(usedUp) == usedUp) return;
    post([this] {
        const bool stopped = seqUsedUp_.load();
        if (stopped == seqUsedUpReported_) return;
        seqUsedUpReported_ = stopped;
        ITransportDb* db = store.load();
        if (onSendingState) onSendingState(stopped, db ? db->ivIndex() : 0);
    });
}

void Transport::log(const std::string& text) {
    if (logSink_) {
        logSink_(text, false);
        return;
    }
    std::cout << text;
}

void Transport::logErr(const std::string& text) {
    if (logSink_) {
        logSink_(text, true);
        return;
    }
    std::cerr << text;
}

std::string Transport::elapsed() {
    using namespace std::chrono;
    const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    std::call_once(logClockOnce_, [&] { logClockStartNs_ = now; });
    return "[t+" + std::to_string((now - logClockStartNs_) / 1000000) + "ms] ";
}
