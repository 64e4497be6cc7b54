/*
 * Drives a ProvController through provisioning runs and checks the commands it sends, the events
 * it raises, its log lines and the nodes left in the project database. The base fixture builds the
 * configuration, database, timers and controller in that order, and replaces the clock, the host
 * thread and the radio with objects the test steps by hand. A test starts a run, feeds in dongle
 * answers or pumps PDUs to a simulated device, then advances the clock to reach retries and
 * delays. Work the controller posts waits in the host queue until it is drained, so a missing
 * drain shows up as missing commands or events. The second fixture reuses all of this with the
 * mode flag switched to Bluetooth LE.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bearers/DongleUnprovScanner.h"
#include "mesh/MeshCrypto.h"
#include "mesh/TimerManager.h"
#include "mesh/Transport.h"
#include "access/support/CoutLines.h"
#include "mesh/support/TempFolder.h"
#include "platform/ExecutableDir.h"
#include "provisioning/ProvController.h"
#include "storage/DatabaseConfig.h"
#include "storage/ProjectDatabase.h"
#include "support/ControllerHarness.h"
#include "sim/SimProvisioning.h"

using namespace std::chrono_literals;
using Pdu = std::vector<uint8_t>;

namespace {

using Bytes = std::vector<uint8_t>;

// Member-wise equality lets a test compare a whole recorded command list with one EXPECT_EQ, so
// order, command and payload are checked together.
struct Command {
    uint8_t command;
    Bytes payload;
    bool operator==(const Command&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Command. The casts to int make the bytes print as numbers, not as characters.
void PrintTo(const Command& c, std::ostream* os) {
    *os << std::hex << int(c.command) << ":";
    for (uint8_t b : c.payload) *os << " " << int(b);
}

const Key128 kNetKey = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18, 0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};

// The number goes into the UUID twice, into the first MAC byte and into the index, so two devices
// with different numbers differ in all three. Logs show the MAC from its last byte to its first:
// number 5 appears as 66:55:44:33:22:05.
FoundDevice deviceNumber(uint8_t n) {
    FoundDevice d;
    d.uuid = {0xDD, 0xDD, n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n};
    d.mac = {n, 0x22, 0x33, 0x44, 0x55, 0x66};
    d.index = n;
    return d;
}

// Builds the 14-byte payload that reports a device's capabilities on a link. The byte at offset 3
// is the element count, which decides how many consecutive addresses the controller has to
// allocate.
Bytes capsAnswer(uint8_t link, uint8_t elements) {
    return {0x00, link, 0x00, elements, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Builds the payload that ends a successful run. The address goes low byte first, so 0x0002
// becomes 02 00.
Bytes doneAnswer(uint8_t link, uint16_t unicast, uint8_t elements, uint8_t keyByte) {
    Bytes p = {0x00, link, 0x00, static_cast<uint8_t>(unicast), static_cast<uint8_t>(unicast >> 8), elements};
    // Six bytes are in place, so growing to 22 appends 16 copies of keyByte, which form the device
    // key.
    p.resize(22, keyByte);
    return p;
}

// The controller on a manual clock with a JSON-file model, a dongle command
// recorder, a host queue that the test drains and fakes for Bluetooth LE.
struct ControllerTest : ::testing::Test {
    testsupport::TempFolder folder;
    // Declared before transport, whose initializer takes its address, so that the clock is
    // constructed first and destroyed last.
    ManualClock clock;
    Transport transport{Transport::Options{nullptr, nullptr, &clock}};
    std::unique_ptr<ProjectDatabase> db;
    std::string statePath;
    // Numbers the state files. A test that opens a second database gets state2.json and does not
    // load what the first one saved in state1.json.
    int databases = 0;
    provtest::HostQueue host;
    CoutLines out;

    std::vector<Command> commands;
    std::vector<UiEvent> events;
    bool gatt = false;
    // The controller owns the bearer; this is a view of the one built last. It is null until the
    // factory has run and must not be used once the controller has dropped the object. The same
    // holds for gattScanner.
    provtest::FakePbBearer* bearer = nullptr;
    provtest::FakeScanner* gattScanner = nullptr;
    // Waits the controller asked for. They are noted and return at once, and the manual clock does
    // not move for them.
    std::vector<std::chrono::milliseconds> sleeps;
    int ownershipChecks = 0;
    std::function<bool(int, std::string&)> owned;  // answers the ownership check when set
    bool replaceOwnershipCheck = true;             // false: the stored states are looked through
    // Declared last so that it is destroyed first: its callbacks write into the members above.
    std::unique_ptr<ProvController> ctl;

    // The controller comes last because it is built on the open database and the transport.
    void SetUp() override {
        useConfig(false);
        openDatabase(0);
        transport.timerManager().start();
        makeController();
    }

    // The controller goes while the timers still run. The executable directory and the loaded
    // configuration outlive the fixture, so both are reset here to keep one test's settings out of
    // the next.
    void TearDown() override {
        ctl.reset();
        transport.timerManager().stop();
        platform::setExecutableDirForTesting("");
        reloadDatabaseConfigForTesting();
    }

    // The extra text is pasted in just before the closing brace, so it has to begin with a comma,
    // as in: , "key": "value". The stream is a temporary that closes at the end of its statement,
    // which puts the whole file on disk before the reload reads it.
    void useConfig(bool sqlite, const std::string& extra = "") {
        std::ofstream(folder.path() / "DB_Config.json")
            << (sqlite ? R"({"useSqliteDb": true)" : R"({"useSqliteDb": false, "usePlainJsonFileDb": true)") << extra
            << "}";
        platform::setExecutableDirForTesting(folder.path().string());
        reloadDatabaseConfigForTesting();
    }

    // Leaves a saved database with the local node at 0x0001 and one NetKey at index 0, so the
    // first address free for a device is 0x0002.
    void openDatabase(int32_t backendKind) {
        ProjectStoreDescriptor d;
        d.backendKind = backendKind;
        statePath = (folder.path() / ("state" + std::to_string(++databases) + ".json")).string();
        db = std::make_unique<ProjectDatabase>(d, statePath);
        ASSERT_TRUE(db->load());
        db->initLocalNode();
        NetKeyRecord key = deriveNetworkKeys(kNetKey.data());
        key.netKeyIndex = 0;
        key.netKey = kNetKey;
        ASSERT_TRUE(db->addNetKey(key));
        // Saving here leaves the model unmodified, so a later isDirty() check tells only of
        // changes made during the run.
        ASSERT_TRUE(db->flush());
    }

    // Reads replaceOwnershipCheck while wiring the callbacks, so a test that changes that flag has
    // to build the controller again.
    void makeController() {
        ProvController::Parts parts;
        parts.dongleScanner = [](ProvController::DongleCommandSender sender) {
            auto s = std::make_unique<DongleUnprovScanner>(std::move(sender));
            s->setStopWait(0ms);
            return s;
        };
        parts.gattScanner = [this] {
            auto s = std::make_unique<provtest::FakeScanner>();
            // The plain pointer is taken before the return hands ownership to the controller.
            gattScanner = s.get();
            return s;
        };
        parts.gattBearer = [this] {
            auto b = std::make_unique<provtest::FakePbBearer>();
            bearer = b.get();
            return b;
        };
        ctl = std::make_unique<ProvController>(*db, transport, parts);
        // Tasks are queued and run later inside drain(), on the test's own thread, which makes
        // their order repeatable.
        ctl->postTask = [this](std::function<void()> task) { host.post(std::move(task)); };
        ctl->sendDongleCommand = [this](uint8_t c, const uint8_t* p, std::size_t n) {
            // The bytes are copied, so the record stays valid after the caller's buffer is gone.
            commands.push_back({c, Bytes(p, p + n)});
        };
        ctl->uiCallback = [this](const UiEvent& e) { events.push_back(e); };
        // Asks the fixture's flag at each call, so a test can switch the mode after the controller
        // has been built.
        ctl->isGattMode = [this] { return gatt; };
        ctl->sleepFor = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        // Leaves the controller's own ownership check in place for the test that needs it.
        if (!replaceOwnershipCheck) return;
        ctl->deviceOwnedElsewhere = [this](int, const ProvController::Uuid&, std::string& reason) {
            // Counted before the answer is given, so the first check passes 1 and a test can
            // answer the check at the start differently from the one at the end.
            ++ownershipChecks;
            return owned ? owned(ownershipChecks, reason) : false;
        };
    }

    // Timers due within the step fire first, then the work they posted is run, so its results are
    // visible on return.
    void advance(std::chrono::milliseconds step) {
        clock.advance(step);
        host.drain();
    }

    // One provisioning answer (command 0x83) from the dongle.
    void answer(const Bytes& payload) {
        // The length byte counts the command and itself as well as the payload: the one-byte
        // payload 00 gives the frame 83 03 00.
        Bytes frame = {0x83, static_cast<uint8_t>(payload.size() + 2)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        ctl->onDongleFrame(frame);
        host.drain();
    }

    // Returns copies in the order sent, which stay valid when the test clears commands.
    std::vector<Command> commandsOf(uint8_t command) const {
        std::vector<Command> out;
        for (const auto& c : commands)
            if (c.command == command) out.push_back(c);
        return out;
    }
    // Picks the events that end a try. An empty result means the run is still going or waits for a
    // retry.
    std::vector<UiEvent> finals() const {
        std::vector<UiEvent> out;
        for (const auto& e : events)
            if (e.isFinal()) out.push_back(e);
        return out;
    }
    // In an address command the NetKey index (2 bytes) and the NetKey (16 bytes) come first, so
    // the address lies at offsets 18 and 19, low byte first: 02 00 reads as 0x0002.
    static uint16_t addressOf(const Command& c) { return static_cast<uint16_t>(c.payload[18] | c.payload[19] << 8); }

    // Raises the model's next unicast address to `next` with a node of another device.
    void occupyUpTo(uint16_t next, uint8_t elements = 2) {
        NodeRecord n;
        n.name = "Lamp";
        n.deviceUUID = {0x0E};
        // The node ends just below next: with next 0x7FFF and two elements it holds 0x7FFD and
        // 0x7FFE. The start has to lie above the local node's 0x0001, so two elements need a next
        // of at least 0x0004.
        n.unicast = static_cast<uint16_t>(next - elements);
        n.numElements = elements;
        db->upsertNode(n);
        ASSERT_EQ(db->nextUnicastAddress(), next);
    }

    // A dongle run up to the capabilities of a device with `elements` elements.
    void dongleRunToCapabilities(const FoundDevice& d, uint8_t elements) {
        // The drain has to come before the first answer, because the open command is sent by
        // posted work. The answers then accept that command, report link 0x01 as open and deliver
        // the capabilities, which makes the controller allocate addresses.
        ctl->provisionDevice(d, 0, 0);
        host.drain();
        answer({0x00});
        answer({0x00, 0x01});
        answer(capsAnswer(0x01, elements));
    }
};

}  // namespace

// ---- over the dongle ----------------------------------------------------------

TEST_F(ControllerTest, a_dongle_run_allocates_the_address_stores_the_node_and_restores_the_dongle) {
    // Follows one run from start to idle: open command, address allocation, stored node, events in
    // order and the delayed return of the dongle to idle.
    const FoundDevice d = deviceNumber(5);
    dongleRunToCapabilities(d, 2);

    const auto opens = commandsOf(0x83);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].payload.size(), 41u);
    const auto addresses = commandsOf(0x82);
    ASSERT_EQ(addresses.size(), 1u);
    // The local node holds 0x0001, so the block starts at 0x0002. Two elements take 0x0002 and
    // 0x0003, which moves the next free address to 0x0004 before the device has confirmed
    // anything.
    EXPECT_EQ(addressOf(addresses[0]), 0x0002);
    EXPECT_EQ(db->nextUnicastAddress(), 0x0004u);
    EXPECT_EQ(ctl->allocatedUnicast(), 0x0002);

    answer(doneAnswer(0x01, 0x0002, 2, 0xAB));
    NodeRecord node;
    ASSERT_TRUE(db->getNode(0x0002, node));
    EXPECT_EQ(node.name, "Node_0002");
    EXPECT_TRUE(node.side.empty());
    EXPECT_EQ(node.deviceUUID, d.uuid);
    EXPECT_EQ(node.mac, d.mac);
    EXPECT_EQ(node.numElements, 2);
    Key128 key;
    key.fill(0xAB);
    EXPECT_EQ(node.devKey, key);
    EXPECT_EQ(node.netKeyIndexes, std::vector<uint16_t>{0});
    EXPECT_EQ(node.gattProxyState, 0xFF);
    // The node was saved within the run; nothing is left for a later flush.
    EXPECT_FALSE(db->isDirty());
    EXPECT_FALSE(ctl->isActive());

    EXPECT_EQ(out.lines("[PROV][DB_ADD]"),
              std::vector<std::string>{"[PROV][DB_ADD] uuid=DDDD0500000000000000000000000005 mac=66:55:44:33:22:05 "
                                       "macRaw=052233445566 unicast=0x0002 numElem=2"});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, UiEventKind::ScanStopped);
    EXPECT_EQ(events[1].kind, UiEventKind::LinkOpened);
    EXPECT_TRUE(events[2].isAddressRequest());
    EXPECT_EQ(events[3].flags, ProvFlagOk);
    EXPECT_EQ(events[3].unicastAddress, 0x0002);

    // The node is on disk as well.
    ProjectDatabase reread(ProjectStoreDescriptor{}, statePath);
    // A second database object reads the same file, so this passes only if the node reached the
    // disk and not just the model in memory.
    ASSERT_TRUE(reread.load());
    ASSERT_TRUE(reread.getNode(0x0002, node));
    EXPECT_EQ(node.name, "Node_0002");

    // 250 ms after the run the dongle goes back to idle.
    commands.clear();
    // Stepping to 249 ms and then by 1 ms pins the delay from both sides.
    advance(249ms);
    EXPECT_TRUE(commands.empty());
    advance(1ms);
    EXPECT_EQ(commands, (std::vector<Command>{{0x01, {0x01}}}));
}

TEST_F(ControllerTest, address_blocks_end_at_0x7fff) {
    struct Case {
        const char* name;
        uint16_t next;
        uint8_t elements;
        bool granted;
        uint32_t nextAfter;
    };
    // A block fits when start plus element count is at most 0x8000. From 0x7FFE two elements reach
    // exactly 0x8000 and are granted; from 0x7FFF they would reach 0x8001 and are refused. After a
    // grant up to the end, the next address is 0x8000, outside the unicast range. A count of zero
    // is refused too, and a refusal leaves the next address unchanged.
    const Case cases[] = {
        {"one too many", 0x7FFF, 2, false, 0x7FFF},
        {"last address", 0x7FFF, 1, true, 0x8000},
        {"no elements", 0x0010, 0, false, 0x0010},
        {"fits exactly", 0x7FFE, 2, true, 0x8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh database, because the case before may have moved the next
        // address. The lists are cleared after the tear-down so that anything recorded while the
        // old controller is destroyed goes as well.
        TearDown();
        commands.clear();
        events.clear();
        SetUp();
        occupyUpTo(c.next);
        dongleRunToCapabilities(deviceNumber(1), c.elements);
        EXPECT_EQ(db->nextUnicastAddress(), c.nextAfter);
        const auto addresses = commandsOf(0x82);
        if (c.granted) {
            ASSERT_EQ(addresses.size(), 1u);
            EXPECT_EQ(addressOf(addresses[0]), c.next);
            EXPECT_TRUE(commandsOf(0x84).empty());
        } else {
            EXPECT_TRUE(addresses.empty());
            // A refusal ends the link, with the link number as the payload, instead of sending an
            // address.
            EXPECT_EQ(commandsOf(0x84), (std::vector<Command>{{0x84, {0x01}}}));
        }
        // No failure event of its own: the dongle's next answer ends the try.
        EXPECT_TRUE(finals().empty());
    }

    // Once the space is used up (the last case), the next device is refused.
    commands.clear();
    // The last case was granted and still waits for its result; the run has to be left before
    // another device can start.
    ctl->exitProvisioning();
    dongleRunToCapabilities(deviceNumber(2), 1);
    EXPECT_TRUE(commandsOf(0x82).empty());
}

// The first attempt opens at once and each failure schedules the next a second later, so the fifth
// opens at 4000 ms. The UI hears of the failure once, after the fifth.
TEST_F(ControllerTest, a_failing_dongle_run_is_tried_five_times_one_second_apart) {
    ctl->provisionDevice(deviceNumber(3), 0, 0);
    host.drain();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(commandsOf(0x83).size(), static_cast<std::size_t>(attempt));
        EXPECT_EQ(ctl->attempt(), attempt);
        // The link opens before it fails, so each attempt has a link that must be ended.
        answer({0x00, 0x01});
        answer({0x01, 0x01});  // the dongle gave up
        if (attempt < 5) {
            EXPECT_TRUE(finals().empty());
            EXPECT_EQ(out.lines("[PROV] dongle retry").back(),
                      "[PROV] dongle retry scheduled attempt=" + std::to_string(attempt + 1) +
                          "/5 after=1000ms linkId=0x01");
            advance(999ms);
            EXPECT_EQ(commandsOf(0x83).size(), static_cast<std::size_t>(attempt));
            advance(1ms);
        }
    }
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].flags, ProvFlagError);
    // Four retries follow the first attempt; the fifth failure schedules none.
    EXPECT_EQ(out.lines("[PROV] dongle retry").size(), 4u);
    EXPECT_EQ(commandsOf(0x84).size(), 5u);  // each failed link ended
    EXPECT_FALSE(ctl->isActive());
    // Well past the retry delay, to show that no sixth attempt is waiting.
    advance(5000ms);
    EXPECT_EQ(commandsOf(0x83).size(), 5u);
}

TEST_F(ControllerTest, a_final_time_out_without_link_ends_nothing_but_restores_the_dongle) {
    ctl->ensureDongleProvisioning();
    UiEvent timeout;
    timeout.kind = UiEventKind::ProvStatus;
    timeout.flags = ProvFlagTimeout;
    timeout.linkId = 0xFF;
    // The status goes straight to the handler. Link number 0xFF stands for no link here, so no
    // command to end one may go out.
    ctl->handleUiEvent(timeout);
    EXPECT_TRUE(commandsOf(0x84).empty());
    EXPECT_EQ(commands, (std::vector<Command>{{0x80, {0x00}}, {0x01, {0x01}}}));  // the Provisioner stopped
    ASSERT_EQ(events.size(), 1u);
    advance(250ms);
    EXPECT_EQ(commands.back(), (Command{0x01, {0x01}}));
}

// Mixes well-formed and malformed frames and expects a single event from the lot. It also checks
// that a logged address command does not reveal the network key.
TEST_F(ControllerTest, dongle_frames_for_the_link) {
    ctl->ensureDongleProvisioning();
    // Seven bytes with a matching length byte and a zero third byte. The value follows low byte
    // first: 2A 00 00 00 is 42.
    ctl->onDongleFrame({0x81, 0x07, 0x00, 0x2A, 0x00, 0x00, 0x00});
    ctl->onDongleFrame({0x81, 0x07, 0x01, 0x2A, 0x00, 0x00, 0x00});  // not a value answer
    ctl->onDongleFrame({0x81, 0x09, 0x00, 0x2A, 0x00, 0x00, 0x00});  // length byte does not match
    // An address command as the host sends it: NetKey index, NetKey, address, IV index, link.
    std::vector<uint8_t> address = {0x82, 27, 0x00, 0x00};
    // Ascending key bytes make a leak easy to spot: a hex dump of the key would contain the pair
    // a1 a2. With the 4 bytes before and the 7 after, the frame has 27 bytes, as its length byte
    // says.
    for (int i = 0; i < 16; ++i) address.push_back(static_cast<uint8_t>(0xA0 + i));
    address.insert(address.end(), {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
    ctl->onDongleFrame(address);
    ctl->onDongleFrame({0x83, 0x03, 0x00});  // no run active: ignored
    host.drain();

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, UiEventKind::DongleValue);
    EXPECT_TRUE(events[0].valueValid);
    EXPECT_EQ(events[0].value, 42u);
    const auto lines = out.lines();
    const auto tx = std::find(lines.begin(), lines.end(), "[TX PROV]0x82 130");
    ASSERT_NE(tx, lines.end());
    ASSERT_NE(tx + 1, lines.end());
    // The 27-byte frame less command and length byte. The line before it gives the command in
    // hexadecimal and decimal, 0x82 and 130.
    EXPECT_EQ(*(tx + 1), "payloadLen=25");  // never the key's bytes
    for (const auto& line : lines) EXPECT_EQ(line.find("a1 a2"), std::string::npos) << line;
    EXPECT_TRUE(out.lines("[PROV] answer frame").empty());
}

TEST_F(ControllerTest, requests_that_cannot_start_are_refused_at_once) {
    // With SQLite storage only NetKey index 0, and only devices no other area owns.
    useConfig(true);
    // The third argument is the link number that comes back in the refusal, which lets the test
    // tell the two refusals apart.
    ctl->provisionDevice(deviceNumber(1), 1, 7);
    owned = [](int, std::string& reason) {
        reason = "Device belongs to area 3.";
        return true;
    };
    ctl->provisionDevice(deviceNumber(1), 0, 9);
    host.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].flags, ProvFlagError);
    EXPECT_EQ(events[0].linkId, 7);
    EXPECT_EQ(events[1].linkId, 9);
    EXPECT_EQ(events[1].message, "Device belongs to area 3.");
    EXPECT_TRUE(commands.empty());
    // Without an answer set, the replaced check reports the device as free, so the cases below are
    // refused for other reasons.
    owned = nullptr;
    useConfig(false);
    events.clear();

    // An index that no found device has.
    ctl->provisionByIndex(4, 0, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, ProvFlagError);
    events.clear();

    // A device that is a node already: refused before the scanner stops or the dongle hears of it.
    NodeRecord n;
    n.name = "Known";
    n.deviceUUID = deviceNumber(6).uuid;
    n.unicast = 0x0020;
    n.numElements = 1;
    db->upsertNode(n);
    ctl->provisionDevice(deviceNumber(6), 0, 0);
    // And a NetKey index the model does not hold.
    ctl->provisionDevice(deviceNumber(8), 3, 0);
    host.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].flags, ProvFlagError);
    EXPECT_EQ(events[1].flags, ProvFlagError);
    EXPECT_TRUE(commands.empty());
}

// A check that fails counts as a refusal, not as a free device. Otherwise a device held by another
// area could be taken over while the database is unreadable.
TEST_F(ControllerTest, a_device_whose_owner_cannot_be_checked_is_refused) {
    // The mesh database would lie under a plain file: it cannot be opened.
    std::ofstream(folder.path() / "blocker") << "x";
    useConfig(true, R"(, "meshDbPath": ")" + (folder.path() / "blocker" / "mesh.sqlite").string() + "\"");
    // The controller is rebuilt so that it keeps its own ownership check and works with the new
    // configuration.
    ctl.reset();
    replaceOwnershipCheck = false;
    makeController();
    ctl->provisionDevice(deviceNumber(1), 0, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, ProvFlagError);
    EXPECT_EQ(events[0].message, "Whether another area holds the device could not be checked.");
    EXPECT_TRUE(commands.empty());
}

TEST_F(ControllerTest, a_found_device_is_provisioned_by_its_index) {
    ctl->ensureScanner();
    ctl->onDongleFrame({0x00});  // nothing for the scanner
    UiEvent found;
    found.kind = UiEventKind::DeviceFound;
    found.device = deviceNumber(2);
    ctl->onScannerEvent(found);
    found.kind = UiEventKind::DeviceUpdated;
    // Same device, new signal strength: the update has to replace the list entry, not add a second
    // one.
    found.device->rssi = -40;
    ctl->onScannerEvent(found);
    ASSERT_EQ(ctl->foundDevices().size(), 1u);
    EXPECT_EQ(ctl->foundDevices()[0].rssi, -40);

    ctl->provisionByIndex(2, 0, 0);
    host.drain();
    const auto opens = commandsOf(0x83);
    ASSERT_EQ(opens.size(), 1u);
    // The UUID fills the last 16 of the 41 payload bytes, offsets 25 to 40.
    EXPECT_TRUE(std::equal(found.device->uuid.begin(), found.device->uuid.end(), opens[0].payload.end() - 16));
}

// The node is stored at the address the dongle reports, not at the one allocated, so the reported
// address is checked against the model again. In the last case 0x7FFF with two elements would also
// need 0x8000.
TEST_F(ControllerTest, a_node_the_store_refuses_is_a_failed_provisioning) {
    // Addresses the dongle may report that the model cannot take.
    struct Case {
        uint16_t unicast;
        uint8_t elements;
        const char* message;
    };
    const Case cases[] = {
        {0x0003, 1, "Address 0x0003 is already used by Lamp."},
        {0x0001, 1, "Address 0x0001 belongs to the local node."},
        {0x7FFF, 2, "Address 0x7fff with 2 elements is outside the unicast range."},
    };
    occupyUpTo(0x0004);  // "Lamp" at 0x0002 and 0x0003
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        events.clear();
        commands.clear();
        dongleRunToCapabilities(deviceNumber(1), c.elements);
        answer(doneAnswer(0x01, c.unicast, c.elements, 0x11));
        ASSERT_EQ(finals().size(), 1u);
        EXPECT_EQ(finals()[0].flags, ProvFlagError);
        EXPECT_EQ(finals()[0].message, c.message);
        // A failed run must not hand a device key to the UI.
        EXPECT_EQ(finals()[0].deviceKey, Key128{});
        NodeRecord lamp;
        ASSERT_TRUE(db->getNode(0x0002, lamp));
        EXPECT_EQ(lamp.name, "Lamp");
        // Lamp alone: the refused node is absent, and the local node is not part of this list.
        EXPECT_EQ(db->nodes().size(), 1u);
        // No retry: the device has been provisioned.
        advance(2000ms);
        EXPECT_EQ(commandsOf(0x83).size(), 1u);
        // Leaves the finished run so that the next case can start with the same device.
        ctl->exitProvisioning();
    }
    EXPECT_EQ(out.lines("[PROV] node not stored: ").size(), 3u);
}

TEST_F(ControllerTest, a_device_provisioned_again_keeps_only_its_new_node) {
    const FoundDevice d = deviceNumber(1);
    dongleRunToCapabilities(d, 1);
    // Meanwhile the model learnt of the device at another address.
    NodeRecord old;
    old.name = "Old";
    old.deviceUUID = d.uuid;
    old.unicast = 0x0040;
    old.numElements = 1;
    // Added after the start on purpose, since a device already known when the run begins is
    // refused. Storing the new node at 0x0002 has to remove this one at 0x0040, which carries the
    // same UUID.
    db->upsertNode(old);
    answer(doneAnswer(0x01, 0x0002, 1, 0x11));
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].flags, ProvFlagOk);
    const auto nodes = db->nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].unicast, 0x0002);
}

TEST_F(ControllerTest, an_allocation_that_cannot_be_saved_is_refused) {
    // The directory does not exist, so saving the allocation fails.
    db->repoint(db->areaId(), db->projectIndex(), (folder.path() / "missing" / "state.json").string());
    dongleRunToCapabilities(deviceNumber(1), 1);
    EXPECT_TRUE(commandsOf(0x82).empty());
    EXPECT_EQ(commandsOf(0x84), (std::vector<Command>{{0x84, {0x01}}}));
    // The allocation was taken back: the next address is still 2 and the model counts as
    // unchanged, so a later save does not write a block that no device received.
    EXPECT_EQ(db->nextUnicastAddress(), 2u);
    EXPECT_FALSE(db->isDirty());
    EXPECT_EQ(out.lines("[PROV] unicast allocation refused"),
              std::vector<std::string>{
                  "[PROV] unicast allocation refused numElem=1: The unicast address allocation could not be saved."});
}

TEST_F(ControllerTest, a_node_another_area_took_meanwhile_is_not_stored) {
    // The controller was built on the database that openDatabase replaces, so it has to go first.
    ctl.reset();
    useConfig(true);
    openDatabase(ProjectStoreDescriptor::kSqliteBackend);
    makeController();
    // Free when the run starts, owned by another area (or unknown) when it ends.
    owned = [](int check, std::string& reason) {
        // The check runs once before the device is contacted and again before the node is stored.
        // Only the second answer objects, so the provisioning itself succeeds and the node is
        // still kept out of the model.
        if (check == 1) return false;
        reason = "The mesh database could not be read.";
        return true;
    };
    dongleRunToCapabilities(deviceNumber(1), 1);
    answer(doneAnswer(0x01, 0x0002, 1, 0x11));
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].flags, ProvFlagError);
    EXPECT_EQ(finals()[0].message, "The mesh database could not be read.");
    EXPECT_TRUE(db->nodes().empty());
}

TEST_F(ControllerTest, a_wait_status_without_capabilities_asks_for_nothing) {
    ctl->ensureDongleProvisioning();
    UiEvent wait;
    wait.kind = UiEventKind::ProvStatus;
    wait.flags = ProvFlagWait;
    wait.capabilities[0] = 1;
    // The event reaches the UI as it is, but no address is allocated and nothing is sent to the
    // dongle.
    ctl->handleUiEvent(wait);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(db->nextUnicastAddress(), 2u);
    EXPECT_TRUE(commands.empty());
}

// ---- over Bluetooth LE --------------------------------------------------------

namespace {

// Runs the controller's PB-GATT session against a simulated two-element device, with the fake
// bearer as the only connection between them.
struct GattControllerTest : ControllerTest {
    // Options are filled in by a lambda called on the spot, since the device takes them at
    // construction.
    sim::SimProvisionee device{[] {
        sim::SimProvisionee::Options o;
        o.elements = 2;
        return o;
    }()};
    // The device's answers are collected here and delivered by pump(), so the session is not
    // entered again while a PDU is still being handled.
    std::vector<Pdu> fromDevice;

    void SetUp() override {
        ControllerTest::SetUp();
        // Set after the controller exists; it takes effect because the mode callback reads the
        // flag when asked.
        gatt = true;
        device.setSend([this](const Pdu& pdu) { fromDevice.push_back(pdu); });
    }

    // Hands the PDUs the session sent to the device and its answers back, until quiet.
    void pump() {
        host.drain();
        while (bearer && !bearer->pending.empty()) {
            // Copied and removed before delivery, because handling an answer can append new PDUs
            // to the same queue.
            const Pdu pdu = bearer->pending.front();
            bearer->pending.pop_front();
            device.receive(pdu);
            auto answers = std::move(fromDevice);
            // A moved-from vector has no guaranteed content; clearing it makes it surely empty for
            // the next answers.
            fromDevice.clear();
            for (const Pdu& a : answers) bearer->deliver(a);
            // The session's reaction to the answers may be posted work. Draining it inside the
            // loop puts the next PDUs into the queue before the loop condition is tested again.
            host.drain();
        }
    }

    // Checks the settle time from both sides, for example closed after 749 ms and opening at 750
    // ms. On success the pump then carries the whole exchange through without moving the clock.
    void openAfterSettle(std::chrono::milliseconds settle, bool ok, const std::string& error = {}) {
        advance(settle - 1ms);
        ASSERT_FALSE(bearer->openPending());
        advance(1ms);
        ASSERT_TRUE(bearer->openPending());
        ASSERT_TRUE(bearer->completeOpen(ok, error));
        pump();
    }
};

}  // namespace

// Both ends take part in the key exchange, so the test can compare what the device received and
// derived with what the controller stored.
TEST_F(GattControllerTest, a_pb_gatt_run_provisions_and_stores_the_node) {
    const FoundDevice d = deviceNumber(4);
    ctl->provisionDevice(d, 0, 0);
    host.drain();
    ASSERT_NE(gattScanner, nullptr);
    // The scan is stopped, and waited for, before the bearer opens.
    EXPECT_EQ(gattScanner->stopAndWaits, 1);
    EXPECT_EQ(out.lines("[PROV][GATT] PB-GATT open attempt="),
              std::vector<std::string>{"[PROV][GATT] PB-GATT open attempt=1/3 settle_ms=750 mac=66:55:44:33:22:04"});
    openAfterSettle(750ms, true);

    EXPECT_EQ(out.lines("[PROV][GATT] PB-GATT open success").size(), 1u);
    ASSERT_TRUE(device.lastData());
    // NetKey, index 0, flags 0, IV index 0, the allocated address 0x0002.
    const auto& data = *device.lastData();
    EXPECT_TRUE(std::equal(kNetKey.begin(), kNetKey.end(), data.netKey.begin(), data.netKey.end()));
    EXPECT_EQ(data.netKeyIndex, 0);
    EXPECT_EQ(data.flags, 0);
    EXPECT_EQ(data.ivIndex, 0u);
    EXPECT_EQ(data.unicast, 0x0002);

    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].flags, ProvFlagOk);
    EXPECT_EQ(events.front().kind, UiEventKind::LinkOpened);
    EXPECT_EQ(bearer->closeAndWaits, 1);
    // The wait after closing gives the node time to change over to its proxy service; it is
    // requested once and only recorded here.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{1500ms});
    EXPECT_EQ(out.lines("[PROV][GATT] PB-GATT bearer closed; proxy transition delay complete").size(), 1u);

    NodeRecord node;
    ASSERT_TRUE(db->getNode(0x0002, node));
    EXPECT_EQ(node.name, "Node_0002");
    // The device key is not sent over the link; equal values show that both ends derived the same
    // key from the exchange.
    EXPECT_TRUE(std::equal(node.devKey.begin(), node.devKey.end(), data.deviceKey.begin(), data.deviceKey.end()));
    EXPECT_EQ(node.numElements, 2);
    EXPECT_EQ(node.mac, d.mac);
    EXPECT_EQ(db->nextUnicastAddress(), 4u);
    EXPECT_FALSE(ctl->isActive());
}

TEST_F(GattControllerTest, three_failed_opens_end_the_try) {
    ctl->provisionDevice(deviceNumber(4), 0, 0);
    host.drain();
    // The first open waits 750 ms and the two repeats 1500 ms. The second failure carries no text,
    // and its log line then has no error part.
    openAfterSettle(750ms, false, "unreachable");
    openAfterSettle(1500ms, false);
    openAfterSettle(1500ms, false, "unreachable");
    EXPECT_EQ(out.lines("[PROV][GATT] PB-GATT open"),
              (std::vector<std::string>{
                  "[PROV][GATT] PB-GATT open attempt=1/3 settle_ms=750 mac=66:55:44:33:22:04",
                  "[PROV][GATT] PB-GATT open failed attempt=1/3 error=\"unreachable\"",
                  "[PROV][GATT] PB-GATT open attempt=2/3 settle_ms=1500 mac=66:55:44:33:22:04",
                  "[PROV][GATT] PB-GATT open failed attempt=2/3",
                  "[PROV][GATT] PB-GATT open attempt=3/3 settle_ms=1500 mac=66:55:44:33:22:04",
                  "[PROV][GATT] PB-GATT open failed attempt=3/3 error=\"unreachable\"",
              }));
    // Failed opens that are repeated stay in the log; the UI gets one error after the third.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].flags, ProvFlagError);
    advance(5000ms);
    EXPECT_FALSE(bearer->openPending());
}

TEST_F(GattControllerTest, leaving_during_the_settle_time_opens_nothing) {
    ctl->provisionDevice(deviceNumber(4), 0, 0);
    host.drain();
    advance(500ms);
    // Leaves 500 ms into the 750 ms settle time, so the pending open has to be cancelled. Leaving
    // on request raises no event either.
    ctl->exitProvisioning();
    advance(5000ms);
    EXPECT_TRUE(bearer->opened.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(GattControllerTest, a_refused_address_ends_the_run_with_an_error) {
    // One address is left and the device has two elements, so the block cannot be granted. Over
    // the dongle a refusal waits for the dongle's next answer; here the run ends at once with its
    // own error.
    occupyUpTo(0x7FFF);
    ctl->provisionDevice(deviceNumber(4), 0, 0);
    host.drain();
    openAfterSettle(750ms, true);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].flags, ProvFlagError);
    EXPECT_EQ(finals()[0].message, "No unicast address block of 2 is left.");
    EXPECT_FALSE(ctl->isActive());
    EXPECT_EQ(ctl->session()->state(), ProvisioningSessionState::Idle);
    // The session stopped before any provisioning data reached the device, so the device is still
    // unprovisioned.
    EXPECT_FALSE(device.lastData());
    EXPECT_EQ(db->nextUnicastAddress(), 0x7FFFu);
    // The session sent nothing after it was stopped, and its time-out went with it.
    advance(61000ms);
    EXPECT_EQ(finals().size(), 1u);
}

TEST_F(GattControllerTest, a_session_failure_ends_the_run_and_closes_the_bearer) {
    // The simulated device answers with a confirmation that does not match its random value, which
    // the session finds when it verifies the two.
    device.faults().wrongConfirmation = true;
    ctl->provisionDevice(deviceNumber(4), 0, 0);
    host.drain();
    openAfterSettle(750ms, true);
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].flags, ProvFlagError);
    EXPECT_EQ(finals()[0].message, "Device confirmation did not verify.");
    // The Provisioning Failed PDU with the Confirmation Failed code goes out exactly once.
    EXPECT_EQ(std::count(bearer->sent.begin(), bearer->sent.end(), Pdu{0x09, 0x04}), 1);
    EXPECT_EQ(bearer->closeAndWaits, 1);
    EXPECT_TRUE(db->nodes().empty());
}

TEST_F(GattControllerTest, callbacks_still_under_way_when_the_controller_goes_do_nothing) {
    ctl->provisionDevice(deviceNumber(4), 0, 0);
    host.drain();
    advance(750ms);
    ASSERT_TRUE(bearer->openPending());
    // What the radio's threads may still be calling while the controller is destroyed.
    const auto pdu = bearer->pduCallback();
    const auto opened = bearer->openCallback();
    const auto scanned = gattScanner->resultCallback();
    // The bearer and scanner belong to the controller, so their callbacks were copied beforehand
    // and the two pointers are not used from here on. The calls below, and tasks still queued,
    // must notice that the controller is gone.
    ctl.reset();
    pdu({0x01});
    opened(true, {});
    UiEvent found;
    found.kind = UiEventKind::ScanStarted;
    scanned(found);
    host.drain();
    EXPECT_TRUE(events.empty());
}

TEST_F(GattControllerTest, switching_bearers_rebuilds_the_objects) {
    // The fixture starts in Bluetooth LE mode, so the dongle objects have to be built first. The
    // scan is started too, to give the later switch something to stop.
    gatt = false;
    ctl->syncBearerMode();
    ctl->ensureScanner();
    ctl->ensureDongleProvisioning();
    ctl->scanner()->startScan();
    ASSERT_NE(ctl->provisioner(), nullptr);
    ASSERT_NE(ctl->link(), nullptr);
    EXPECT_EQ(ctl->provisioningMode(), ProvController::ModeDongle);
    commands.clear();

    gatt = true;
    // The mode is brought up to date before the index is looked up, so even a refused request
    // switches the bearers.
    ctl->provisionByIndex(0, 0, 0);  // nothing found: refused, but the objects are rebuilt
    // The dongle scanner stopped, then the Provisioner.
    EXPECT_EQ(commands, (std::vector<Command>{{0x80, {0x00}}, {0x01, {0x01}}, {0x80, {0x00}}, {0x01, {0x01}}}));
    // The dongle objects are gone and the scanner is now the one the fixture's factory built. Both
    // mode values must change along with the objects.
    EXPECT_EQ(ctl->provisioner(), nullptr);
    EXPECT_EQ(ctl->link(), nullptr);
    EXPECT_NE(ctl->session(), nullptr);
    EXPECT_NE(ctl->pbBearer(), nullptr);
    EXPECT_EQ(ctl->scanner(), gattScanner);
    EXPECT_EQ(ctl->provisioningMode(), ProvController::ModeGatt);
    EXPECT_EQ(ctl->scannerMode(), ProvController::ModeGatt);
}
