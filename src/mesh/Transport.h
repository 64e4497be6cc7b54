#pragma once
// The mesh stack below the access layer. This header is the frame: what the
// Transport owns, its work queue and worker thread, and its entry points. Each
// layer lives in a file of its own:
//   network.cpp          network PDUs: encryption, obfuscation, pacing, reception
//   segmentation.cpp     lower transport sending, segment acknowledgements received
//   reassembly.cpp       lower transport reception, reassembly, acknowledgements sent
//   upper_transport.cpp  access message encryption, decryption and delivery
//   proxy.cpp            bearer output, proxy configuration and its status
//   beacon.cpp           secure network beacons, Key Refresh and IV index
//
// All segmentation, reassembly and reception state changes on the worker thread.
// Senders select keys on their own thread and queue the rest; the worker takes
// the SEQ, so PDUs leave in SEQ order. Timer expiries only enqueue.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access/AccessDispatcher.h"
#include "mesh/ITransportDb.h"
#include "mesh/TimerManager.h"

// One upper or lower transport PDU with its network parameters: what a sender
// enqueues, and the parsed form of a received access PDU.
struct TransportPdu {
    uint8_t aid = 0;       // 6-bit AID, 0 with device-key security
    uint8_t akf = 0;       // 1 application key, 0 device key
    uint8_t ttl = 1;
    uint16_t src = 0;
    uint16_t dst = 0;
    uint32_t seq = 0;      // only the low 24 bits travel
    uint16_t seqZero = 0;  // 13 bits
    uint32_t ivIndex = 0;
    uint8_t segmented = 0;
    uint8_t segmentIndex = 0;  // SegO
    uint8_t segmentCount = 1;  // SegN + 1
    std::vector<uint8_t> bytes;  // upper transport PDU when sending; payload after the header when received
    uint8_t szmic = 0;
    uint32_t netKeyIndex = 0;
    uint8_t hasRssi = 0;
    int8_t rssi = 0;
    std::function<void()> onSarFailure;
    uint64_t reliableToken = 0;
};

// A received Segment Acknowledgment.
struct SegmentAck {
    uint16_t src = 0;  // the acknowledging node
    uint16_t dst = 0;
    uint32_t seq = 0;
    uint32_t ivIndex = 0;
    uint32_t blockAck = 0;
    uint32_t seqZero = 0;  // 13 bits
};

// A Filter Status from the connected GATT proxy.
struct ProxyFilterStatusEvent {
    uint16_t src = 0;        // the proxy's address
    uint8_t filterType = 0;  // 0 accept list, 1 reject list
    uint16_t listSize = 0;
};

struct WorkItem {
    enum Kind : int32_t { SendPdu = 1, SegmentAckReceived = 2, Call = 3, Stop = 4 };
    int32_t kind = 0;
    std::shared_ptr<void> payload;
};

// Repetitions of one unsegmented network PDU; shared by the worker and its timer.
struct NetTxCtx {
    uint8_t remaining = 0;  // transmissions still to come
    uint64_t intervalMs = 10;
    std::vector<uint8_t> bytes;
    std::shared_ptr<TimerManager::TimerHandle> timer;
};

// One segmented transfer being sent. Lives in the SAR TX list from its first
// pass until it is acknowledged, fails, is completed by token, ends its group
// passes or is dropped by reset.
struct SarTxCtx {
    std::vector<TransportPdu> segments;
    std::shared_ptr<TimerManager::TimerHandle> ackTimer;  // under the SAR TX lock
    uint8_t retransmitCount = 0;
    uint8_t retransmitLimit = 5;
    uint8_t akf = 0, aid = 0;
    uint32_t seq = 0;  // SEQ of the upper transport nonce, carried by segment 0 of the first pass
    uint16_t seqZero = 0;
    uint16_t src = 0, dst = 0;
    uint8_t segN = 0;
    uint32_t blockAck = 0;
    uint8_t complete = 0;
    uint8_t segmentsSent = 0;
    uint8_t ttl = 0;
    uint8_t szmic = 0;
    uint32_t ivIndex = 0;
    uint32_t netKeyIndex = 0;
    std::function<void()> onSarFailure;
    uint64_t reliableToken = 0;
    // Set by reset: an acknowledgement timer that already fired does nothing more.
    std::atomic<bool> abandoned{false};
};

// One segmented transfer being received, keyed by (src, seqZero, ivIndex).
struct SarRxCtx {
    uint8_t ttl = 0;
    uint16_t seqZero = 0;
    uint16_t src = 0, dst = 0;
    uint32_t seqAuth = 0;
    uint32_t ivIndex = 0;
    uint8_t segmentCount = 0;
    uint8_t aid = 0, akf = 0, szmic = 0;
    std::vector<std::vector<uint8_t>> segments;
    std::vector<bool> received;
    uint8_t complete = 0;
    uint32_t rxGeneration = 0;
    std::shared_ptr<TimerManager::TimerHandle> rxTimer;
    std::shared_ptr<TimerManager::TimerHandle> ackTimer;  // the pending acknowledgement; empty once it went
    uint32_t netKeyIndex = 0;
    std::atomic<bool> abandoned{false};  // set by reset: a pending acknowledgement is not sent
};

// A received network PDU after de-obfuscation and decryption.
struct NetworkPduValue {
    uint8_t ctl = 0;
    uint8_t ttl = 0;
    uint32_t seq = 0;
    uint16_t src = 0;
    uint16_t dst = 0;
    uint32_t ivIndex = 0;  // the candidate that decrypted it
    uint16_t netKeyIndex = 0;
    std::vector<uint8_t> transportPdu;
};

class Transport : public IAccessSender {
public:
    // Every PDU the Transport emits goes through this hook; the mesh host gives
    // its bearer output. Entered from the worker and from the proxy set-up thread.
    using BearerOutputHook = std::function<void(const uint8_t* bytes, uint32_t length)>;
    // Trace lines, each a complete text with its line breaks. Without a sink the
    // lines go to the standard output (toStderr: the standard error) stream.
    using LogSink = std::function<void(const std::string& text, bool toStderr)>;

    struct Options {
        BearerOutputHook output;
        LogSink log;
        TimerClock* clock = nullptr;  // the steady clock when null; tests pass a ManualClock
    };

    Transport();
    explicit Transport(Options options);
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void start();
    // Not from the worker thread.
    void stop();
    // Forgets all segmentation state and the replay cache.
    void reset();

    // Copies the bytes and queues their processing. pduType: 0 network PDU,
    // 1 mesh beacon, 2 proxy configuration, 3 provisioning PDU.
    void handleNetworkRxRaw(const unsigned char* data, unsigned int length, unsigned char pduType, bool hasRssi,
                            signed char rssi);

    // IAccessSender: key selection on the caller's thread; the SEQ, the
    // encryption and the sending on the worker, so PDUs leave in SEQ order.
    void send(const AccessTxContext& ctx) override;
    void completeSegmentedAccessTx(uint64_t token) override;

    // Sets the connected proxy's filter to an accept list of these addresses;
    // returns the number of proxy configuration messages sent.
    int32_t setProxyFilterAcceptList(const std::vector<uint16_t>& addresses, uint16_t src);

    // Queues an upper transport PDU that is already encrypted, as send() does at its end.
    void enqueueTransportPdu(TransportPdu pdu);

    // Runs `fn` on the worker, behind everything already queued.
    void post(std::function<void()> fn);
    // For tests: returns once the queue is empty and the worker has nothing left to do.
    void waitIdle();

    TimerManager& timerManager() { return timers_; }
    AccessDispatcher& dispatcher() { return dispatcher_; }

    // Installed by the mesh host before start; called on the worker with no lock held.
    std::function<void(const AccessRxEvent&)> onAccessRx;
    std::function<void(const ProxyFilterStatusEvent&)> onProxyFilterStatus;
    // Sending stopped (true) because the sequence numbers of the IV index ran
    // out, or works again (false) after an IV step or with a SEQ taken again:
    // called on the worker with no lock held, once per change of the state.
    std::function<void(bool stopped, uint32_t ivIndex)> onSendingState;
    // Set by the mesh host before every start, cleared after every stop; not owned.
    std::atomic<ITransportDb*> store{nullptr};
    // 1 while the active bearer is a GATT proxy connection; read at every emission.
    std::atomic<uint8_t> gattMode{0};
    // When set, received network PDUs are not traced in GATT mode.
    std::atomic<uint8_t> hideGattRxNetworkLog{1};

    // Network layer, public for the sample-data tests and the benchmark.
    // Builds a network PDU into `out` (capacity 29) and returns its length, 0 when nothing was built.
    size_t encodeNetworkPdu(const uint8_t* transportPdu, size_t length, const uint8_t nonce[13], uint8_t ctlTtl,
                            const uint8_t src[2], uint32_t seq, const uint8_t dst[2], uint8_t* out,
                            uint32_t netKeyIndex);
    // Tries every NetKey with the PDU's NID under each candidate IV index,
    // de-obfuscates and decrypts; nothing when no store, key or candidate fits.
    std::optional<NetworkPduValue> decodeNetworkPdu(const uint8_t* bytes, size_t length, uint8_t pduType);
    // Upper transport encryption: returns payload length + 4, or 0.
    size_t encryptUpperTransport(const std::vector<uint8_t>& accessPayload, uint32_t seq, uint16_t src, uint16_t dst,
                                 const uint8_t key[16], uint8_t nonceType, uint32_t ivIndex, uint8_t* out,
                                 size_t capacity);

private:
    // An access message on its way to the worker: its key is wiped with it.
    struct SealedAccess {
        std::array<uint8_t, 16> key{};
        std::vector<uint8_t> payload;  // opcode and parameters
        uint16_t src = 0;
        uint16_t dst = 0;
        uint8_t ttl = 0;
        std::function<void()> onSarFailure;
        uint64_t reliableToken = 0;
        uint8_t akf = 0;
        uint8_t aid = 0;
        uint32_t netKeyIndex = 0;
        ~SealedAccess();
    };
    void encryptAndSend(SealedAccess& access);

    // Frame (Transport.cpp)
    void enqueue(int32_t kind, std::shared_ptr<void> payload);
    void workerLoop();
    void scheduleReplayPurge();
    std::optional<uint32_t> takeSeq(ITransportDb* db, const char* what);
    void noteSeqUsedUp(bool usedUp);
    // Timer callback that only queues `work` for the worker.
    std::function<void()> onWorker(std::function<void()> work);

    // Log helpers: `text` ends with its line break.
    void log(const std::string& text);
    void logErr(const std::string& text);
    std::string elapsed();  // "[t+N ms] " prefix of timed lines

    // Network layer (network.cpp)
    void processBearerPdu(const std::vector<uint8_t>& bytes, uint8_t pduType, bool hasRssi, int8_t rssi);
    bool decryptNetworkPdu(uint8_t micBits, uint32_t ivIndex, uint8_t ctlTtl, uint32_t seq, const uint8_t src[2],
                           const uint8_t* enc, size_t encLength, const uint8_t encryptionKey[16], uint8_t* out,
                           size_t& outLength);
    void scheduleNextNetTx(const std::shared_ptr<NetTxCtx>& ctx);
    // The store's IV index, and during an IV Update also the next one.
    static std::vector<uint32_t> ivCandidates(const ITransportDb& db);
    void emitNetworkPduRepeated(std::vector<uint8_t> pdu);

    // Lower transport sending (segmentation.cpp)
    void sendTransportPdu(const std::shared_ptr<TransportPdu>& pdu);
    void sendUnsegmented(const TransportPdu& pdu);
    void splitSegments(SarTxCtx& ctx, const std::vector<uint8_t>& upper);
    void sendAllSegments(const std::shared_ptr<SarTxCtx>& ctx);
    void sendSegments(const std::shared_ptr<SarTxCtx>& ctx, uint32_t mask);
    void startAckTimer(const std::shared_ptr<SarTxCtx>& ctx);
    void cancelAckTimer(SarTxCtx& ctx);
    void scheduleGroupRetransmit(const std::shared_ptr<SarTxCtx>& ctx);
    void onAckTimer(const std::shared_ptr<SarTxCtx>& ctx);
    void handleSegmentAckPdu(const uint8_t* pdu, size_t length, uint16_t src, uint16_t dst, uint32_t seq,
                             uint32_t ivIndex);
    void onSegmentAck(const SegmentAck& ack);
    void completeSarTxByToken(uint64_t token);
    void removeSarTx(uint16_t seqZero, uint32_t ivIndex);
    void eraseSarTx(const std::shared_ptr<SarTxCtx>& ctx);
    std::vector<std::shared_ptr<SarTxCtx>> sarTxSnapshot();

    // Lower transport reception (reassembly.cpp)
    void handleLowerTransportPdu(TransportPdu pdu);
    void restartRxTimer(const std::shared_ptr<SarRxCtx>& ctx);
    void onRxTimeout(uint16_t src, uint16_t dst, uint32_t seqAuth, uint32_t ivIndex, uint32_t generation);
    void scheduleSegmentAck(const std::shared_ptr<SarRxCtx>& ctx);
    void sendSegmentAck(const SarRxCtx& ctx);
    void trimSarRxList();

    // Upper transport (upper_transport.cpp); both return whether a message was delivered.
    bool receiveUpperTransport(const TransportPdu& pdu);
    bool deliverAccessPdu(uint16_t src, uint16_t dst, const std::vector<uint8_t>& payload, uint16_t netKeyIndex,
                          uint8_t appKey, uint16_t appKeyIndex, uint8_t hasRssi, int8_t rssi);

    // Bearer output and proxy configuration (proxy.cpp)
    void emitBearerPdu(uint8_t pduType, const uint8_t* pdu, size_t length);
    void traceGattRx(const std::vector<uint8_t>& bytes, uint8_t pduType);
    bool sendProxyConfig(const std::vector<uint8_t>& message, uint16_t src, uint32_t netKeyIndex);
    void handleProxyConfigPdu(const uint8_t* bytes, size_t length);

    // Secure network beacons (beacon.cpp)
    void handleSecureNetworkBeacon(const uint8_t* bytes, size_t length);

    std::atomic<bool> running_{false};
    std::thread worker_;
    std::thread::id workerId_;
    std::deque<WorkItem> queue_;
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    TimerManager timers_;

    std::mutex sarTxMutex_;  // the list and each context's ackTimer; reset enters from other threads
    std::vector<std::shared_ptr<SarTxCtx>> sarTx_;
    std::mutex sarRxMutex_;
    std::vector<std::shared_ptr<SarRxCtx>> sarRx_;

    std::mutex purgeMutex_;
    std::shared_ptr<TimerManager::TimerHandle> replayPurgeTimer_;

    BearerOutputHook output_;
    LogSink logSink_;
    std::once_flag logClockOnce_;
    std::atomic<bool> seqUsedUp_{false};
    bool seqUsedUpReported_ = false;  // worker only
    // An IV step and a SEQ taken off the worker, with the IV index its PDU
    // goes out under, do not interleave.
    std::mutex seqSpaceMutex_;
    int64_t logClockStartNs_ = 0;

    AccessDispatcher dispatcher_;
};
