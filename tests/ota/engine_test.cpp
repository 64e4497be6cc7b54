// The engine end to end: its own serial port on the simulated dongle in HCI
// pass-through, the simulated controller and devices, time-outs on a manual
// clock. Every fault ends in a reported failure and the dongle leaves
// pass-through mode at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "mesh/TimerClock.h"
#include "ota/OTAAppCore.h"
#include "sim/SimBytes.h"
#include "sim/SimOtaDongle.h"
#include "support/EngineListener.h"

using namespace std::chrono_literals;
using ota_test::EngineListener;
using Record = EngineListener::Record;
using sim::Bytes;
using sim::SimOtaController;
using sim::SimOtaDevice;

namespace {

// A fixed seed gives the same bytes in each run, so a failure can be repeated.
Bytes randomImage(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

std::string writeFile(const std::string& name, const Bytes& bytes) {
    // Test processes run side by side, so each writes files of its own.
    const std::string path = ::testing::TempDir() + "ota_" + std::to_string(::getpid()) + "_" + name + ".bin";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
}

OtaDevice otaDevice(const SimOtaDevice& d) { return {d.address(), d.addressType()}; }

// Reads the opcode behind the packet type, low octet first: 01 03 0C 00 gives 0x0C03. The packet
// must have at least three octets.
uint16_t opcodeOf(const Bytes& packet) { return static_cast<uint16_t>(packet[1] | packet[2] << 8); }

// The clock, devices, dongle and listener are declared before the engine that uses them, so they
// outlive it. The engine reaches the dongle through its serial port, as it would a real one.
struct Engine : ::testing::Test {
    ManualClock clock;
    SimOtaDevice device{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
    SimOtaDevice second{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, 1};
    sim::SimOtaDongle dongle;
    EngineListener events;
    std::unique_ptr<OTAAppCore> engine;

    void SetUp() override {
        dongle.addDevice(&device);
        engine = std::make_unique<OTAAppCore>(clock);
        engine->setSink(&events);
        ASSERT_TRUE(engine->openPort(dongle.portNumber(), 115200));
        engine->sendModeFrame(hci::kModePassThrough);
        // Waits until the dongle has switched, so that a test cannot send HCI commands ahead of
        // the mode change. If an assertion fails here, the test body is skipped.
        ASSERT_TRUE(dongle.waitUntil([&] { return dongle.passThrough(); }));
    }

    void TearDown() override {
        // Destroying the engine has to return the dongle to normal mode by itself. The last mode
        // frame is checked as well as the state, so a test that ends early is covered too.
        engine.reset();
        EXPECT_TRUE(dongle.waitUntil([&] { return !dongle.passThrough(); }, 5s));
        const auto modes = dongle.modeFrames();
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(modes.back(), hci::kModeNormal);
    }

    bool waitFor(const std::function<bool(const Record&)>& pred) { return events.waitFor(pred); }

    // Lets the worker arm what it is about to arm, then moves the clock.
    void advance(std::chrono::milliseconds ms) {
        // The first wait matters because a timer armed after the jump would count from the new
        // time and not fall due. The second lets the worker handle what the expired timers posted.
        engine->waitIdle();
        clock.advance(ms);
        engine->waitIdle();
    }

    void load(const Bytes& image) { ASSERT_TRUE(engine->loadFirmware(writeFile("image", image))); }

    // True for success and for failure, so a wait on it ends either way and the checks that follow
    // tell which one it was.
    bool uploadEnded(const Record& r) { return r.uploadsDone > 0 || !r.uploadFailures.empty(); }
};

TEST_F(Engine, image_of_256_kib_reaches_the_device_byte_for_byte) {
    const Bytes image = randomImage(256 * 1024);
    load(image);
    engine->startEligibleScan();
    ASSERT_TRUE(waitFor([](const Record& r) { return !r.found.empty(); }));
    // The device has been found already, but the scan runs for its full time, so the clock must be
    // moved to end it.
    advance(10250ms);
    ASSERT_TRUE(waitFor([](const Record& r) { return r.scansFinished == 1; }));
    const Record scanned = events.snapshot();
    ASSERT_EQ(scanned.found.size(), 1u);
    EXPECT_EQ(scanned.found[0], otaDevice(device));
    EXPECT_TRUE(scanned.hasMessage("Start scan"));
    EXPECT_TRUE(scanned.hasMessage("Found device : mac 11 22 33 44 55 66 "));

    engine->startOta({otaDevice(device)});
    // The upload is done before the link is gone, so the wait also asks for the idle runner.
    // Reading back() is valid because a finished upload implies earlier state reports.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.uploadsDone == 1 && r.runnerStates.back() == OtaRunnerState::Idle; }));
    EXPECT_EQ(device.receivedImage(), image);
    EXPECT_EQ(device.startAddress(), 0x7000u);
    // The value written to the descriptor is 0x0002, low octet first, which enables indications.
    // The device's reboot indication depends on it.
    EXPECT_EQ(device.cccd(), (Bytes{0x02, 0x00}));
    EXPECT_TRUE(device.rebooted());

    const Record r = events.snapshot();
    EXPECT_TRUE(r.uploadFailures.empty());
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back().sent, image.size());
    EXPECT_EQ(r.progress.back().total, image.size());
    EXPECT_TRUE(r.hasMessage("firmware loaded: 262144 bytes"));
    EXPECT_TRUE(r.hasMessage("Connecting to device : mac 11 22 33 44 55 66 "));
    EXPECT_TRUE(r.hasMessage("The device is connected"));
    EXPECT_TRUE(r.hasMessage("Start firmware download"));
    EXPECT_TRUE(r.hasMessage("The firmware has been successfully loaded. The device will automatically disconnect."));
    // The log prints the address in the reverse octet order of the messages above.
    EXPECT_TRUE(r.hasLog("[MacAddr: ] 66 55 44 33 22 11 "));
    EXPECT_TRUE(r.hasLog("OTA handles found"));
    EXPECT_TRUE(r.hasLog("CTRL=0x000A DATA=0x000F REBOOT=0x000C CCCD=0x000D"));
    EXPECT_TRUE(r.hasLog("[HCI TX] 01 03 0C 00 "));
    EXPECT_EQ(r.runnerFailures, std::vector<std::string>{"GapDisconnected"});  // the device rebooted

    // The first frame from the host sets the mode and the second carries the HCI reset, so the
    // reset did not overtake the switch to pass-through.
    const auto frames = dongle.hostFrames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].command, 0x80);
    EXPECT_EQ(frames[1].command, 0x30);
    EXPECT_EQ(frames[1].payload, (Bytes{0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(dongle.commandsOutsidePassThrough(), 0u);
}

TEST_F(Engine, scan_ends_at_10250_ms_on_the_clock_without_a_terminate) {
    device.setAdvertising(false);
    engine->startEligibleScan();
    // The scan's time counts from this state. Moving the clock earlier would shift the limit and
    // make the 10249 ms check meaningless.
    ASSERT_TRUE(waitFor([](const Record& r) {
        return !r.runnerStates.empty() && r.runnerStates.back() == OtaRunnerState::Scanning;
    }));
    advance(10249ms);
    EXPECT_EQ(events.snapshot().scansFinished, 0);
    advance(1ms);
    ASSERT_TRUE(waitFor([](const Record& r) { return r.scansFinished == 1; }));
    EXPECT_TRUE(events.snapshot().hasMessage("Not founded any devices "));
    // The last command is still the one that started the discovery, which shows that the engine
    // sent nothing to end it.
    EXPECT_EQ(opcodeOf(dongle.hciCommands().back()), hci::op::StartGeneralDiscovery);
}

TEST_F(Engine, split_events_and_extended_reports_are_put_together) {
    // Six octets at a time cut events in the middle, so the receiver has to collect pieces until a
    // packet is whole.
    dongle.setFragmentSize(6);
    dongle.withController([](SimOtaController& c) { c.setExtendedReports(true); });
    engine->startEligibleScan();
    ASSERT_TRUE(waitFor([](const Record& r) { return !r.found.empty(); }));
    engine->stopEligibleScan();
    ASSERT_TRUE(waitFor([](const Record& r) { return r.scansFinished == 1; }));
    EXPECT_EQ(events.snapshot().found, std::vector<OtaDevice>{otaDevice(device)});
    // Unlike a scan that runs out, one stopped by request ends with a command to the controller.
    EXPECT_EQ(dongle.hciCommands().back(), (Bytes{0x01, 0x9D, 0xFC, 0x01, 0x02}));
}

TEST_F(Engine, chunk_without_a_buffer_is_sent_again_after_the_pool_event) {
    const Bytes image = randomImage(5000);
    load(image);
    // The third write finds the pool full, and the event that frees it follows. The comparison of
    // the whole image shows that the refused chunk was neither lost nor written twice.
    dongle.withController([](SimOtaController& c) { c.setTxPoolFullAt(3, true); });
    engine->startOta({otaDevice(device)});
    ASSERT_TRUE(waitFor([&](const Record& r) { return uploadEnded(r); }));
    EXPECT_EQ(events.snapshot().uploadsDone, 1);
    EXPECT_EQ(device.receivedImage(), image);
}

TEST_F(Engine, late_reboot_indication_within_its_wait_still_succeeds) {
    load(randomImage(1000));
    device.setRebootIndication(SimOtaDevice::RebootIndication::Withheld);
    engine->startOta({otaDevice(device)});
    // The time-out for the reboot starts in this state, so the clock may be moved from here on.
    ASSERT_TRUE(waitFor([](const Record& r) {
        return !r.uploadStates.empty() && r.uploadStates.back() == BleOtaUploader::WaitingForReboot;
    }));
    // One millisecond short of the 15000 ms at which the wait for the reboot fails.
    advance(14999ms);
    dongle.releaseRebootIndication(device);
    ASSERT_TRUE(waitFor([&](const Record& r) { return uploadEnded(r); }));
    EXPECT_EQ(events.snapshot().uploadsDone, 1);
}

// One fault each; every one ends in a reported failure.
struct Fault {
    const char* name;
    // Called after the image is loaded and before the run starts, so the fault is in place for the
    // first command.
    std::function<void(Engine&)> arrange;
    // Waits for the step the fault leaves hanging, when a time-out must end it.
    std::function<bool(const Record&)> stalled;
    // The time-out of the stalled step. It is not used when stalled is empty, because such a fault
    // is noticed without the clock.
    std::chrono::milliseconds advance;
    const char* uploadFailure;  // nullptr: none expected
    const char* runnerFailure;  // nullptr: none expected
};

bool uploadIn(const Record& r, uint32_t state) { return !r.uploadStates.empty() && r.uploadStates.back() == state; }
bool runnerIn(const Record& r, OtaRunnerState state) { return !r.runnerStates.empty() && r.runnerStates.back() == state; }

const std::vector<Fault>& faults() {
    // Function-local, so the table is built on first use and does not depend on the order in which
    // globals are initialised. Where a row stalls, its advance equals the limit of that step:
    // 15000 ms for the reboot and 2000 ms for the others.
    static const std::vector<Fault> all = {
        {"dropped connection mid-upload", [](Engine& t) { t.device.setDropAfterImageBytes(100000); }, nullptr, 0ms,
         "data write failed", "GapDisconnected"},
        {"no pool event after a full buffer",
         [](Engine& t) { t.dongle.withController([](SimOtaController& c) { c.setTxPoolFullAt(5, false); }); },
         [](const Record& r) { return uploadIn(r, BleOtaUploader::WaitingForBuffers); }, 2000ms, "timeout", nullptr},
        {"missing reboot indication",
         [](Engine& t) { t.device.setRebootIndication(SimOtaDevice::RebootIndication::Withheld); },
         [](const Record& r) { return uploadIn(r, BleOtaUploader::WaitingForReboot); }, 15000ms, "timeout", nullptr},
        {"indication from another handle",
         [](Engine& t) { t.device.setIndicationOverride(SimOtaDevice::kCtrlHandle, {0x01}); },
         [](const Record& r) { return uploadIn(r, BleOtaUploader::WaitingForReboot); }, 15000ms, "timeout", nullptr},
        {"no MTU exchange answer",
         [](Engine& t) { t.dongle.withController([](SimOtaController& c) { c.failCommand(hci::op::ExchangeMtu, 0x00); }); },
         [](const Record& r) { return uploadIn(r, BleOtaUploader::ExchangingMtu); }, 2000ms, "timeout", nullptr},
        {"error status on a data write",
         [](Engine& t) { t.dongle.withController([](SimOtaController& c) { c.failCommand(hci::op::WriteWithoutResponse, 0x41, 20); }); },
         nullptr, 0ms, "data write failed", nullptr},
        {"error status on the start write",
         [](Engine& t) { t.dongle.withController([](SimOtaController& c) { c.failCommand(hci::op::WriteWithoutResponse, 0x41, 1); }); },
         nullptr, 0ms, "start upload failed", nullptr},
        {"device never advertises", [](Engine& t) { t.device.setAdvertising(false); },
         [](const Record& r) { return runnerIn(r, OtaRunnerState::Connecting); }, 2000ms, nullptr, "timeout"},
        {"connection refused",
         [](Engine& t) { t.dongle.withController([](SimOtaController& c) { c.failCommand(hci::op::CreateConnection, 0x0C); }); },
         nullptr, 0ms, nullptr, "Connected failed"},
    };
    return all;
}

struct EngineFault : Engine, ::testing::WithParamInterface<Fault> {};

// Both texts report the end of a link, which follows a failure and is not a fault of its own.
bool isLetGo(const std::string& text) { return text == "GapDisconnected" || text == "Disconnect complete"; }

TEST_P(EngineFault, ends_in_a_reported_failure_and_lets_the_device_go) {
    const Fault& f = GetParam();
    // Longer than the 100000 octets after which one of the faults drops the connection, so the
    // drop falls inside the upload.
    load(randomImage(120000));
    f.arrange(*this);
    engine->startOta({otaDevice(device)});
    // The clock moves once the step is known to be waiting. Moved earlier, it would pass before
    // the time-out is armed and the test would hang.
    if (f.stalled) {
        ASSERT_TRUE(waitFor(f.stalled));
        advance(f.advance);
    }
    // Waits for the failures this row expects and for no others. The exact lists are compared
    // further down, after the link has ended.
    ASSERT_TRUE(waitFor([&](const Record& r) {
        return (!f.uploadFailure || !r.uploadFailures.empty()) && (!f.runnerFailure || !r.runnerFailures.empty());
    }));
    // However it failed, the device is disconnected and the runner is free
    // for the next one.
    ASSERT_TRUE(waitFor([](const Record& r) { return runnerIn(r, OtaRunnerState::Idle); }));
    engine->waitIdle();
    // Starts as true, so the check below fails unless the controller really reports the link as
    // gone.
    bool connected = true;
    dongle.withController([&](SimOtaController& c) { connected = c.connected(); });
    EXPECT_FALSE(connected);
    const Record r = events.snapshot();
    EXPECT_EQ(r.uploadFailures, f.uploadFailure ? std::vector<std::string>{f.uploadFailure} : std::vector<std::string>{});
    std::vector<std::string> failures;  // apart from the disconnection that follows
    // Reports of a closed link are left out unless the row expects that very text. The dropped
    // connection keeps "GapDisconnected", while the connect time-out is left with "timeout" alone.
    for (const std::string& t : r.runnerFailures)
        if (!isLetGo(t) || (f.runnerFailure && t == f.runnerFailure)) failures.push_back(t);
    EXPECT_EQ(failures, f.runnerFailure ? std::vector<std::string>{f.runnerFailure} : std::vector<std::string>{});
    EXPECT_EQ(r.uploadsDone, 0);
}

// A test name made of a case's name.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // Test names may hold letters, digits and underscores, so "no MTU exchange answer" becomes
    // "no_MTU_exchange_answer". Case names must still differ after this replacement.
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, EngineFault, ::testing::ValuesIn(faults()), caseName<Fault>);

TEST_F(Engine, next_device_starts_after_the_first_has_disconnected) {
    dongle.addDevice(&second);
    const Bytes image = randomImage(3000);
    load(image);
    engine->startOta({otaDevice(device), {{0x01, 0x02}, 0}, otaDevice(second)});  // the short address is skipped
    // Two uploads finish although three entries were queued, so the skipped one neither blocks the
    // queue nor counts as done.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.uploadsDone == 2 && r.runnerStates.back() == OtaRunnerState::Idle; }));
    EXPECT_EQ(device.receivedImage(), image);
    EXPECT_EQ(second.receivedImage(), image);

    // The second connection goes out only after the first device's reboot
    // (its confirm indication) ended the first connection.
    const auto commands = dongle.hciCommands();
    // Positions in the one sequence of commands, which makes "sent later" a comparison of indexes.
    std::vector<std::size_t> connects, confirms;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (opcodeOf(commands[i]) == hci::op::CreateConnection) connects.push_back(i);
        if (opcodeOf(commands[i]) == hci::op::ConfirmIndication) confirms.push_back(i);
    }
    ASSERT_EQ(connects.size(), 2u);
    ASSERT_EQ(confirms.size(), 2u);
    EXPECT_GT(connects[1], confirms[0]);
    EXPECT_EQ(commands[connects[1]][9], 0xA1);  // the second device's address
    const Record r = events.snapshot();
    EXPECT_EQ(r.runnerFailures, (std::vector<std::string>{"GapDisconnected", "GapDisconnected"}));
}

TEST_F(Engine, next_device_starts_after_the_first_dropped_mid_upload) {
    // The drop reaches the runner before the upload notices its failed write,
    // so the runner is idle already when the upload's failure is reported.
    dongle.addDevice(&second);
    const Bytes image = randomImage(5000);
    load(image);
    // The drop comes after 2000 of 5000 octets, so the first device is left with part of the
    // image.
    device.setDropAfterImageBytes(2000);
    engine->startOta({otaDevice(device), otaDevice(second)});
    // One finished upload is expected, the second device's. The first ends as a failure.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.uploadsDone == 1 && r.runnerStates.back() == OtaRunnerState::Idle; }));
    EXPECT_EQ(second.receivedImage(), image);
    EXPECT_LT(device.receivedImage().size(), image.size());
    const Record r = events.snapshot();
    EXPECT_EQ(r.uploadFailures, std::vector<std::string>{"data write failed"});
    // One report is for the drop and the other for the second device, which leaves when it reboots
    // after its update.
    EXPECT_EQ(r.runnerFailures, (std::vector<std::string>{"GapDisconnected", "GapDisconnected"}));
}

TEST_F(Engine, time_out_already_posted_when_its_step_ended_changes_nothing) {
    // The worker is held inside the packet that ends the descriptor discovery
    // while that step's time-out falls due: its check is posted, then the
    // runner reaches Ready and arms nothing. The posted check must not fail it.
    const Bytes complete{0x04, 0xFF, 0x05, 0x10, 0x0C, 0x01, 0x08, 0x00};
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
    int seen = 0;
    events.packetHook = [&](const Bytes& p) {
        // Three services: one procedure end for the services, three for the
        // characteristics, three for the descriptors; the seventh is the last.
        if (p != complete || ++seen != 7) return;
        // Blocks the thread that delivers the packet until the test releases it. The predicate
        // keeps a release that comes before the wait from being missed.
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    };
    const Bytes image = randomImage(500);
    load(image);
    engine->startOta({otaDevice(device)});
    {
        std::unique_lock lock(m);
        // The limit turns a packet count that never reaches seven into a failure instead of a
        // hang.
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return held; }));
    }
    // The clock is moved directly and not through advance(), whose waitIdle() could not return
    // while the worker is held.
    clock.advance(2000ms);  // returns once the expired shot has posted its check
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    // Once released, the worker finishes the step first and then meets the posted check, which
    // must find that its step is over.
    ASSERT_TRUE(waitFor([&](const Record& r) { return uploadEnded(r) && r.runnerStates.back() == OtaRunnerState::Idle; }));
    EXPECT_EQ(events.snapshot().uploadsDone, 1);
    EXPECT_EQ(device.receivedImage(), image);
    EXPECT_EQ(events.snapshot().runnerFailures, std::vector<std::string>{"GapDisconnected"});  // the reboot only
}

TEST_F(Engine, empty_device_list_starts_nothing) {
    engine->startOta({});
    ASSERT_TRUE(waitFor([](const Record& r) { return r.hasMessage("Not founded any devices "); }));
    engine->waitIdle();
    // The run ends before the first HCI command, so not even a reset is sent.
    EXPECT_TRUE(dongle.hciCommands().empty());
}

TEST_F(Engine, zero_length_image_fails_each_device_and_the_queue_ends) {
    dongle.addDevice(&second);
    // An empty file loads successfully. The failure is raised later, separately for each device
    // the runner has connected to.
    ASSERT_TRUE(engine->loadFirmware(writeFile("empty", {})));
    EXPECT_TRUE(events.snapshot().hasMessage("firmware loaded: 0 bytes"));
    engine->startOta({otaDevice(device), otaDevice(second)});
    ASSERT_TRUE(waitFor([](const Record& r) {
        int n = 0;
        // A comparison adds 0 or 1, so n counts this one text. The list also holds the reports of
        // closed links, which is why its size is not used.
        for (const std::string& t : r.runnerFailures) n += t == "not any firmware found";
        return n == 2 && runnerIn(r, OtaRunnerState::Idle);
    }));
    engine->waitIdle();
    const Record r = events.snapshot();
    EXPECT_TRUE(r.hasMessage("not any firmware found"));
    // The uploader never entered a state, so the empty image was turned away before an upload
    // began.
    EXPECT_TRUE(r.uploadStates.empty());
    bool connected = true;
    dongle.withController([&](SimOtaController& c) { connected = c.connected(); });
    EXPECT_FALSE(connected);  // neither device is kept
}

TEST_F(Engine, missing_file_is_reported) {
    EXPECT_FALSE(engine->loadFirmware(::testing::TempDir() + "ota_no_such_file.bin"));
    const Record r = events.snapshot();
    // The loading message comes before the attempt to open the file, so it appears on failure too.
    EXPECT_TRUE(r.hasMessage("Loading: " + ::testing::TempDir() + "ota_no_such_file.bin"));
    EXPECT_TRUE(r.hasMessage("could not find/open firmware file"));
}

TEST_F(Engine, device_without_the_update_service_fails_and_the_next_device_is_updated) {
    // The last argument leaves the update service out, so this device connects and is discovered
    // but offers no handles.
    SimOtaDevice plain{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, 0, false};
    dongle.addDevice(&plain);
    const Bytes image = randomImage(2000);
    load(image);
    engine->startOta({otaDevice(plain), otaDevice(device)});
    ASSERT_TRUE(waitFor([](const Record& r) { return r.uploadsDone == 1 && runnerIn(r, OtaRunnerState::Idle); }));
    const Record r = events.snapshot();
    EXPECT_TRUE(r.hasLog("OTA handles NOT found"));
    ASSERT_FALSE(r.runnerFailures.empty());
    // The first entry is compared because reports of closed links come after it.
    EXPECT_EQ(r.runnerFailures.front(), "ota service not found");
    EXPECT_EQ(device.receivedImage(), image);
}

TEST_F(Engine, new_run_while_the_last_device_is_still_being_let_go_starts_once_it_is_gone) {
    SimOtaDevice plain{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, 0, false};
    dongle.addDevice(&plain);
    dongle.addDevice(&second);
    const Bytes image = randomImage(800);
    load(image);
    engine->startOta({otaDevice(plain)});
    // At this point the failure has been reported but the link is still closing, and that is the
    // moment the second run has to hit.
    ASSERT_TRUE(waitFor([](const Record& r) { return !r.runnerFailures.empty(); }));
    // The terminate of the failed device is still on its way.
    dongle.setAnswerLatency(20ms);
    engine->startOta({otaDevice(second)});
    ASSERT_TRUE(waitFor([](const Record& r) { return r.uploadsDone == 1; }));
    EXPECT_EQ(second.receivedImage(), image);
}

TEST_F(Engine, failed_upload_of_a_device_that_stays_connected_lets_it_go_and_the_next_device_runs) {
    dongle.addDevice(&second);
    const Bytes image = randomImage(1500);
    load(image);
    // Applies to the first device alone. It takes the whole image and stays connected, so the
    // time-out has to end both the upload and the link.
    device.setRebootIndication(SimOtaDevice::RebootIndication::Withheld);
    engine->startOta({otaDevice(device), otaDevice(second)});
    ASSERT_TRUE(waitFor([](const Record& r) { return uploadIn(r, BleOtaUploader::WaitingForReboot); }));
    // The limit of the reboot wait. The runner then has to disconnect the device itself before it
    // can connect to the next.
    advance(15000ms);
    ASSERT_TRUE(waitFor([](const Record& r) { return r.uploadsDone == 1 && runnerIn(r, OtaRunnerState::Idle); }));
    EXPECT_EQ(events.snapshot().uploadFailures, std::vector<std::string>{"timeout"});
    EXPECT_EQ(second.receivedImage(), image);
    EXPECT_TRUE(second.rebooted());
}

TEST_F(Engine, device_that_cannot_be_reached_fails_and_the_next_device_runs) {
    dongle.addDevice(&second);
    const Bytes image = randomImage(1500);
    load(image);
    // A device that does not advertise cannot be connected to, so the runner stays in Connecting
    // until the 2000 ms limit.
    device.setAdvertising(false);
    engine->startOta({otaDevice(device), otaDevice(second)});
    ASSERT_TRUE(waitFor([](const Record& r) { return runnerIn(r, OtaRunnerState::Connecting); }));
    advance(2000ms);
    ASSERT_TRUE(waitFor([](const Record& r) { return r.uploadsDone == 1 && runnerIn(r, OtaRunnerState::Idle); }));
    EXPECT_EQ(events.snapshot().runnerFailures.front(), "timeout");
    EXPECT_EQ(second.receivedImage(), image);
}

TEST_F(Engine, stopping_a_run_ends_the_upload_and_lets_the_device_go) {
    dongle.addDevice(&second);
    // Slows each answer so that the upload is still under way when the stop arrives.
    dongle.setAnswerLatency(200us);
    load(randomImage(60000));
    engine->startOta({otaDevice(device), otaDevice(second)});
    // Five progress reports prove that data is flowing before the run is stopped.
    ASSERT_TRUE(waitFor([](const Record& r) { return r.progress.size() >= 5; }));
    engine->stopOta();
    ASSERT_TRUE(waitFor([](const Record& r) { return runnerIn(r, OtaRunnerState::Idle); }));
    engine->waitIdle();
    // Read after the runner is idle and the worker has nothing left to do, so the count no longer
    // changes.
    const std::size_t received = device.receivedImage().size();
    bool connected = true;
    dongle.withController([&](SimOtaController& c) { connected = c.connected(); });
    EXPECT_FALSE(connected);
    EXPECT_LT(received, 60000u);
    EXPECT_TRUE(second.receivedImage().empty());  // the rest of the queue is dropped
    // A stop on request is not reported as a failed upload.
    EXPECT_EQ(events.snapshot().uploadFailures, std::vector<std::string>{});
}

TEST_F(Engine, rejected_reset_is_reported) {
    dongle.withController([](SimOtaController& c) { c.failCommand(hci::op::Reset, 0x01); });
    // A scan begins with the reset as well, so the rejection shows up without any image or device
    // list.
    engine->startEligibleScan();
    ASSERT_TRUE(waitFor([](const Record& r) { return !r.runnerFailures.empty(); }));
    EXPECT_EQ(events.snapshot().runnerFailures, std::vector<std::string>{"reset failed"});
    EXPECT_TRUE(events.snapshot().hasMessage("Failed.The device will disconnect. reason: reset failed"));
}

TEST_F(Engine, destroying_the_engine_mid_upload_stops_its_threads) {
    // With half a millisecond per answer, 256 KiB take far longer than the five progress reports
    // awaited below.
    dongle.setAnswerLatency(500us);
    load(randomImage(256 * 1024));
    engine->startOta({otaDevice(device)});
    ASSERT_TRUE(waitFor([](const Record& r) { return r.progress.size() >= 5; }));
    // Destroys the engine while its worker is busy and the controller still owes answers. The call
    // has to end the threads and close the port without waiting for the upload.
    engine.reset();
    const Record r = events.snapshot();
    ASSERT_FALSE(r.portOpened.empty());
    // The last port report says closed, so the listener is told about it during destruction.
    EXPECT_FALSE(r.portOpened.back());
    EXPECT_EQ(r.uploadsDone, 0);
    EXPECT_LT(device.receivedImage().size(), 256u * 1024u);
    // TearDown checks that the dongle left pass-through mode.
}

TEST_F(Engine, mode_frame_sent_just_before_destruction_still_reaches_the_dongle) {
    engine->sendModeFrame(hci::kModeNormal);
    // Follows at once, so the queued frame has to be written out before the port closes.
    engine.reset();
    EXPECT_TRUE(dongle.waitUntil([&] { return !dongle.passThrough(); }, 5s));
    // The dongle is back in normal mode already, so the destructor must not add another frame of
    // its own.
    EXPECT_EQ(dongle.modeFrames(), (Bytes{hci::kModePassThrough, hci::kModeNormal}));  // sent once, not twice
}

// Every way the engine lets a device go ends its link with a terminate,
// whose Disconnection Complete the controller sends a connection interval
// after it accepted the command. The next device's connection waits for it to
// advertise until that event has been seen, so that a runner that took the
// acceptance for the end of the link meets the event on the new link.
struct EngineLetGo : Engine {
    SimOtaDevice plain{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, 0, false};  // no update service
    const Bytes image = randomImage(2000);

    void SetUp() override {
        Engine::SetUp();
        dongle.addDevice(&plain);
        dongle.addDevice(&second);
        // Silent from the start, so a connection to it stays pending until secondDeviceIsUpdated()
        // turns its advertising on.
        second.setAdvertising(false);
    }

    // Counts the commands with this opcode that the dongle has received so far, over the whole
    // test and for both devices.
    unsigned sent(uint16_t opcode) const {
        unsigned n = 0;
        for (const Bytes& c : dongle.hciCommands()) n += opcodeOf(c) == opcode;
        return n;
    }

    // Waits for the second connection and for the end of the first link, then
    // lets the second device be found; it must then be updated.
    void secondDeviceIsUpdated() {
        ASSERT_TRUE(dongle.waitUntil([&] { return sent(hci::op::CreateConnection) == 2; }));
        // Disconnection Complete with status 0, handle 0x0801 (low octet first) and reason 0x16,
        // connection ended by the local host. It therefore marks a link the engine closed itself.
        const Bytes firstLinkClosed{0x04, 0x05, 0x04, 0x00, 0x01, 0x08, 0x16};
        ASSERT_TRUE(waitFor([&](const Record& r) {
            return std::find(r.packets.begin(), r.packets.end(), firstLinkClosed) != r.packets.end();
        }));
        // The packet is recorded before its effect on the runner is certain, so the worker has to
        // finish before the state is read.
        engine->waitIdle();
        const Record before = events.snapshot();
        // In both states the connection to the second device is still pending. Any other state
        // means the old link's event was taken for the new one.
        ASSERT_TRUE(runnerIn(before, OtaRunnerState::ConnectSent) || runnerIn(before, OtaRunnerState::Connecting))
            << "the end of the first link ended the second connection: runner state "
            << static_cast<int>(before.runnerStates.back()) << ", last failure "
            << (before.runnerFailures.empty() ? "" : before.runnerFailures.back());
        dongle.setAdvertising(second, true);
        // Idle is checked together with the reboot, so that the runner's rest after the update is
        // meant and not an earlier one.
        ASSERT_TRUE(waitFor([&](const Record& r) { return second.rebooted() && runnerIn(r, OtaRunnerState::Idle); }));
        EXPECT_EQ(second.receivedImage(), image);
        bool connected = true;
        dongle.withController([&](SimOtaController& c) { connected = c.connected(); });
        EXPECT_FALSE(connected);
    }
};

struct LetGo {
    const char* name;
    // Lets the first device go and queues the second.
    std::function<void(EngineLetGo&)> run;
};

const std::vector<LetGo>& letGoPaths() {
    static const std::vector<LetGo> all = {
        {"no update service",
         [](EngineLetGo& t) {
             t.load(t.image);
             t.engine->startOta({otaDevice(t.plain), otaDevice(t.second)});
         }},
        {"empty image, then a new run",
         [](EngineLetGo& t) {
             // The device connects first and then fails because there is nothing to send, which
             // leaves a link to be closed.
             t.load({});
             t.engine->startOta({otaDevice(t.device)});
             ASSERT_TRUE(t.waitFor([](const Record& r) { return !r.runnerFailures.empty(); }));
             EXPECT_EQ(t.events.snapshot().runnerFailures.front(), "not any firmware found");
             // The real image is loaded before the second run is queued, since that run must
             // succeed.
             t.load(t.image);
             t.engine->startOta({otaDevice(t.second)});
         }},
        {"discovery error",
         [](EngineLetGo& t) {
             t.load(t.image);
             // The failure is limited to one command, so the second device's discovery goes
             // through.
             t.dongle.withController([](SimOtaController& c) { c.failCommand(hci::op::DiscoverCharacteristics, 0x0C, 0, 1); });
             t.engine->startOta({otaDevice(t.device), otaDevice(t.second)});
         }},
        {"failed upload while connected",
         [](EngineLetGo& t) {
             t.load(t.image);
             // One write is refused and the link stays up, so the runner has to close it. Later
             // writes, including the second device's, are accepted.
             t.dongle.withController([](SimOtaController& c) { c.failCommand(hci::op::WriteWithoutResponse, 0x41, 1, 1); });
             t.engine->startOta({otaDevice(t.device), otaDevice(t.second)});
         }},
        {"updated device that does not leave within 5 s",
         [](EngineLetGo& t) {
             t.load(t.image);
             // The update succeeds, but the device does not leave by itself as the others do. The
             // runner gives it 5000 ms: at 4999 no terminate has been sent, and the last
             // millisecond brings it.
             t.device.setKeepsLinkAfterReboot(true);
             t.engine->startOta({otaDevice(t.device), otaDevice(t.second)});
             ASSERT_TRUE(t.waitFor([](const Record& r) { return r.uploadsDone == 1; }));
             t.advance(4999ms);
             EXPECT_EQ(t.sent(hci::op::Terminate), 0u);
             t.advance(1ms);
         }},
        {"stop, then a new run",
         [](EngineLetGo& t) {
             t.load(t.image);
             t.device.setRebootIndication(SimOtaDevice::RebootIndication::Withheld);
             t.engine->startOta({otaDevice(t.device)});
             ASSERT_TRUE(t.waitFor([](const Record& r) { return uploadIn(r, BleOtaUploader::WaitingForReboot); }));
             // The stop and the new run follow each other without a wait, so the second run is
             // queued while the first link is still being closed.
             t.engine->stopOta();
             t.engine->startOta({otaDevice(t.second)});
         }},
    };
    return all;
}

// The test framework finds this overload through the type's namespace and prints the case name
// instead of raw bytes.
void PrintTo(const LetGo& path, std::ostream* os) { *os << path.name; }

struct EngineLetGoPath : EngineLetGo, ::testing::WithParamInterface<LetGo> {};

TEST_P(EngineLetGoPath, next_device_starts_once_the_link_is_gone_and_is_updated) {
    GetParam().run(*this);
    // An ASSERT inside a path's lambda returns from that lambda alone, so the test has to stop
    // here itself.
    if (HasFatalFailure()) return;
    secondDeviceIsUpdated();
    // The second device leaves when it reboots, so it needs no terminate. A higher count would
    // mean that the first was told twice.
    EXPECT_EQ(sent(hci::op::Terminate), 1u);  // the first device's
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineLetGoPath, ::testing::ValuesIn(letGoPaths()), caseName<LetGo>);

TEST_F(EngineLetGo, link_that_never_closes_is_given_up_after_the_terminate_retries_and_its_late_end_changes_nothing) {
    load(image);
    // The controller accepts a terminate but holds back the event that ends the link, so the
    // runner never sees it close.
    dongle.withController([](SimOtaController& c) { c.setWithholdDisconnections(true); });
    engine->startOta({otaDevice(plain), otaDevice(second)});
    // Each terminate is accepted, but the link does not close: each waits out
    // the step time-out, and after the last one the link is given up.
    for (unsigned attempt = 1; attempt <= OtaRunner::kMaxTerminateAttempts; ++attempt) {
        // The attempt number equals the count of terminates sent, so an extra or a missing retry
        // fails the wait or the checks below.
        ASSERT_TRUE(dongle.waitUntil([&] { return sent(hci::op::Terminate) == attempt; }));
        // Command Status with status 0 for opcode 0xFC93, low octet first: the terminate was
        // accepted, which is not yet the end of the link.
        const Bytes accepted{0x04, 0x0F, 0x04, 0x00, 0x01, 0x93, 0xFC};
        ASSERT_TRUE(waitFor([&](const Record& r) {
            return static_cast<unsigned>(std::count(r.packets.begin(), r.packets.end(), accepted)) == attempt;
        }));
        engine->waitIdle();
        // Acceptance alone must leave the runner in this state, and no second connection may go
        // out yet.
        ASSERT_TRUE(runnerIn(events.snapshot(), OtaRunnerState::Disconnecting)) << attempt;
        EXPECT_EQ(sent(hci::op::CreateConnection), 1u);
        // The step time-out is 2000 ms. At 1999 the count is unchanged, and the next millisecond
        // brings another terminate or, after the last attempt, gives the link up.
        advance(1999ms);
        EXPECT_EQ(sent(hci::op::Terminate), attempt);
        advance(1ms);
    }
    ASSERT_TRUE(dongle.waitUntil([&] { return sent(hci::op::CreateConnection) == 2; }));
    EXPECT_EQ(sent(hci::op::Terminate), OtaRunner::kMaxTerminateAttempts);
    // The old link's end, when it comes at last, is not the new link's.
    dongle.withController([](SimOtaController& c) { c.releaseDisconnections(); });
    secondDeviceIsUpdated();
}

// The dongle is pulled out in the middle of an upload: the run ends at once
// with the connection card's reason, without waiting out any time-out.
struct EngineUnplugged : Engine {
    void TearDown() override { engine.reset(); }  // the dongle can no longer be told anything
};

TEST_F(EngineUnplugged, lost_dongle_ends_the_run_with_the_reason_and_starts_nothing_more) {
    dongle.addDevice(&second);
    dongle.setAnswerLatency(200us);
    load(randomImage(60000));
    engine->startOta({otaDevice(device), otaDevice(second)});
    ASSERT_TRUE(waitFor([](const Record& r) { return r.progress.size() >= 5; }));
    dongle.unplug();
    // Losing the port is noticed in real time and not on the manual clock, hence a limit of its
    // own.
    ASSERT_TRUE(events.waitFor([](const Record& r) { return !r.dongleLost.empty(); }, 20s));
    engine->waitIdle();
    EXPECT_EQ(events.snapshot().dongleLost, std::vector<std::string>{"Dongle disconnected from " + dongle.slavePath()});
    // Nothing is left to time out.
    advance(20000ms);
    const Record r = events.snapshot();
    EXPECT_EQ(r.dongleLost.size(), 1u);
    // The loss is reported once, through dongleLost. The interrupted upload and connection must
    // not add failures of their own.
    EXPECT_EQ(r.uploadFailures, std::vector<std::string>{});
    EXPECT_EQ(r.runnerFailures, std::vector<std::string>{});
    EXPECT_EQ(r.uploadsDone, 0);
    EXPECT_TRUE(runnerIn(r, OtaRunnerState::Idle));
    EXPECT_TRUE(second.receivedImage().empty());
}

TEST(EngineStandalone, port_that_cannot_open_is_reported) {
    EngineListener events;
    OTAAppCore engine;
    engine.setSink(&events);
    EXPECT_FALSE(engine.openPort(99, 115200));  // /dev/ttyUSB98: not there
    // The failure reaches the caller as the return value and the listener as a single report.
    EXPECT_EQ(events.snapshot().portOpened, std::vector<bool>{false});
}

}  // namespace
