/*
 * Drives a Provisioner through start, capabilities, address and stop on a hand-moved clock, and
 * checks its state, its log lines, the handlers it calls and the events it reports. A run goes
 * from Idle to ProvWaitingAnswer, with the capabilities answer to ProvWaitingAddress, and with an
 * accepted address back to ProvWaitingAnswer. Answers are hand-made byte arrays; outgoing requests
 * are recorded as strings in calls, events in a list guarded by a mutex. Time moves through
 * clock.advance, so the 15 s timeout is tested to the millisecond without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "mesh/TimerManager.h"
#include "provisioning/Provisioner.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// A Provisioner on a manual clock whose handlers and events are recorded.
struct ProvisionerFixture : ::testing::Test {
    // Declaration order matters: timers is built on clock and prov on timers, so destruction runs
    // the other way round, prov first.
    ManualClock clock;
    TimerManager timers{clock};
    Provisioner prov{timers};
    std::mutex m;
    std::vector<UiEvent> events;
    std::vector<std::string> calls;

    void SetUp() override {
        timers.start();
        prov.setStartHandler([this](const ProvisionData&) { calls.push_back("start"); });
        prov.setContinueHandler([this](const ProvisionData&, uint8_t link, uint16_t addr) {
            calls.push_back("continue " + std::to_string(link) + " " + std::to_string(addr));
        });
        prov.setStopHandler([this] { calls.push_back("stop"); });
        prov.setEventCallback([this](const UiEvent& e) {
            std::lock_guard lock(m);
            events.push_back(e);
        });
    }
    void TearDown() override { timers.stop(); }

    std::vector<UiEvent> eventsSoFar() {
        std::lock_guard lock(m);
        return events;
    }
    // The log output of an answer is captured and returned, which keeps it out of the test output.
    // GoogleTest allows one stdout capture at a time, so this must not be called inside quiet().
    std::string answer(const Bytes& payload) {
        testing::internal::CaptureStdout();
        prov.handleAnswer(payload.data(), static_cast<unsigned>(payload.size()));
        return testing::internal::GetCapturedStdout();
    }
    // Runs up to the point where the dongle waits for the address.
    void runToCapabilities() {
        // While a run is already in ProvWaitingAnswer this start is ignored, and the answer below
        // serves that open run.
        prov.startProvisioning(ProvisionData{});
        // Byte 1 is the link id, 5, which later shows up in pendingLinkId and in the continue
        // call. After the third byte come the 11 capability bytes: 2 elements, algorithms 0x0001,
        // then zeros.
        Bytes caps{0x00, 0x05, 0x00, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        answer(caps);
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(prov.currentState(), ProvisionerState::ProvWaitingAddress);
    }
    std::string quiet(const std::function<void()>& f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

}  // namespace

TEST_F(ProvisionerFixture, names_its_states) {
    EXPECT_EQ(Provisioner::stateName(ProvisionerState::Off), "Off");
    EXPECT_EQ(Provisioner::stateName(ProvisionerState::ProvWaitingAddress), "ProvWaitingAddress");
    EXPECT_EQ(Provisioner::stateName(ProvisionerState::ProvStopping), "ProvStopping");
    // 9 has to stay outside the named states for this check to hold.
    EXPECT_EQ(Provisioner::stateName(static_cast<ProvisionerState>(9)), "Unknown");
    EXPECT_EQ(prov.currentState(), ProvisionerState::Idle);
    EXPECT_FALSE(prov.isActive());
}

TEST_F(ProvisionerFixture, continue_is_accepted_only_while_waiting_for_a_valid_address) {
    prov.startProvisioning(ProvisionData{});
    // No answer has come yet, so the link id is still 0xFF.
    EXPECT_EQ(quiet([&] { EXPECT_FALSE(prov.continueProvisioning(0x0001)); }),
              "[PROV] continueProvisioning rejected state=ProvWaitingAnswer unicast=0x0001 pendingLinkId=0xFF\n");

    runToCapabilities();
    EXPECT_EQ(quiet([&] { EXPECT_FALSE(prov.continueProvisioning(0xFFFF)); }),
              "[PROV] continueProvisioning rejected invalid_unicast=0xFFFF pendingLinkId=0x05\n");
    EXPECT_FALSE(quiet([&] { EXPECT_FALSE(prov.continueProvisioning(0x0000)); }).empty());
    // A refused address leaves the wait open, so the next one can still be accepted.
    EXPECT_EQ(prov.currentState(), ProvisionerState::ProvWaitingAddress);

    EXPECT_EQ(quiet([&] { EXPECT_TRUE(prov.continueProvisioning(0x7FFF)); }),
              "[PROV] continueProvisioning send unicast=0x7FFF linkId=0x05 state=ProvWaitingAddress\n");
    EXPECT_EQ(prov.currentState(), ProvisionerState::ProvWaitingAnswer);
    // 0x7FFF is 32767 in decimal, and 5 is the link from the capabilities answer.
    EXPECT_EQ(calls.back(), "continue 5 32767");

    // The run is in ProvWaitingAnswer here, so another capabilities answer takes it back to the
    // address wait.
    runToCapabilities();
    quiet([&] { EXPECT_TRUE(prov.continueProvisioning(0x8000)); });
}

TEST_F(ProvisionerFixture, a_second_start_is_ignored_while_waiting_for_an_answer) {
    prov.startProvisioning(ProvisionData{});
    runToCapabilities();  // its start is ignored: the first run is still waiting
    EXPECT_EQ(calls, std::vector<std::string>{"start"});
    EXPECT_EQ(prov.pendingLinkId(), 0x05);
    prov.startProvisioning(ProvisionData{});  // from the address wait: a new run
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "start"}));
    EXPECT_EQ(prov.pendingLinkId(), 0xFF);
    EXPECT_EQ(prov.currentState(), ProvisionerState::ProvWaitingAnswer);
}

TEST_F(ProvisionerFixture, silence_gives_exactly_one_timeout_per_step) {
    prov.startProvisioning(ProvisionData{});
    // 1 ms short of the limit; the next step reaches it exactly.
    clock.advance(14999ms);
    EXPECT_TRUE(eventsSoFar().empty());
    const std::string line = quiet([&] { clock.advance(1ms); });
    EXPECT_EQ(line, "[PROV] timeout state=ProvWaitingAnswer pendingLinkId=0xFF\n");
    // A repeating 15 s timer would fire four more times in this minute.
    clock.advance(60s);
    auto got = eventsSoFar();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, UiEventKind::ProvStatus);
    EXPECT_EQ(got[0].flags, ProvFlagTimeout);
    EXPECT_EQ(got[0].linkId, 0xFF);
    EXPECT_EQ(prov.currentState(), ProvisionerState::Idle);

    // The address step has its own 15 s, counted from the address.
    events.clear();
    runToCapabilities();
    clock.advance(10s);
    quiet([&] { prov.continueProvisioning(0x0002); });
    // This is 24 s after the start but 14 s after the address, so a limit still counted from the
    // start would have fired by now.
    clock.advance(14s);
    EXPECT_TRUE(eventsSoFar().size() == 1u) << "only the capabilities event";
    quiet([&] { clock.advance(1s); });
    got = eventsSoFar();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].flags, ProvFlagTimeout);
    EXPECT_EQ(got[1].linkId, 0x05);
}

TEST_F(ProvisionerFixture, an_answer_that_ends_the_run_leaves_the_timeout_harmless) {
    prov.startProvisioning(ProvisionData{});
    // 0x06 in the third byte ends the run with one event that carries both flags. The 20 s then go
    // past the limit, and no second event may follow.
    answer({0x00, 0x05, 0x06});
    clock.advance(20s);
    ASSERT_EQ(eventsSoFar().size(), 1u);
    EXPECT_EQ(eventsSoFar()[0].flags, ProvFlagTimeout | ProvFlagError);
}

TEST_F(ProvisionerFixture, stopping_cancels_the_timeout_also_while_waiting_for_the_address) {
    prov.startProvisioning(ProvisionData{});
    prov.stopProvisioning();
    EXPECT_FALSE(prov.isActive());
    EXPECT_EQ(prov.currentState(), ProvisionerState::Idle);
    clock.advance(20s);
    EXPECT_TRUE(eventsSoFar().empty());

    runToCapabilities();
    // Drops the capabilities event, so the empty list below speaks for the stop alone.
    events.clear();
    prov.stopProvisioning();
    EXPECT_EQ(calls.back(), "stop");
    clock.advance(20s);
    EXPECT_TRUE(eventsSoFar().empty()) << "nothing reported after the user left";
    quiet([&] { EXPECT_FALSE(prov.continueProvisioning(0x0003)); });
    // rfind from position 0 tests for a prefix: it gives 0 if the last call begins with
    // "continue".
    EXPECT_NE(calls.back().rfind("continue", 0), 0u) << "nothing sent to the dongle";
}

TEST_F(ProvisionerFixture, emit_event_reaches_the_callback_and_empty_handlers_are_skipped) {
    prov.setStartHandler(nullptr);
    prov.setStopHandler(nullptr);
    prov.startProvisioning(ProvisionData{});
    // The state moves on although there is no handler to call.
    EXPECT_EQ(prov.currentState(), ProvisionerState::ProvWaitingAnswer);
    prov.stopProvisioning();
    UiEvent value;
    value.kind = UiEventKind::DongleValue;
    value.value = 42;
    value.valueValid = true;
    prov.emitEvent(value);
    // Just the emitted event is there: neither the start nor the stop reported one.
    ASSERT_EQ(eventsSoFar().size(), 1u);
    EXPECT_EQ(eventsSoFar()[0].value, 42u);
}

TEST(ProvisionerLifetime, destroying_with_an_armed_timeout_is_safe) {
    ManualClock clock;
    TimerManager timers{clock};
    timers.start();
    {
        // The inner scope destroys prov before timers, with its timeout still armed. There is no
        // assertion: a callback into the dead object can show up as a crash or a sanitizer report.
        Provisioner prov(timers);
        prov.startProvisioning(ProvisionData{});
    }
    clock.advance(20s);
    timers.stop();
}
