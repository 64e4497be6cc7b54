/*
 * Drives whole provisioning runs in one process: requests to the Provisioner travel through
 * DonglePbAdvLinkIo and the serial bearer to the simulated dongle, and its frames come back into a
 * collector. Received frames stay there until a test pumps them, so a test decides when the state
 * machine moves on. Results are read from the UiEvents, the captured log and the Provisioner's
 * state. The host's time-outs follow a clock moved by hand, which the simulated dongle is not
 * given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bearers/DongleBearerIo.h"
#include "bearers/support/FrameCollector.h"
#include "mesh/TimerManager.h"
#include "provisioning/DonglePbAdvLinkIo.h"
#include "provisioning/Provisioner.h"
#include "sim/SimDongle.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// The dongle link, the state machine and a simulated dongle on a pseudo-terminal,
// wired the way the provisioning controller wires them. The test thread stands
// in for the host worker: it takes each received frame and routes it.
struct DongleRun {
    // The order of the members matters: the bearer is built on the port, the timers on the clock
    // and the Provisioner on the timers, so each is created after what it uses and destroyed
    // before it.
    sim::SimDongle dongle;
    ComPortWin port;
    DongleBearerIo bearer{port};
    FrameCollector frames;
    ManualClock clock;
    TimerManager timers{clock};
    DonglePbAdvLinkIo link{[this](uint8_t c, const uint8_t* p, std::size_t n) { bearer.sendCommand(c, p, n); }};
    Provisioner prov{timers};
    std::mutex m;
    std::vector<UiEvent> events;
    std::string log;

    // Starts the timers, connects the Provisioner's requests to the link and opens the port last,
    // when the handlers are in place. A port that does not open throws, so no test goes on with a
    // dead connection.
    DongleRun() {
        timers.start();
        link.setFrameHandler([this](const Bytes& f) {
            // The length byte counts the whole frame, command and length included: 83 04 01 FF has
            // four bytes and gives the two-byte answer 01 FF. Reading f[0] and f[1] unchecked
            // relies on the link passing on no frame shorter than two bytes. An answer that comes
            // while no run is active is dropped here.
            if (f[0] == 0x83 && f[1] == f.size() && prov.isActive())
                prov.handleAnswer(f.data() + 2, static_cast<unsigned>(f.size() - 2));
        });
        prov.setStartHandler([this](const ProvisionData& d) { link.openLink(d); });
        prov.setContinueHandler(
            [this](const ProvisionData& d, uint8_t id, uint16_t addr) { link.continueWithAddress(d, id, addr); });
        prov.setStopHandler([this] { link.stopLink(); });
        prov.setEventCallback([this](const UiEvent& e) {
            std::lock_guard lock(m);
            events.push_back(e);
        });
        if (!ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), frames.consumer()))
            throw std::runtime_error("dongle port did not open");
    }
    ~DongleRun() {
        // Both are shut down here, while the members that their callbacks use still exist.
        bearer.close();
        timers.stop();
    }

    // Runs `f` with the standard output captured into `log`.
    void logged(const std::function<void()>& f) {
        // GoogleTest allows one capture of the standard output at a time, so `f` must not call
        // logged() itself. The text is appended, which lets a test check several steps as one log.
        testing::internal::CaptureStdout();
        f();
        log += testing::internal::GetCapturedStdout();
    }
    // Routes received frames until `count` provisioning answers were handled.
    bool pumpAnswers(std::size_t count) {
        std::size_t seen = 0;
        while (seen < count) {
            auto f = frames.next();
            if (!f) return false;
            // Counted as received, before routing, so an answer that the handler drops or the
            // Provisioner ignores counts too. Frames with another first byte are routed without
            // being counted, and the result is false as soon as the collector has no frame to
            // give.
            if ((*f)[0] == 0x83) ++seen;
            link.onDongleFrame(*f);
        }
        return true;
    }
    std::vector<UiEvent> eventsSoFar() {
        // The copy is a snapshot, so a test has to call this again after each step to see newer
        // events.
        std::lock_guard lock(m);
        return events;
    }
};

// The network key begins with A0 A1, the text that the full run looks for in its log. No address
// is set, since a run gets it later through continueProvisioning.
ProvisionData dataFor(const sim::Uuid& uuid) {
    ProvisionData d;
    d.deviceUuid = uuid;
    d.netKeyIndex = 3;
    for (int i = 0; i < 16; ++i) d.netKey[i] = static_cast<uint8_t>(0xA0 + i);
    d.ivIndex = 0x00010002;
    return d;
}

// A device that records what the dongle handed it (on the dongle's thread).
struct RecordingPeer : sim::SimPbAdvPeer {
    // Guards `got` and `closed`, which the dongle's thread writes and the test thread reads.
    std::mutex m;
    std::optional<sim::SimProvisioningData> got;
    bool closed = false;
    std::optional<std::array<uint8_t, 11>> pbAdvInvite() override {
        // The first byte is the element count. These 11 bytes follow the ask, link id and status
        // bytes in the capabilities answer, which makes its length 3 + 11 = 14.
        return std::array<uint8_t, 11>{2, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    }
    std::optional<sim::Key> pbAdvProvision(const sim::SimProvisioningData& d) override {
        std::lock_guard lock(m);
        got = d;
        sim::Key k{};
        // The key runs from 0x50 to 0x5F, so checking its first and last byte in the final event
        // shows that it arrived whole and in order.
        for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(0x50 + i);
        return k;
    }
    void pbAdvLinkClosed() override {
        std::lock_guard lock(m);
        closed = true;
    }
};

}  // namespace

TEST(DonglePbAdvRun, provisions_a_device_through_open_capabilities_address_and_completion) {
    RecordingPeer peer;  // outlives the dongle that calls it
    DongleRun run;
    sim::SimUnprovisionedDevice device;
    device.uuid[0] = 0x42;
    device.peer = &peer;
    run.dongle.addUnprovisionedDevice(device);

    run.logged([&] {
        run.prov.startProvisioning(dataFor(device.uuid));
        // A failed ASSERT inside the lambda leaves just the lambda, so the capture is still ended
        // and the test goes on to the checks below.
        ASSERT_TRUE(run.pumpAnswers(3));  // 00, 00 LL, capabilities
    });
    auto events = run.eventsSoFar();
    // Three answers give two events, because the bare 00 raises none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, UiEventKind::LinkOpened);
    // The dongle picks the link id, so the test takes it from the event and expects the same one
    // for the rest of the run. 0xFF stands for no link.
    const uint8_t linkId = events[0].linkId;
    EXPECT_NE(linkId, 0xFF);
    EXPECT_TRUE(events[1].isAddressRequest());
    EXPECT_EQ(events[1].capabilities[0], 2);

    run.logged([&] {
        ASSERT_TRUE(run.prov.continueProvisioning(0x0005));
        ASSERT_TRUE(run.pumpAnswers(2));  // 00 LL 08, completion
    });
    events = run.eventsSoFar();
    // The acknowledgement with status 08 raises no event, so the two answers add just the final
    // one.
    ASSERT_EQ(events.size(), 3u);
    const UiEvent& done = events[2];
    EXPECT_EQ(done.flags, ProvFlagOk);
    EXPECT_EQ(done.linkId, linkId);
    EXPECT_EQ(done.unicastAddress, 0x0005);
    EXPECT_EQ(done.numberOfElements, 2);
    EXPECT_EQ(done.deviceKey[0], 0x50);
    EXPECT_EQ(done.deviceKey[15], 0x5F);
    EXPECT_EQ(done.netKeyIndex, 3);
    EXPECT_EQ(run.prov.currentState(), ProvisionerState::Idle);

    // The device got the values of the 0x82 command.
    std::lock_guard lock(peer.m);
    ASSERT_TRUE(peer.got);
    EXPECT_EQ(peer.got->unicastAddress, 0x0005);
    EXPECT_EQ(peer.got->netKeyIndex, 3);
    EXPECT_EQ(peer.got->ivIndex, 0x00010002u);
    EXPECT_EQ(peer.got->netKey, dataFor(device.uuid).netKey);
    EXPECT_TRUE(peer.closed);

    // Gives "0x07" for link id 7, and works for ids 0 to 15. substr(3) then takes the single digit
    // for the payload dumps.
    const std::string id = "0x0" + std::string(1, "0123456789ABCDEF"[linkId]);
    // The log is compared as a whole, so the order and number of its lines count as well. The
    // completion shows 6 of its 22 bytes, among them the address as 05 00 and the element count
    // 02, and masks the 16 bytes of the device key.
    const std::string expected =
        "[PROV][DONGLE_START] uuid=42000000000000000000000000000000 netKeyIndex=3 requestLinkId=0 cmd=0x83 "
        "payloadLen=41\n"
        "[PROV] answer outcome=ack_only len=1 ask=0x00 linkId=0xFF before=ProvWaitingAnswer "
        "after=ProvWaitingAnswer payload=[00]\n"
        "[PROV] answer outcome=started_ack len=2 ask=0x00 linkId=" + id +
        " before=ProvWaitingAnswer after=ProvWaitingAnswer payload=[00 0" + id.substr(3) + "]\n"
        "[PROV] answer outcome=wait_caps len=14 ask=0x00 linkId=" + id +
        " status=0x00 before=ProvWaitingAnswer after=ProvWaitingAddress payload=[00 0" + id.substr(3) +
        " 00 02 00 01 00 00 00 00 00 00 00 00]\n"
        "[PROV] continueProvisioning send unicast=0x0005 linkId=" + id + " state=ProvWaitingAddress\n"
        "[PROV] answer outcome=wait_status_ack len=3 ask=0x00 linkId=" + id +
        " status=0x08 before=ProvWaitingAnswer after=ProvWaitingAnswer payload=[00 0" + id.substr(3) + " 08]\n"
        "[PROV] answer outcome=done_success len=22 ask=0x00 linkId=" + id +
        " status=0x00 before=ProvWaitingAnswer after=Idle payload=[00 0" + id.substr(3) +
        " 00 05 00 02 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --] unicast=0x0005 numElem=2\n";
    EXPECT_EQ(run.log, expected);
    EXPECT_EQ(run.log.find("A0 A1"), std::string::npos) << "no key bytes in the log";
}

TEST(DonglePbAdvRun, every_answer_gives_its_outcome) {
    // The answers below begin with the ask byte, the link id and the status. Capabilities take 14
    // bytes; a completion takes 22: those three, two for the address, one for the element count
    // and 16 for the device key.
    Bytes caps{0x00, 0x07, 0x00, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes capsError = caps;
    capsError[2] = 0x04;
    Bytes done(22, 0x00);
    done[1] = 0x07;
    done[3] = 0x34;
    done[4] = 0x12;
    done[5] = 3;
    Bytes doneTimeout = done;
    doneTimeout[2] = 0x02;
    Bytes doneOther = done;
    doneOther[2] = 0x01;
    // `n` must be at least 3, because the link id and the status are written without a check.
    auto sized = [](std::size_t n, uint8_t status = 0x00) {
        Bytes b(n, 0x00);
        b[1] = 0x07;
        b[2] = status;
        return b;
    };
    const auto Idle = ProvisionerState::Idle;
    const auto Waiting = ProvisionerState::ProvWaitingAnswer;
    const auto Address = ProvisionerState::ProvWaitingAddress;
    // Each row is the first answer of a new run. Its length picks the outcome once the ask byte is
    // 00, and the status then picks the flags: status 02 in three bytes gives a time-out alone,
    // but in 15 bytes a time-out with an error. The lengths 13, 15, 21 and 23 lie right beside the
    // two valid long ones.
    struct Case {
        Bytes payload;
        std::string outcome;
        std::optional<UiEventKind> kind;  // the event raised, if any
        // Compared only in rows that expect an event.
        uint8_t flags;
        ProvisionerState after;
    } cases[] = {
        {{}, "short_frame_ignored", std::nullopt, 0, Waiting},
        {{0x00}, "ack_only", std::nullopt, 0, Waiting},
        {{0x05}, "short_frame_ignored", std::nullopt, 0, Waiting},
        {{0x01, 0xFF}, "ask_nonzero", UiEventKind::ProvStatus, ProvFlagError, Idle},
        {{0x03, 0x07, 0x00, 0x00}, "ask_nonzero", UiEventKind::ProvStatus, ProvFlagError, Idle},
        {{0x00, 0x07}, "started_ack", UiEventKind::LinkOpened, 0, Waiting},
        {{0x00, 0x07, 0x00}, "status_ack", std::nullopt, 0, Waiting},
        {{0x00, 0x07, 0x08}, "wait_status_ack", std::nullopt, 0, Waiting},
        {{0x00, 0x07, 0x0A}, "wait_status_ack", std::nullopt, 0, Waiting},
        {{0x00, 0x07, 0x06}, "status_only", UiEventKind::ProvStatus, ProvFlagTimeout | ProvFlagError, Idle},
        {{0x00, 0x07, 0x02}, "status_only", UiEventKind::ProvStatus, ProvFlagTimeout, Idle},
        {{0x00, 0x07, 0x01}, "status_only", UiEventKind::ProvStatus, ProvFlagError, Idle},
        {caps, "wait_caps", UiEventKind::ProvStatus, ProvFlagWait, Address},
        {capsError, "wait_caps", UiEventKind::ProvStatus, ProvFlagWait | ProvFlagError, Address},
        {done, "done_success", UiEventKind::ProvStatus, ProvFlagOk, Idle},
        {doneTimeout, "done_status_flags", UiEventKind::ProvStatus, ProvFlagTimeout, Idle},
        {doneOther, "done_status_flags", UiEventKind::ProvStatus, ProvFlagError, Idle},
        {sized(4), "unexpected_length", UiEventKind::ProvStatus, ProvFlagError, Idle},
        {sized(13), "unexpected_length", UiEventKind::ProvStatus, ProvFlagError, Idle},
        {sized(15, 0x02), "unexpected_length", UiEventKind::ProvStatus, ProvFlagTimeout | ProvFlagError, Idle},
        {sized(21), "unexpected_length", UiEventKind::ProvStatus, ProvFlagError, Idle},
        {sized(23), "unexpected_length", UiEventKind::ProvStatus, ProvFlagError, Idle},
    };
    // One setup serves all rows, so each row clears the log and the events first and stops its run
    // at the end.
    DongleRun run;
    for (const Case& c : cases) {
        SCOPED_TRACE("outcome " + c.outcome + " len " + std::to_string(c.payload.size()));
        // The payload excludes the command and length bytes. An empty one therefore still arrives
        // as the frame 83 02, which is long enough to reach the Provisioner.
        run.dongle.setPbAdvScript({{{c.payload}}, {}});
        run.log.clear();
        {
            std::lock_guard lock(run.m);
            run.events.clear();
        }
        run.logged([&] {
            run.prov.startProvisioning(dataFor(sim::Uuid{}));
            ASSERT_TRUE(run.pumpAnswers(1));
        });
        // The space after the number keeps "len=2" from matching "len=22".
        EXPECT_NE(run.log.find("[PROV] answer outcome=" + c.outcome + " len=" + std::to_string(c.payload.size()) + " "),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(run.prov.currentState(), c.after);
        const auto events = run.eventsSoFar();
        if (!c.kind) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, *c.kind);
            EXPECT_EQ(events[0].flags, c.flags);
            EXPECT_EQ(events[0].linkId, c.payload.size() >= 2 ? c.payload[1] : 0xFF);
            if (c.outcome == "done_success") {
                EXPECT_EQ(events[0].unicastAddress, 0x1234) << "low byte first";
                EXPECT_EQ(events[0].numberOfElements, 3);
            }
            if (c.outcome == "wait_caps") {
                EXPECT_TRUE(events[0].isAddressRequest());
            }
        }
        // Some rows leave the run waiting for an answer or an address; without the stop it would
        // still be active when the next row starts.
        run.logged([&] { run.prov.stopProvisioning(); });
    }
}

TEST(DonglePbAdvRun, a_silent_dongle_gives_exactly_one_timeout) {
    DongleRun run;
    run.dongle.setPbAdvScript({});  // takes the command, never answers
    run.logged([&] { run.prov.startProvisioning(dataFor(sim::Uuid{})); });
    // Makes sure that the command reached the dongle before the clock moves, so that what follows
    // is a time-out on a missing answer.
    ASSERT_TRUE(run.dongle.waitForHostFrames(0x83, 1));
    run.logged([&] {
        // Checks the limit to the millisecond: nothing after 14999 ms, the event at 15000 ms. The
        // further 60 s show that it is not raised again.
        run.clock.advance(14999ms);
        EXPECT_TRUE(run.eventsSoFar().empty());
        run.clock.advance(1ms);
        run.clock.advance(60s);
    });
    const auto events = run.eventsSoFar();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, ProvFlagTimeout);
    EXPECT_EQ(events[0].linkId, 0xFF);
    EXPECT_NE(run.log.find("[PROV] timeout state=ProvWaitingAnswer pendingLinkId=0xFF\n"), std::string::npos);
    // The user is told what was waited for.
    EXPECT_EQ(events[0].message, "No answer from the device within 15 s (waiting for the provisioning link to open).");
}

TEST(DonglePbAdvRun, the_dongle_refuses_what_it_cannot_take) {
    DongleRun run;
    sim::SimUnprovisionedDevice device;
    device.uuid[0] = 0x01;
    run.dongle.addUnprovisionedDevice(device);

    sim::SimPbAdvTiming timing;
    // Keeps the wait for the dongle's own time-out short. It must still be long enough for the
    // busy check below, which needs the first run to be open.
    timing.linkOpenTimeoutMs = 300;
    run.dongle.setPbAdvTiming(timing);

    // An unknown device: nobody answers the Link Open, so the run goes on as on air. A
    // second 83 meanwhile is refused as busy; 01 01 ends the run without an answer, so the
    // next 83 is taken.
    run.logged([&] {
        run.prov.startProvisioning(dataFor(sim::Uuid{}));
        ASSERT_TRUE(run.pumpAnswers(1));  // 00: taken
    });
    EXPECT_TRUE(run.dongle.linkRunning());
    // Goes to the link directly, past the Provisioner, whose own run is still active. The refusal
    // is then taken from the collector without being routed; the Provisioner would treat its ask
    // byte 01 as an error, end the run and raise an event.
    run.link.openLink(dataFor(device.uuid));
    const auto busy = run.frames.next();
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, (Bytes{0x83, 0x04, 0x01, 0xFF}));
    run.logged([&] { run.prov.stopProvisioning(); });
    // The stop travels over the serial port, so the dongle's state is read only after the command
    // has arrived there.
    ASSERT_TRUE(run.dongle.waitForHostFrames(0x01, 1));
    EXPECT_FALSE(run.dongle.linkRunning());
    EXPECT_TRUE(run.eventsSoFar().empty());

    // Left to run, the unanswered Link Open ends in the dongle's time-out.
    run.logged([&] {
        run.prov.startProvisioning(dataFor(sim::Uuid{}));
        // The bare 00 for the accepted command, then the answer that reports the time-out.
        ASSERT_TRUE(run.pumpAnswers(2));
    });
    auto events = run.eventsSoFar();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, ProvFlagTimeout);
    EXPECT_EQ(events[0].linkId, 0xFF);

    // Stopping while the dongle waits for the address ends its link: a later
    // address is refused by the Provisioner and nothing goes to the dongle.
    run.logged([&] {
        run.prov.stopProvisioning();
        run.prov.startProvisioning(dataFor(device.uuid));
        ASSERT_TRUE(run.pumpAnswers(3));
        run.prov.stopProvisioning();
        EXPECT_FALSE(run.prov.continueProvisioning(0x0009));
    });
    // The count covers the whole test: the stop of the first run, the one after the time-out and
    // the one just made.
    ASSERT_TRUE(run.dongle.waitForHostFrames(0x01, 3));
    EXPECT_FALSE(run.dongle.linkRunning());
    run.clock.advance(30s);
    // One event from the time-out plus LinkOpened and the address request of the last run. The 30
    // s are twice the answer time-out, so a timer left running would have added a fourth.
    EXPECT_EQ(run.eventsSoFar().size(), 3u) << "no time-out after the stop";
    for (const auto& f : run.dongle.hostFrames()) EXPECT_NE(f.command, 0x82);
}
