// The central runner driven directly: initialisation, scanning, connecting,
// discovery and its failures.
#include <gtest/gtest.h>

#include <functional>

#include "sim/SimBytes.h"
#include "support/OtaOutlets.h"

using namespace ota_test;
using sim::Bytes;
using sim::fromHex;

namespace {

// A legacy advertising report list with one report.
Bytes advert(const Bytes& address, uint8_t type, const Bytes& ad) {
    // The layout is that of an HCI LE advertising report: report count, event type, address type,
    // six address bytes, data length, data, then one signal strength byte (0xC4 is -60 as a signed
    // byte). A test that changes d[0] therefore changes the number of reports the list claims to
    // hold.
    Bytes d{0x01, 0x00, type};
    d.insert(d.end(), address.begin(), address.end());
    d.push_back(static_cast<uint8_t>(ad.size()));
    d.insert(d.end(), ad.begin(), ad.end());
    d.push_back(0xC4);
    return d;
}

const Bytes kAddress = fromHex("11 22 33 44 55 66");
constexpr uint16_t kHandle = 0x0801;  // of the link connectTo() makes

// Kept apart from the gtest fixture so that a test can build a fresh outlet and runner for each
// case of a table. The outlet must be declared before the runner, which takes its address when it
// is constructed.
struct RunnerRig {
    RunnerOutlet out;
    OtaRunner runner{&out};

    // Through the initialisation into Scanning.
    void scan() {
        // start() puts out only the first command. Each accepted result then makes the runner send
        // the next one, so the results have to come in exactly this order. An ASSERT that fails in
        // here leaves only this helper, not the test that called it.
        runner.start();
        for (uint16_t op : {hci::op::Reset, hci::op::GattInit, hci::op::GapInit, hci::op::SetTxPower,
                            hci::op::StartGeneralDiscovery})
            runner.onHciEvent(result(op));
        ASSERT_EQ(runner.currentState(), OtaRunnerState::Scanning);
    }

    // Takes the runner from a free state to a link with kHandle, leaving it with the service
    // discovery command just sent and not yet answered.
    void connectTo(const Bytes& address) {
        runner.connect({address, 0});
        runner.onHciEvent(result(hci::op::CreateConnection));
        // Status 00, handle 01 08 (0x0801, low byte first), role and peer address type. With the
        // six address bytes and the seven bytes of link parameters below, the report has 5 + 6 + 7
        // = 18 bytes, the size the runner insists on.
        Bytes d = fromHex("00 01 08 00 00");
        d.insert(d.end(), address.begin(), address.end());
        d.insert(d.end(), {0x40, 0x00, 0x00, 0x00, 0x5E, 0x01, 0x00});
        runner.onHciEvent(event(HciEventKind::ConnectionComplete, d));
        ASSERT_EQ(runner.currentState(), OtaRunnerState::DiscoveringServices);
    }

    // GATT responses carry the connection handle in front of their payload, so 01 08 is put before
    // the bytes given. The hex argument then begins with the response's own first field.
    HciEvent response(HciEventKind kind, const std::string& hex) { return event(kind, fromHex("01 08 " + hex)); }
};

struct Runner : RunnerRig, ::testing::Test {};

TEST_F(Runner, initialisation_sends_each_command_with_its_bytes_and_scans_for_10250_ms) {
    scan();
    // Each command is the packet type 01, the opcode with its low byte first, the parameter length
    // and the parameters. The first one is thus opcode 0x0C03 with no parameters, and the last one
    // 0xFC97 with six.
    const std::vector<Bytes> expected = {
        fromHex("01 03 0C 00"),
        fromHex("01 01 FD 00"),
        fromHex("01 8A FC 03 07 00 0B"),
        fromHex("01 0F FC 02 01 1F"),
        fromHex("01 97 FC 06 D0 07 D0 07 00 01"),
    };
    EXPECT_EQ(out.sent, expected);
    ASSERT_FALSE(out.armed.empty());
    // Once the discovery command is accepted, the last time-out armed is no longer a step limit
    // but the length of the scan itself. The ones before it are the 2000 ms limits of the command
    // steps.
    EXPECT_EQ(out.armed.back().second, 10250u);
    for (std::size_t i = 0; i + 1 < out.armed.size(); ++i) EXPECT_EQ(out.armed[i].second, 2000u);

    runner.onTimeout(out.armed.back().first - 1);  // stale: nothing
    EXPECT_EQ(out.scanFinished, 0);
    // The current id ends the scan as a normal finish: one report to the listener, the runner idle
    // and no failure text.
    runner.onTimeout(out.armed.back().first);
    EXPECT_EQ(out.scanFinished, 1);
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
    EXPECT_EQ(out.sent.size(), expected.size());  // no terminate, no disconnect
    EXPECT_TRUE(out.failures.empty());
}

TEST_F(Runner, each_failing_initialisation_step_has_its_text) {
    const std::pair<uint16_t, const char*> steps[] = {
        {hci::op::Reset, "reset failed"},
        {hci::op::GattInit, "gatt init failed"},
        {hci::op::GapInit, "gap init failed"},
        {hci::op::SetTxPower, "set tx power failed"},
        {hci::op::StartGeneralDiscovery, "Start Scan failed"},
    };
    // The steps before the failing one are accepted, then that one gets status 0x12. For failing =
    // 2, Reset and GattInit succeed and GapInit is refused, which must give "gap init failed". The
    // runner is new in each round because a failed one would not begin at the first step.
    for (std::size_t failing = 0; failing < std::size(steps); ++failing) {
        RunnerOutlet o;
        OtaRunner r(&o);
        r.start();
        r.onHciEvent(result(0x1234));  // another command's result changes nothing
        for (std::size_t i = 0; i < failing; ++i) r.onHciEvent(result(steps[i].first));
        r.onHciEvent(result(steps[failing].first, 0x12));
        // Comparing the whole vector also proves that the failure is reported once. With no link
        // to close, the runner stops in Failed rather than in Disconnecting.
        ASSERT_EQ(o.failures, std::vector<std::string>{steps[failing].second});
        EXPECT_EQ(r.currentState(), OtaRunnerState::Failed);
    }
}

TEST_F(Runner, step_time_out_fails_with_timeout) {
    runner.start();
    // Nothing has answered the reset, so the newest id belongs to that first step.
    runner.onTimeout(out.armed.back().first);
    EXPECT_EQ(out.failures, std::vector<std::string>{"timeout"});
}

TEST_F(Runner, eligible_devices_are_reported_once_per_scan) {
    scan();
    // Two structures: 02 01 06 holds the flags, and 04 FF 01 86 00 is manufacturer data whose
    // length 4 counts the type byte FF and three data bytes. The search has to step over the first
    // to reach the second.
    const Bytes marker = fromHex("02 01 06 04 FF 01 86 00");
    runner.onHciEvent(event(HciEventKind::AdvertisingReport, advert(kAddress, 0, marker)));
    runner.onHciEvent(event(HciEventKind::AdvertisingReport, advert(kAddress, 0, marker)));
    runner.onHciEvent(event(HciEventKind::AdvertisingReport, advert(kAddress, 1, marker)));  // another type
    // Three reports give two devices, since a device is identified by its address together with
    // its address type. The second report repeats the first and is dropped.
    ASSERT_EQ(out.found.size(), 2u);
    EXPECT_EQ(out.found[0], (OtaDevice{kAddress, 0}));
    EXPECT_EQ(out.found[1], (OtaDevice{kAddress, 1}));
    // start() is called here while the runner is still scanning, and the initialisation runs again
    // from the reset. The outlet keeps its earlier entries, so the same device reported again
    // brings the count from 2 to 3.
    scan();  // a new scan forgets them
    runner.onHciEvent(event(HciEventKind::AdvertisingReport, advert(kAddress, 0, marker)));
    EXPECT_EQ(out.found.size(), 3u);
}

TEST(OtaEligibility, marker_rules) {
    // An advertisement is eligible when its first manufacturer structure starts with 01 86 and has
    // at least one byte after them. In the cut case, the length 09 promises more than is there,
    // but 01 86 AA remains and is enough; 04 FF has no data left to compare.
    const std::pair<const char*, bool> cases[] = {
        {"04 FF 01 86 00", true},
        {"03 FF 01 86", false},                  // exactly 01 86
        {"04 FF 01 87 00", false},
        {"02 01 06 00 04 FF 01 86 05", true},    // a zero length moves on one byte
        {"04 FF 02 86 00 04 FF 01 86 00", false},  // only the first manufacturer structure counts
        {"09 FF 01 86 AA", true},                // cut at the end of the data
        {"04 FF", false},
        {"", false},
    };
    for (const auto& [hex, eligible] : cases) EXPECT_EQ(isOtaEligibleAdvertisement(fromHex(hex)), eligible) << hex;
    Bytes longAd = fromHex("04 FF 01 86 00");
    // The marker at the front would be accepted by itself, so the length of 32 is the sole reason
    // for the refusal.
    longAd.resize(32, 0x00);
    EXPECT_FALSE(isOtaEligibleAdvertisement(longAd));  // over 31 bytes
}

TEST(OtaEligibility, report_lists_must_hold_all_their_reports) {
    std::vector<OtaAdvert> out;
    Bytes two = advert(kAddress, 0, fromHex("04 FF 01 86 00"));
    // The count now promises two reports while the bytes hold one. The list is refused as a whole
    // instead of yielding the report that could be read. A list that counts no reports is refused
    // as well.
    two[0] = 2;
    EXPECT_FALSE(parseAdvertisingReports(two, false, out));
    EXPECT_FALSE(parseAdvertisingReports({0x00}, false, out));

    // An extended report has a two-byte event type, so its address starts one byte later than in
    // the legacy form. After the address come 14 bytes (PHYs, set id, powers, periodic interval,
    // direct address) and only then the data length. A parser using the legacy offsets would read
    // the wrong fields.
    Bytes extended = fromHex("01 13 00 01");
    extended.insert(extended.end(), kAddress.begin(), kAddress.end());
    extended.insert(extended.end(), {0x01, 0x00, 0xFF, 0x7F, 0xC4, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0});
    const Bytes ad = fromHex("04 FF 01 86 00");
    extended.push_back(static_cast<uint8_t>(ad.size()));
    extended.insert(extended.end(), ad.begin(), ad.end());
    ASSERT_TRUE(parseAdvertisingReports(extended, true, out));
    // The same vector went through the two refused lists above, so a size of 1 also shows that
    // nothing of them remains in it.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].device, (OtaDevice{kAddress, 1}));
    EXPECT_EQ(out[0].data, ad);
}

TEST_F(Runner, stop_scan_terminates_the_procedure) {
    scan();
    runner.stopScan();
    EXPECT_EQ(out.sent.back(), fromHex("01 9D FC 01 02"));
    runner.onHciEvent(result(hci::op::TerminateGapProcedure));
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
    // A scan that is stopped reports its finish just as one that ran its full time does, so a
    // listener needs to handle only one kind of end.
    EXPECT_EQ(out.scanFinished, 1);
}

TEST_F(Runner, create_connection_has_24_parameter_bytes) {
    runner.connect({kAddress, 1});
    // The length byte 0x18 is the 24 of the test's name. The 01 before the address is the address
    // type handed to connect(), and the address bytes go out in the order they are stored, without
    // being reversed.
    EXPECT_EQ(out.sent.back(), fromHex("01 9C FC 18 D0 07 D0 07 01 11 22 33 44 55 66 00 40 00 40 00 00 00 5E 01 16 00 16 00"));
    runner.onHciEvent(result(hci::op::CreateConnection, 0x0C));
    EXPECT_EQ(out.failures, std::vector<std::string>{"Connected failed"});
}

TEST_F(Runner, connection_report_of_the_wrong_size_fails) {
    runner.connect({kAddress, 0});
    runner.onHciEvent(result(hci::op::CreateConnection));
    // One byte short of the 18 that connectTo() builds. The bytes are zero, so the status reads as
    // success and the size alone causes the failure.
    runner.onHciEvent(event(HciEventKind::ConnectionComplete, Bytes(17, 0)));
    EXPECT_EQ(out.failures, std::vector<std::string>{"connect report parse failed"});
}

TEST_F(Runner, discovery_builds_the_database_and_finds_the_ota_handles) {
    connectTo(kAddress);
    EXPECT_EQ(out.sent.back(), fromHex("01 12 FD 02 01 08"));
    runner.onHciEvent(result(hci::op::DiscoverPrimaryServices));
    // Entry length 6 and list length 6, so there is one entry: handles 0x0001 to 0x0007 with the
    // 16-bit UUID 0x1800. The next response has entries of 0x14 = 20 bytes, two handles and a
    // 128-bit UUID, for the range 0x0008 to 0x000F.
    runner.onHciEvent(response(HciEventKind::ReadByGroupTypeResponse, "06 06 01 00 07 00 00 18"));
    runner.onHciEvent(response(HciEventKind::ReadByGroupTypeResponse,
                               "14 14 08 00 0F 00 19 ED 82 AE ED 21 4C 9D 41 45 22 8E 20 FE 00 00"));
    runner.onHciEvent(response(HciEventKind::GattErrorResponse, "10 10 00 0A"));  // attribute not found: the end
    // The error response only marks the end of the list. It is the procedure complete event that
    // moves the runner on to the characteristics.
    runner.onHciEvent(event(HciEventKind::GattProcedureComplete, fromHex("01 08 00")));
    ASSERT_EQ(runner.currentState(), OtaRunnerState::DiscoveringCharacteristics);
    // Characteristics are asked for one service at a time, using the handle range found for it;
    // here 01 00 07 00 is 0x0001 to 0x0007.
    EXPECT_EQ(out.sent.back(), fromHex("01 15 FD 06 01 08 01 00 07 00"));

    // An entry of 7 bytes: declaration handle 0x0002, properties 02, value handle 0x0003 and UUID
    // 0x2A00. With a 128-bit UUID an entry grows to 0x15 = 21 bytes, so the list of 0x2A = 42
    // bytes further down holds two of them.
    runner.onHciEvent(response(HciEventKind::ReadByTypeResponse, "07 07 02 00 02 03 00 00 2A"));
    runner.onHciEvent(event(HciEventKind::GattProcedureComplete));
    EXPECT_EQ(out.sent.back(), fromHex("01 15 FD 06 01 08 08 00 0F 00"));
    const std::string ota = "19 ED 82 AE ED 21 4C 9D 41 45 22 8E ";
    runner.onHciEvent(response(HciEventKind::ReadByTypeResponse, "15 2A 09 00 04 0A 00 " + ota + "22 FE 00 00 " +
                                                                     "0B 00 20 0C 00 " + ota + "23 FE 00 00"));
    runner.onHciEvent(response(HciEventKind::ReadByTypeResponse, "15 15 0E 00 04 0F 00 " + ota + "24 FE 00 00"));
    runner.onHciEvent(event(HciEventKind::GattProcedureComplete));
    ASSERT_EQ(runner.currentState(), OtaRunnerState::DiscoveringDescriptors);
    EXPECT_EQ(out.sent.back(), fromHex("01 17 FD 06 01 08 01 00 07 00"));
    // The first service completes without any descriptor found, which is no error. The runner goes
    // on to the second service.
    runner.onHciEvent(event(HciEventKind::GattProcedureComplete));
    // Format 01 means pairs of a handle and a 16-bit UUID, 4 bytes each, so 0x0C bytes are three
    // pairs. Of these only 0x000D with 0x2902 is a descriptor; 0x2800 and 0x2803 declare a service
    // and a characteristic. Format 02 in the next response pairs a handle with a 128-bit UUID.
    runner.onHciEvent(response(HciEventKind::FindInformationResponse, "01 0C 08 00 00 28 0D 00 02 29 0B 00 03 28"));
    runner.onHciEvent(response(HciEventKind::FindInformationResponse, "02 12 0C 00 " + ota + "23 FE 00 00"));
    runner.onHciEvent(event(HciEventKind::GattProcedureComplete));
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Ready);
    EXPECT_EQ(out.connected, 1);
    EXPECT_TRUE(out.failures.empty());

    OtaHandles h;
    // The handles wanted are those of the values, not of the declarations: control was declared at
    // 0x0009 but is written at 0x000A. The CCCD is the 0x2902 descriptor that belongs to the
    // reboot characteristic.
    ASSERT_TRUE(findOtaHandles(runner.database(), h));
    EXPECT_EQ(h.ctrl, 0x000A);
    EXPECT_EQ(h.reboot, 0x000C);
    EXPECT_EQ(h.cccd, 0x000D);
    EXPECT_EQ(h.data, 0x000F);
    // Handle 0x000D lies after the reboot value 0x000C and before the next declaration 0x000E,
    // which is how it comes to belong to this characteristic.
    const auto& reboot = runner.database()[1].characteristics[1];
    ASSERT_EQ(reboot.descriptors.size(), 1u);  // the declarations and values found on the way are no descriptors
}

TEST_F(Runner, discovery_failures_have_their_texts) {
    struct Case {
        const char* name;
        std::function<void(RunnerRig&)> run;
        const char* failure;
    };
    // Each case acts on a runner whose service discovery command has just gone out. The error case
    // uses code 05, since 0A would be the normal end of the list. The bad list claims 7 bytes of
    // 6-byte entries, which cannot divide evenly.
    const std::vector<Case> cases = {
        {"start refused", [](RunnerRig& t) { t.runner.onHciEvent(result(hci::op::DiscoverPrimaryServices, 0x0C)); },
         "service discovery start failed"},
        {"other error", [](RunnerRig& t) { t.runner.onHciEvent(t.response(HciEventKind::GattErrorResponse, "10 01 00 05")); },
         "service discovery error"},
        {"bad list", [](RunnerRig& t) { t.runner.onHciEvent(t.response(HciEventKind::ReadByGroupTypeResponse, "06 07 01 00 07 00 00 18 00")); },
         "service parse failed"},
        {"no services", [](RunnerRig& t) { t.runner.onHciEvent(event(HciEventKind::GattProcedureComplete)); }, "no services found"},
    };
    for (const Case& c : cases) {
        RunnerRig t;
        t.connectTo(kAddress);
        c.run(t);
        EXPECT_EQ(t.out.failures, std::vector<std::string>{c.failure}) << c.name;
        // Connected: the failure sends the terminate command.
        EXPECT_EQ(t.out.sent.back(), fromHex("01 93 FC 03 01 08 13")) << c.name;
        // While there is a link, a failure does not end in Failed: the link has to be closed
        // first.
        EXPECT_EQ(t.runner.currentState(), OtaRunnerState::Disconnecting) << c.name;
    }
}

TEST_F(Runner, accepted_terminate_waits_for_the_end_of_its_link) {
    connectTo(kAddress);
    // The failure comes from outside the runner's own steps here, and it takes the same way as an
    // internal one: it is reported and the terminate command is sent.
    runner.fail("timeout");
    runner.onHciEvent(result(hci::op::Terminate));  // accepted: the link is still there
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Disconnecting);
    EXPECT_TRUE(runner.linkInfo().connected);
    runner.onHciEvent(disconnected(kHandle + 1));  // another link's
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Disconnecting);
    runner.onHciEvent(disconnected(kHandle, 0x16));
    // The end of a link that the runner was closing itself is reported with its own text, after
    // the failure that caused it.
    EXPECT_EQ(out.failures, (std::vector<std::string>{"timeout", "Disconnect complete"}));
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
    EXPECT_FALSE(runner.linkInfo().valid);
}

TEST_F(Runner, rejected_terminates_are_retried_a_few_times_only) {
    connectTo(kAddress);
    runner.fail("timeout");
    // More refusals than the runner has attempts. Those that come after it has given up must not
    // make it send again, which the exact count below checks.
    for (int i = 0; i < 10; ++i) runner.onHciEvent(result(hci::op::Terminate, 0x0C));
    std::size_t terminates = 0;
    // Bytes 1 and 2 are the opcode with its low byte first, so this counts the commands with
    // opcode 0xFC93. The comparison adds 1 or 0.
    for (const Bytes& c : out.sent) terminates += c[1] == 0x93 && c[2] == 0xFC;
    EXPECT_EQ(terminates, OtaRunner::kMaxTerminateAttempts);
    // The link is given up, so that the next device can be tried.
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
    EXPECT_FALSE(runner.linkInfo().connected);
    // The disconnection, when it comes at last, changes nothing more.
    const std::size_t reported = out.failures.size();
    runner.onHciEvent(disconnected(kHandle, 0x16));
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
    EXPECT_EQ(out.failures.size(), reported);
}

TEST_F(Runner, wait_for_a_link_that_does_not_close_is_bounded) {
    // Unanswered, or accepted with no end of the link: each terminate waits
    // the step time-out, and after the last one the link is given up.
    for (const bool accepted : {false, true}) {
        RunnerRig t;
        t.connectTo(kAddress);
        t.runner.fail("timeout");
        for (unsigned i = 0; i < OtaRunner::kMaxTerminateAttempts; ++i) {
            ASSERT_EQ(t.runner.currentState(), OtaRunnerState::Disconnecting);
            ASSERT_EQ(t.out.lastOpcode(), hci::op::Terminate);
            ASSERT_EQ(t.out.armed.back().second, 2000u);
            if (accepted) t.runner.onHciEvent(result(hci::op::Terminate));
            // The id is read after the optional result, so the wait that runs out is the newest
            // one in both variants. Every expiry but the last leads to another terminate, which
            // the assertions at the top of the loop check in the next round.
            t.runner.onTimeout(t.out.armed.back().first);
        }
        EXPECT_EQ(t.runner.currentState(), OtaRunnerState::Idle) << accepted;
        EXPECT_FALSE(t.runner.linkInfo().connected);

        // The end of the link given up, when it comes after all, is not the next link's.
        t.runner.connect({kAddress, 0});
        const std::size_t reported = t.out.failures.size();
        t.runner.onHciEvent(disconnected(kHandle, 0x16));
        // A late end carries the old handle while the runner has no new link yet. Taking it as the
        // loss of the new connection would break off the attempt for the next device.
        EXPECT_EQ(t.runner.currentState(), OtaRunnerState::ConnectSent) << accepted;
        EXPECT_EQ(t.out.failures.size(), reported);
    }
}

TEST_F(Runner, release_lets_a_device_leave_by_itself_or_terminates_it) {
    // Without a link: straight back to idle.
    runner.fail("Connected failed");
    ASSERT_EQ(runner.currentState(), OtaRunnerState::Failed);
    // A failed runner without a link counts as free even before release() has brought it back to
    // idle.
    EXPECT_TRUE(runner.isFree());
    runner.release(0);
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);

    // A device that leaves within the grace: no terminate.
    connectTo(kAddress);
    // Compared after the disconnection, to prove that no command at all was sent during the grace.
    const std::size_t sentBefore = out.sent.size();
    runner.release(5000);
    EXPECT_EQ(out.armed.back().second, 5000u);
    runner.onHciEvent(disconnected(kHandle, 0x13));
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
    EXPECT_EQ(out.sent.size(), sentBefore);

    // One that stays: terminated once the grace is over.
    connectTo(kAddress);
    runner.release(5000);
    // The grace uses the same time-out mechanism as the steps, but its expiry is no failure: it
    // starts the usual terminate sequence.
    runner.onTimeout(out.armed.back().first);
    EXPECT_EQ(out.lastOpcode(), hci::op::Terminate);
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Disconnecting);
    runner.onHciEvent(result(hci::op::Terminate));
    runner.onHciEvent(disconnected(kHandle, 0x16));
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
}

TEST_F(Runner, only_the_end_of_the_current_link_ends_it) {
    // The end of a link the runner does not hold (one let go or given up
    // before) changes nothing: not an idle runner, a scan's start or a new
    // connection.
    struct Case {
        const char* name;
        std::function<void(RunnerRig&)> arrange;
        uint16_t handle;
        OtaRunnerState state;
    };
    // The first three runners hold no link, so even the usual handle is foreign to them. The
    // fourth holds kHandle and gets the end of kHandle + 1. In each case neither the state nor the
    // failure list may change.
    const std::vector<Case> stray = {
        {"idle", [](RunnerRig&) {}, kHandle, OtaRunnerState::Idle},
        {"scan starting", [](RunnerRig& t) { t.runner.start(); }, kHandle, OtaRunnerState::ResetSent},
        {"connection requested", [](RunnerRig& t) { t.runner.connect({kAddress, 0}); }, kHandle, OtaRunnerState::ConnectSent},
        {"another link's", [](RunnerRig& t) { t.connectTo(kAddress); }, kHandle + 1, OtaRunnerState::DiscoveringServices},
    };
    for (const Case& c : stray) {
        RunnerRig t;
        c.arrange(t);
        t.runner.onHciEvent(disconnected(c.handle));
        EXPECT_EQ(t.runner.currentState(), c.state) << c.name;
        EXPECT_TRUE(t.out.failures.empty()) << c.name;
    }
    // The current link's end, in any state, is the device's loss.
    connectTo(kAddress);
    runner.onHciEvent(disconnected(kHandle, 0x08));
    // The text differs from the "Disconnect complete" of a link the runner was closing, so the two
    // kinds of end can be told apart.
    EXPECT_EQ(out.failures, std::vector<std::string>{"GapDisconnected"});
    EXPECT_EQ(runner.currentState(), OtaRunnerState::Idle);
    EXPECT_FALSE(runner.linkInfo().connected);
}

TEST(OtaHandlesSearch, short_uuids_never_match_and_missing_ones_fail) {
    GattService s;
    // 22 FE are also the bytes that tell the 128-bit control UUID from its neighbours (it ends in
    // 22 FE 00 00). Comparing just a part of the UUID would wrongly match this 16-bit one.
    s.characteristics.push_back({0x02, 0x04, 0x03, {0x22, 0xFE}, {}});
    OtaHandles h;
    EXPECT_FALSE(findOtaHandles({s}, h));
    EXPECT_EQ(h.ctrl, 0);
    s.characteristics.push_back({0x04, 0x04, 0x05, kOtaCtrlUuid, {}});
    s.characteristics.push_back({0x06, 0x04, 0x07, kOtaDataUuid, {}});
    s.characteristics.push_back({0x08, 0x20, 0x09, kOtaRebootUuid, {}});  // no CCCD
    // The search fails for want of the CCCD, yet the handles it did find are filled in. A caller
    // must therefore go by the return value and not by a handle that is not zero.
    EXPECT_FALSE(findOtaHandles({s}, h));
    EXPECT_EQ(h.ctrl, 0x05);
    EXPECT_EQ(h.data, 0x07);
    EXPECT_EQ(h.cccd, 0);
}

}  // namespace
