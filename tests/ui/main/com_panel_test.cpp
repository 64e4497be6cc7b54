#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "host/support/WrapperHarness.h"
#include "platform/ble/BluezBle.h"
#include "sim/SimBluez.h"
#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/ComPanel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"
#include "uisupport/WrapperMesh.h"

namespace {

// The port names the card is told about. It is a global because the lister is installed as a plain
// function pointer, which cannot carry captured state; a test assigns to it while a panel is alive
// to plug and unplug ports.
QStringList gPorts;
QStringList listed() { return gPorts; }

// Installs the fake port lister for a scope and puts nullptr back at the end. There is one lister
// for the whole process, so with two of these alive the later list wins, and the first one
// destroyed removes the lister for both.
struct PortList {
    explicit PortList(QStringList ports)
    {
        // The names are in place before the lister is installed, so a listing through it cannot
        // return those of the previous test.
        gPorts = std::move(ports);
        ComPanel::setPortListerForTesting(&listed);
    }
    ~PortList() { ComPanel::setPortListerForTesting(nullptr); }
};

// Everything one card needs, built in member order: port list, harness, controller, panel. The
// controller keeps a raw pointer into the harness and the panel one to the controller, so
// reordering the members would leave a pointer to something not yet built or already destroyed.
struct Rig {
    explicit Rig(QStringList ports) : list(std::move(ports)) { panel.resize(300, 110); }
    PortList list;
    wrappertest::WrapperHarness h;
    ComPortController controller{h.wrapper.get(), nullptr};
    ComPanel panel{&controller, nullptr};
};

}  // namespace

TEST(ComPanel, without_ports_or_a_controller_nothing_can_connect)
{
    PortList none({});
    // A panel accepts a null controller: it still shows its placeholder entry and the disconnected
    // text, and keeps the button disabled.
    ComPanel orphan(nullptr, nullptr);
    EXPECT_EQ(orphan.comboBox()->itemText(0), QStringLiteral("No COM ports"));
    EXPECT_FALSE(orphan.connectButton()->isEnabled());
    EXPECT_EQ(orphan.statusLabel()->text(), QStringLiteral("Disconnected"));
    // The panel is never shown, so isVisible() would be false whatever its state. isVisibleTo()
    // tells whether the combo box would appear if its parent did.
    EXPECT_TRUE(orphan.comboBox()->isVisibleTo(&orphan));

    // The same empty list with a real controller: the placeholder entry must not be taken for a
    // port name, so the selection stays empty.
    Rig r({});
    EXPECT_EQ(r.controller.selectedPortName(), QString());
    EXPECT_FALSE(r.panel.connectButton()->isEnabled());
}

TEST(ComPanel, a_new_port_appears_without_changing_a_selection_that_still_exists)
{
    Rig r({"ttyUSB0", "ttyUSB1"});
    r.panel.comboBox()->setCurrentIndex(1);
    EXPECT_EQ(r.controller.selectedPortName(), QStringLiteral("ttyUSB1"));
    EXPECT_TRUE(r.panel.connectButton()->isEnabled());
    // Only the list changes; the panel has to notice by itself while qWaitFor runs the event loop,
    // for at most 3 seconds.
    gPorts = {"ttyACM0", "ttyUSB0", "ttyUSB1"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.panel.comboBox()->count() == 3; }, 3000));
    // ttyACM0 now comes first, so ttyUSB1 has moved from index 1 to index 2. Comparing the text
    // shows that the selection follows the name and not the position.
    EXPECT_EQ(r.panel.comboBox()->currentText(), QStringLiteral("ttyUSB1"));
    gPorts = {"ttyACM0"};  // the selected port is unplugged: the first listed one takes over
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.panel.comboBox()->count() == 1; }, 3000));
    EXPECT_EQ(r.controller.selectedPortName(), QStringLiteral("ttyACM0"));
}

TEST(ComPanel, gatt_mode_offers_no_connection_while_the_network_has_no_nodes)
{
    Rig r({"ttyUSB0"});
    // The panel has to be shown because the checks below use isVisible(), which is false for the
    // children of a hidden window.
    r.panel.show();
    r.panel.useDongleCheckBox()->setChecked(false);
    EXPECT_FALSE(r.controller.useDongle());
    EXPECT_FALSE(r.panel.comboBox()->isVisible());
    EXPECT_FALSE(r.panel.connectButton()->isEnabled());
    EXPECT_EQ(r.panel.connectButton()->toolTip(), QStringLiteral("Add a mesh device before connecting in GATT mode."));
    // Negative counts are clamped: -3 is stored as 0, so the button stays disabled as it is for an
    // empty network.
    r.panel.setMeshNodeCount(-3);
    EXPECT_EQ(r.panel.meshNodeCount(), 0);
    r.panel.setMeshNodeCount(2);
    EXPECT_TRUE(r.panel.connectButton()->isEnabled());
    EXPECT_EQ(r.panel.connectButton()->toolTip(), QString());

    // The log starts after the setup, so it holds just what the clicks cause: the first click
    // gives one scan request, and the second leaves the count at 1.
    uitest::WrapperCallLog calls;
    r.panel.connectButton()->click();
    EXPECT_EQ(calls.slotNames(), QStringList{"requestGattProxyDevicesScan"});
    EXPECT_TRUE(r.panel.spinner()->isVisible());
    EXPECT_EQ(r.panel.connectButton()->text(), QStringLiteral("Searching..."));
    r.panel.connectButton()->click();  // nothing while opening
    EXPECT_EQ(calls.calls().size(), 1);
    uitest::saveScreenshot(&r.panel, QStringLiteral("connection_panel_gatt_searching"));
}

TEST(ComPanel, gatt_mode_says_when_the_computer_has_no_usable_bluetooth)
{
    // Each row pairs a radio state with the status text it must produce and the name of its
    // screenshot.
    const struct {
        platform::ble::RadioState radio;
        const char* text;
        const char* screenshot;
    } cases[] = {
        {platform::ble::RadioState::NoAdapter, "No Bluetooth adapter found.", "connection_panel_no_bluetooth_adapter"},
        {platform::ble::RadioState::Off, "Bluetooth is turned off.", "connection_panel_bluetooth_off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Rig r({"ttyUSB0"});
        // With two nodes present the empty network is ruled out as the reason for a disabled
        // button, so only the radio can be.
        r.panel.setMeshNodeCount(2);
        // The radio state is set before the click that leaves dongle mode. The text is asserted
        // straight after that click with no event loop run, so the switch itself has to read the
        // radio.
        r.h.ble->setRadioState(c.radio);
        r.panel.useDongleCheckBox()->click();
        ASSERT_FALSE(r.controller.useDongle());
        EXPECT_EQ(r.panel.statusLabel()->text(), QString::fromLatin1(c.text));
        EXPECT_FALSE(r.panel.connectButton()->isEnabled());
        r.panel.resize(300, std::max(110, r.panel.heightForWidth(300)));  // room for the advice under it
        uitest::saveScreenshot(&r.panel, QString::fromLatin1(c.screenshot));
        // Back in dongle mode the radio no longer matters, and its message must give way to the
        // plain disconnected text although the radio is still unusable.
        r.panel.useDongleCheckBox()->click();
        EXPECT_EQ(r.panel.statusLabel()->text(), QStringLiteral("Disconnected"));
    }
}

TEST(ComPanel, shows_the_connection_state)
{
    Rig r({"ttyUSB0"});
    uitest::saveScreenshot(&r.panel, QStringLiteral("connection_panel_disconnected"));
    // Sets the controller's state directly, with no click and no port opened, so this checks only
    // how the card presents the state.
    r.controller.setStateForTesting(ComPortController::Open, true);
    EXPECT_EQ(r.panel.statusLabel()->text(), QStringLiteral("Connected"));
    EXPECT_EQ(r.panel.connectButton()->text(), QStringLiteral("Disconnect"));
    uitest::saveScreenshot(&r.panel, QStringLiteral("connection_panel_connected"));
}

TEST(ComPanel, opens_the_simulated_dongle_by_its_device_path)
{
    uitest::WrapperMesh m;
    // The listed ports are empty, so the path added by hand is the one connectable entry and
    // adding it must also select it.
    PortList none({});
    ComPortController controller(&m.wrapper(), nullptr);
    ComPanel panel(&controller, nullptr);
    QStringList statuses;
    QObject::connect(&controller, &ComPortController::statusTextChanged, [&](const QString& s) { statuses << s; });
    const QString path = QString::fromStdString(m.dongle.slavePath());
    panel.addPortPath(path);
    EXPECT_EQ(panel.comboBox()->currentText(), path);
    EXPECT_EQ(controller.selectedPortName(), path);
    ASSERT_TRUE(panel.connectButton()->isEnabled());
    panel.connectButton()->click();
    // The click only starts the opening; the connection completes while events are pumped.
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.connected(); }));
    EXPECT_EQ(statuses.back(), QStringLiteral("Connected on %1").arg(path));
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Connected"));
    EXPECT_TRUE(m.wrapper().isIoOpen());
    panel.connectButton()->click();
    // Waits for the state to return to 0 as well as for the connection to drop, so the status text
    // is read once the close has finished.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !controller.connected() && controller.state() == 0; }));
    EXPECT_EQ(statuses.back(), QStringLiteral("Disconnected"));
}

// The dongle pulled while open: the card, the status text and the wrapper show
// the port closed with the reason, a request under way ends with FAIL, and
// Connect opens the dongle again once it is back.
TEST(ComPanel, a_pulled_dongle_is_a_disconnection_and_connect_works_again)
{
    uitest::WrapperMesh m(20);  // the host's request time-outs pass twenty times faster
    PortList none({});
    ComPortController controller(&m.wrapper(), nullptr);
    ComPanel panel(&controller, nullptr);
    panel.resize(300, 110);
    QStringList statuses;
    QObject::connect(&controller, &ComPortController::statusTextChanged, [&](const QString& s) { statuses << s; });
    ApplicationStatusBar bar;  // its connection chip, as the side panel feeds it
    bar.resize(1100, 32);
    // A second listener on the same signal. It asks connected() when the text arrives, so the chip
    // gets the text together with the connection state of that moment.
    QObject::connect(&controller, &ComPortController::statusTextChanged,
                     [&](const QString& s) { bar.setConnectionStatus(s, controller.connected(), false); });
    QStringList log;
    QObject::connect(&m.wrapper(), &MeshHostWrapper::logLineAdded, [&](const QString& line) { log << line; });
    QList<CfgUiEvent> cfgEvents;
    QObject::connect(&m.wrapper(), &MeshHostWrapper::cfgUiEventReceived,
                     [&](const CfgUiEvent& e) { cfgEvents << e; });

    const size_t light = m.addNode({sim::SimComposition::ctlLight(1), 1});
    const QString path = QString::fromStdString(m.dongle.slavePath());
    panel.addPortPath(path);
    panel.connectButton()->click();
    // Provisioning gives the node a network key, so an open port alone is not enough: the wait
    // also covers the host having its keys.
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.connected() && m.wrapper().hasNetKeys(); }));
    const uint16_t unicast = m.provision(light);
    // In Bluetooth mesh 0 is the unassigned address, so it cannot be the address of a provisioned
    // node.
    ASSERT_NE(unicast, 0);

    // A request that the node never answers is under way when the line goes.
    m.onNodes([&] { m.node(light).setAnswerFault(0, {sim::SimAnswerFault::Kind::Never}); });
    m.wrapper().cfgSelectNode(unicast);
    m.wrapper().cfgCompositionGet();
    // The Start event proves the request is running. Unplugging earlier would not test how a
    // running request is ended.
    ASSERT_TRUE(uitest::pumpUntil([&] {
        return std::any_of(cfgEvents.begin(), cfgEvents.end(),
                           [](const CfgUiEvent& e) { return e.phase == CfgPhase::Start; });
    }));

    m.dongle.unplug();
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.state() == ComPortController::Idle; }));
    EXPECT_FALSE(controller.connected());
    EXPECT_FALSE(m.wrapper().isIoOpen());
    // The full notice with the path goes to the status text, the frame's tooltip and the status
    // bar, while the card's own label has a shorter text without the path.
    const QString notice = QStringLiteral("Dongle disconnected from %1").arg(path);
    EXPECT_EQ(statuses.back(), notice);
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Dongle disconnected"));
    // The frame is found by its object name, so this check depends on the panel keeping the name
    // statusFrame.
    EXPECT_EQ(panel.findChild<QFrame*>(QStringLiteral("statusFrame"))->toolTip(), notice);
    EXPECT_EQ(panel.connectButton()->text(), QStringLiteral("Connect"));
    // The lines are joined so that one search covers the whole log, wherever the entry stands and
    // whatever precedes it on its line.
    const QString all = log.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("[IO] dongle disconnected port=%1").arg(path))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("[IO] closed"))) << "closed as by Disconnect";
    uitest::saveScreenshot(&panel, QStringLiteral("connection_panel_dongle_disconnected"));
    EXPECT_EQ(bar.connectionLabel->text(), notice);
    uitest::saveScreenshot(&bar, QStringLiteral("statusbar_dongle_disconnected"));

    // The failure has a wait of its own because the port being Idle does not by itself show that
    // the request has been reported as ended.
    ASSERT_TRUE(uitest::pumpUntil([&] {
        return std::any_of(cfgEvents.begin(), cfgEvents.end(),
                           [](const CfgUiEvent& e) { return e.phase == CfgPhase::Fail; });
    })) << "the request under way ends with FAIL";

    m.dongle.plugIn();
    // The path is read again after plugging in, since the dongle may come back under another one;
    // the old value must not be reused below.
    const QString again = QString::fromStdString(m.dongle.slavePath());
    panel.addPortPath(again);
    // The entry is looked up by its item data, which holds the path, so the right one is selected
    // even though the list may still contain the earlier path.
    panel.comboBox()->setCurrentIndex(panel.comboBox()->findData(again));
    ASSERT_TRUE(panel.connectButton()->isEnabled());
    // Frames from the first connection are dropped, so the wait at the end can be satisfied only
    // by what the host sends after reconnecting.
    m.dongle.clearHostFrames();
    panel.connectButton()->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.connected(); }));
    EXPECT_EQ(statuses.back(), QStringLiteral("Connected on %1").arg(again));
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Connected"));
    EXPECT_TRUE(m.dongle.waitForHostFrames(0x01, 1)) << "the dongle hears the host again";
}

TEST(ComPanel, a_port_that_cannot_be_opened_says_why_on_the_card_until_a_connect_works)
{
    uitest::WrapperMesh m;
    PortList none({});
    ComPortController controller(&m.wrapper(), nullptr);
    ComPanel panel(&controller, nullptr);
    panel.resize(300, 140);
    const QString missing = QStringLiteral("/dev/pts/99");
    // The text ends in the system's own message for a missing file, so the path has to be one that
    // does not exist where the test runs.
    const QString expected = QStringLiteral("Cannot open /dev/pts/99: No such file or directory");
    // A path is accepted into the list without being opened; the failure appears only at Connect.
    panel.addPortPath(missing);
    panel.show();
    panel.connectButton()->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.state() == ComPortController::Idle; }));
    EXPECT_FALSE(m.wrapper().isIoOpen());
    EXPECT_EQ(controller.statusText(), expected);
    EXPECT_TRUE(panel.noticeLabel()->isVisible());
    EXPECT_EQ(panel.noticeLabel()->text(), expected);
    // A failed open leaves the short label at the plain disconnected text and puts the reason in
    // the notice label, whereas a pulled dongle changes the short label too.
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Disconnected"));
    uitest::saveScreenshot(&panel, QStringLiteral("connection_panel_open_failed"));

    // A Connect that works leaves no stale reason behind.
    panel.addPortPath(QString::fromStdString(m.dongle.slavePath()));
    panel.connectButton()->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.connected(); }));
    EXPECT_TRUE(controller.disconnectNotice().isEmpty());
    EXPECT_FALSE(panel.noticeLabel()->isVisible());
}

namespace {

// The stand-in BlueZ on a bus of the test's own (none when `options` is empty: BlueZ is not
// running) and the host's BlueZ backend over it.
struct BluezAir {
    // Leaving the first argument out gives a BlueZ with default options; passing std::nullopt
    // gives a bus with no BlueZ on it.
    explicit BluezAir(std::optional<sim::SimBluezOptions> o = sim::SimBluezOptions{},
                      platform::ble::BluezTimeouts t = {})
        : options(o), timeouts(t)
    {
    }
    // Gives the harness a function that swaps its simulated adapter for the BlueZ backend. The
    // function captures this, so the object must stay in place and outlive the harness it is
    // passed to.
    wrappertest::WrapperHarness::HostBle hook()
    {
        return [this](std::shared_ptr<platform::ble::SimBleAdapter> air) {
            if (options)
                bluez = std::make_unique<sim::SimBluez>(bus.address(), std::move(air), *options);
            backend = std::make_shared<platform::ble::BluezBleAdapter>(bus.address(), timeouts);
            return backend;
        };
    }
    std::optional<sim::SimBluezOptions> options;
    platform::ble::BluezTimeouts timeouts;
    // Declared before the service and the backend, which both use its address, so the bus is
    // destroyed after them.
    sim::PrivateBus bus;
    // Null until the hook has run, and for good when there are no options; tests that drive it do
    // so after building the harness.
    std::unique_ptr<sim::SimBluez> bluez;
    std::shared_ptr<platform::ble::BluezBleAdapter> backend;
};

// The card at the side panel's width, as tall as its wrapped texts need.
void saveCard(ComPanel& panel, const QString& name)
{
    // At least 150 pixels high, and more when the wrapped advice needs it: a needed height of 210
    // gives 210, one of 120 gives 150.
    panel.resize(300, std::max(150, panel.heightForWidth(300)));
    uitest::saveScreenshot(&panel, name);
}

// Packs a node's MAC into an integer, first byte lowest: 11 22 33 44 55 66 (hex) becomes
// 0x665544332211. Each byte is widened to 64 bits before the shift, because shifting an int by 32
// or more is undefined.
uint64_t addressOf(const sim::SimMesh& mesh, size_t node)
{
    uint64_t address = 0;
    const auto& mac = mesh.mac(node);
    for (size_t i = 0; i < mac.size(); ++i)
        address |= uint64_t(mac[i]) << (8 * i);
    return address;
}

}  // namespace

TEST(ComPanel, over_bluez_the_card_tells_apart_what_keeps_bluetooth_from_being_used)
{
    // One row for each obstacle, with the status text, the advice and the screenshot name. The
    // timeouts come last and have a default, so only the row whose service holds back its answer
    // sets them.
    const struct {
        std::optional<sim::SimBluezOptions> bluez;
        const char* text;
        const char* advice;
        const char* screenshot;
        platform::ble::BluezTimeouts timeouts = {};
    } cases[] = {
        {std::nullopt, "The Bluetooth service is not running.",
         "Install BlueZ and start it: sudo apt-get install bluez, then sudo systemctl start bluetooth.",
         "connection_panel_bluetooth_service_not_running"},
        {sim::SimBluezOptions{.denyAccess = true}, "Not allowed to use Bluetooth: add your user to the bluetooth group.",
         "sudo usermod -aG bluetooth $USER, then log out and in again.", "connection_panel_bluetooth_access_denied"},
        {sim::SimBluezOptions{.adapter = false}, "No Bluetooth adapter found.",
         "Plug in a Bluetooth adapter, or tick Use Dongle to work through the dongle.",
         "connection_panel_bluez_no_adapter"},
        {sim::SimBluezOptions{.powered = false}, "Bluetooth is turned off.",
         "Turn it on with bluetoothctl power on, or with the desktop's Bluetooth switch.",
         "connection_panel_bluez_turned_off"},
        {sim::SimBluezOptions{.holdManagedObjects = true}, "The Bluetooth service is not answering.",
         "Restart it: sudo systemctl restart bluetooth.", "connection_panel_bluetooth_service_not_answering",
         platform::ble::BluezTimeouts{.reloadMs = 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PortList ports({"ttyUSB0"});
        BluezAir air(c.bluez, c.timeouts);
        // An empty address means the private bus did not start; stopping here reports the bus's
        // own error instead of a misleading Bluetooth message.
        ASSERT_FALSE(air.bus.address().empty()) << air.bus.error();
        wrappertest::WrapperHarness h(true, air.hook());
        ComPortController controller(h.wrapper.get(), nullptr);
        ComPanel panel(&controller, nullptr);
        panel.resize(300, 150);
        // Nodes are present, so the disabled button below can be put down to Bluetooth alone.
        panel.setMeshNodeCount(2);
        panel.useDongleCheckBox()->click();
        EXPECT_EQ(panel.statusLabel()->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(panel.noticeLabel()->text(), QString::fromLatin1(c.advice));
        EXPECT_FALSE(panel.connectButton()->isEnabled());
        panel.show();
        saveCard(panel, QString::fromLatin1(c.screenshot));
    }
}

// The built-in adapter turned off and a USB one on: the card offers the connection through the USB
// adapter, and says the radio is off once that one is too.
TEST(ComPanel, over_bluez_the_card_follows_a_powered_adapter)
{
    PortList ports({"ttyUSB0"});
    BluezAir air(sim::SimBluezOptions{.powered = false});
    ASSERT_FALSE(air.bus.address().empty()) << air.bus.error();
    wrappertest::WrapperHarness h(true, air.hook());
    ComPortController controller(h.wrapper.get(), nullptr);
    ComPanel panel(&controller, nullptr);
    panel.setMeshNodeCount(2);
    panel.useDongleCheckBox()->click();
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Bluetooth is turned off."));
    // The first adapter stays off. One powered adapter is enough for the card to offer a
    // connection, so the message must go.
    air.bluez->addSecondAdapter();
    // The predicate asks for a radio check on every pass, while pumping lets news from the bus
    // arrive. If the text never changes, the one last shown is printed.
    EXPECT_TRUE(uitest::pumpUntil([&] {
        controller.checkBluetooth();  // what the card's timer does each second
        return panel.statusLabel()->text() == QStringLiteral("Disconnected");
    })) << panel.statusLabel()->text().toStdString();
    EXPECT_TRUE(controller.bluetoothProblem().isEmpty());
    EXPECT_TRUE(panel.connectButton()->isEnabled());
    panel.show();
    saveCard(panel, QStringLiteral("connection_panel_bluez_second_adapter_on"));

    // Now both adapters are off, and the message seen at the start must return.
    air.bluez->setSecondAdapterPowered(false);
    EXPECT_TRUE(uitest::pumpUntil([&] {
        controller.checkBluetooth();
        return panel.statusLabel()->text() == QStringLiteral("Bluetooth is turned off.");
    })) << panel.statusLabel()->text().toStdString();
    EXPECT_FALSE(panel.connectButton()->isEnabled());
}

// A proxy connection over BlueZ: the card follows an unplugged adapter, a refused write and a failed
// Connect with BlueZ's own reason, and a scan after the adapter's return discovers again.
TEST(ComPanel, over_bluez_the_card_follows_an_unplugged_adapter_and_shows_bluez_reasons)
{
    PortList ports({});
    BluezAir air;
    ASSERT_FALSE(air.bus.address().empty()) << air.bus.error();
    // The hook points into the BlueZ fixture, so the mesh is declared after it and destroyed
    // before it.
    uitest::WrapperMesh m(1, air.hook());
    const size_t light = m.addNode({sim::SimComposition::light(1), 7, true, 69});
    ComPortController controller(&m.wrapper(), nullptr);
    ComPanel panel(&controller, nullptr);
    panel.resize(300, 150);
    panel.setMeshNodeCount(1);
    panel.useDongleCheckBox()->click();
    // Leaving dongle mode does not finish within the click: the wrapper must be in GATT mode with
    // no transition running before the node is provisioned.
    ASSERT_TRUE(uitest::pumpUntil([&] { return m.wrapper().isGattMode() && !m.wrapper().isIoTransitioning(); }));
    const uint16_t unicast = m.provision(light);
    ASSERT_NE(unicast, 0);
    // Opens the proxy and reports whether the controller got connected in time, so each caller can
    // assert on its own line. It serves both the first link and the one for the refused write.
    auto connect = [&] {
        m.wrapper().openGattProxy(unicast);
        return uitest::pumpUntil([&] { return controller.connected(); });
    };
    ASSERT_TRUE(connect());
    panel.show();

    // The adapter is unplugged: the link ends, the card says so and what to do.
    air.bluez->removeAdapter();
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.state() == ComPortController::Idle; }));
    // The link's end and the adapter's removal are two signals of BlueZ: the
    // card's next look at the radio finds the adapter gone.
    EXPECT_TRUE(uitest::pumpUntil([&] {
        controller.checkBluetooth();  // what the card's timer does each second
        return panel.statusLabel()->text() == QStringLiteral("No Bluetooth adapter found.");
    })) << panel.statusLabel()->text().toStdString();
    EXPECT_FALSE(panel.connectButton()->isEnabled());
    saveCard(panel, QStringLiteral("connection_panel_bluez_adapter_unplugged"));

    // Plugged in again: a scan discovers, and the add-device scan ends when the adapter goes.
    air.bluez->addAdapter();
    ASSERT_TRUE(uitest::pumpUntil([&] {
        controller.checkBluetooth();
        return controller.bluetoothProblem().isEmpty();
    }));
    // The radio's problem is held apart from the status text: once the adapter is back, the text
    // still tells how the last link ended.
    EXPECT_EQ(controller.statusText(), QStringLiteral("BLE proxy disconnected."));
    // The spy is attached before the scan starts, so it records the changes from the start on.
    QSignalSpy scanning(&m.wrapper(), &MeshHostWrapper::scanStateChanged);
    m.wrapper().scanStart();
    // The adapter goes only once discovery is really running, so what ends is an active scan and
    // not one still starting.
    ASSERT_TRUE(uitest::pumpUntil([&] { return air.bluez->discovering(); }));
    air.bluez->removeAdapter();
    // The list is tested for entries first, because last() needs one; the newest entry must carry
    // false, which means the scan has stopped.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !scanning.isEmpty() && !scanning.last().at(0).toBool(); }));
    air.bluez->addAdapter();
    ASSERT_TRUE(uitest::pumpUntil([&] {
        controller.checkBluetooth();
        return controller.bluetoothProblem().isEmpty();
    }));
    m.wrapper().scanStart();
    EXPECT_TRUE(uitest::pumpUntil([&] { return air.bluez->discovering(); }));
    m.wrapper().scanStop();

    // A write BlueZ refuses ends the link at once, with its reason.
    ASSERT_TRUE(connect());
    // Writes are refused only after the link is up, so the error comes from the OnOff message
    // below and not from connecting.
    air.bluez->refuseWrites(true);
    m.wrapper().genericOnOffSet(unicast, 0, true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.state() == ComPortController::Idle; }));
    EXPECT_EQ(controller.statusText(), QStringLiteral("Mesh Proxy write failed: Operation failed with ATT error: 0x0e"));
    EXPECT_EQ(panel.noticeLabel()->text(), controller.statusText());
    saveCard(panel, QStringLiteral("connection_panel_bluez_write_refused"));
    // Writes are allowed again so that the next failure has a single cause.
    air.bluez->refuseWrites(false);

    // A Connect BlueZ fails: its reason is on the card.
    air.bluez->failConnects("le-connection-abort-by-local");
    m.wrapper().openGattProxyByAddress(addressOf(m.mesh, light));
    // The controller is already Idle from the refused write, so Idle alone would not show that
    // this attempt is over; the wrapper must also have left its transition.
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.state() == ComPortController::Idle &&
                                               !m.wrapper().isIoTransitioning(); }));
    EXPECT_EQ(controller.disconnectNotice(), QStringLiteral("Mesh Proxy connection failed: le-connection-abort-by-local"));
    EXPECT_EQ(panel.noticeLabel()->text(), controller.disconnectNotice());
    saveCard(panel, QStringLiteral("connection_panel_bluez_connect_failed"));
}

// An open that the card did not start (pre-configuration after PB-GATT, the scan workflow, recovery)
// fails and its retry connects: the old failure is gone, and the user's Disconnect shows none.
TEST(ComPanel, over_bluez_a_failure_of_an_open_made_elsewhere_goes_once_a_retry_connects)
{
    PortList ports({});
    BluezAir air;
    ASSERT_FALSE(air.bus.address().empty()) << air.bus.error();
    uitest::WrapperMesh m(1, air.hook());
    const size_t light = m.addNode({sim::SimComposition::light(1), 7, true, 69});
    ComPortController controller(&m.wrapper(), nullptr);
    ComPanel panel(&controller, nullptr);
    panel.setMeshNodeCount(1);
    panel.useDongleCheckBox()->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return m.wrapper().isGattMode() && !m.wrapper().isIoTransitioning(); }));
    const uint16_t unicast = m.provision(light);
    ASSERT_NE(unicast, 0);
    panel.show();

    air.bluez->failConnects("le-connection-abort-by-local");
    m.wrapper().openGattProxyByAddress(addressOf(m.mesh, light));  // by address: no search for another proxy
    // Idle is also the state before the attempt, so the notice appearing is what shows that the
    // open was tried and failed.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !controller.disconnectNotice().isEmpty() &&
                                               controller.state() == ComPortController::Idle; }));
    EXPECT_EQ(panel.noticeLabel()->text(), QStringLiteral("Mesh Proxy connection failed: le-connection-abort-by-local"));

    air.bluez->failConnects("");
    // The retry goes straight to the wrapper too, so the old notice has to be cleared by the
    // connection itself and not by a click on the card.
    m.wrapper().openGattProxy(unicast);
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.connected(); }));
    EXPECT_TRUE(controller.disconnectNotice().isEmpty());

    ASSERT_TRUE(panel.connectButton()->isEnabled());
    panel.connectButton()->click();  // the user's Disconnect
    // Closing the link must not bring the earlier reason back: the notice, its label and the
    // status text are each checked, since they are separate places where it could remain.
    ASSERT_TRUE(uitest::pumpUntil([&] { return controller.state() == ComPortController::Idle; }));
    EXPECT_TRUE(controller.disconnectNotice().isEmpty());
    EXPECT_FALSE(panel.noticeLabel()->isVisible());
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("Disconnected"));
    EXPECT_FALSE(controller.statusText().contains(QStringLiteral("failed"))) << controller.statusText().toStdString();
    saveCard(panel, QStringLiteral("connection_panel_bluez_disconnected_after_a_retry"));
}
