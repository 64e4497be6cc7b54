#include <gtest/gtest.h>

#include <QSignalSpy>

#include "host/support/WrapperHarness.h"
#include "storage/DataFolders.h"
#include "ui/common/ComPortController.h"
#include "uisupport/WrapperCallLog.h"

namespace {

struct Rig {
    wrappertest::WrapperHarness h;
    uitest::WrapperCallLog calls;
    ComPortController c{h.wrapper.get(), nullptr};
};

UiGattProxyDevice proxy(quint64 address, int rssi, quint16 unicast = 0)
{
    UiGattProxyDevice d;
    d.address = address;
    d.rssi = rssi;
    d.unicast = unicast;
    d.addressText = QStringLiteral(" aa:bb:%1 ").arg(address);
    return d;
}

}  // namespace

TEST(ComPortController, port_names_give_the_numbers_the_wrapper_opens)
{
    EXPECT_EQ(ComPortController::portNumberForName(QStringLiteral("COM7")), 7);
    EXPECT_EQ(ComPortController::portNumberForName(QStringLiteral("com12")), 12);
    EXPECT_EQ(ComPortController::portNumberForName(QStringLiteral("COM")), 0);
    EXPECT_EQ(ComPortController::portNumberForName(QStringLiteral("USB1")), 0);
    EXPECT_EQ(ComPortController::portNumberForName(QStringLiteral("ttyUSB0")), 1);
    EXPECT_EQ(ComPortController::portNumberForName(QStringLiteral("/dev/ttyACM1")), 102);
    const int pty = ComPortController::portNumberForName(QStringLiteral("/dev/pts/7"));
    EXPECT_GT(pty, 1000);
    EXPECT_EQ(ComPortController::portNumberForName(QStringLiteral("/dev/pts/7")), pty);
}

TEST(ComPortController, connect_in_dongle_mode_queues_open_then_start_and_follows_the_io)
{
    Rig r;
    r.c.setSelectedPortName(QStringLiteral("  COM3 "));
    EXPECT_EQ(r.c.selectedPortName(), QStringLiteral("COM3"));
    QSignalSpy names(&r.c, &ComPortController::selectedPortNameChanged);
    r.c.setSelectedPortName(QStringLiteral("COM3 "));
    EXPECT_EQ(names.count(), 0);

    EXPECT_TRUE(r.c.openSelectedPort());
    EXPECT_EQ(r.calls.slotNames(), (QStringList{"openPort", "start"}));
    EXPECT_EQ(r.calls.calls().front().args.front().toInt(), 3);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Connecting..."));
    EXPECT_FALSE(r.c.connectButtonEnabled());
    r.c.toggleConnection();  // nothing while connecting
    EXPECT_EQ(r.calls.calls().size(), 2);

    emit r.h.wrapper->ioStateChanged(true);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Connected on COM3"));
    EXPECT_EQ(r.c.connectButtonText(), QStringLiteral("Disconnect"));
    r.c.toggleConnection();
    EXPECT_EQ(r.calls.slotNames().last(), QStringLiteral("closePort"));
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Disconnecting..."));
    emit r.h.wrapper->ioStateChanged(false);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Disconnected"));
    EXPECT_EQ(r.c.connectButtonText(), QStringLiteral("Connect"));
}

TEST(ComPortController, every_publication_emits_its_five_signals_in_order)
{
    Rig r;
    QStringList order;
    QObject::connect(&r.c, &ComPortController::dongleStateChanged, [&] { order << "dongle"; });
    QObject::connect(&r.c, &ComPortController::connectionStateChanged, [&] { order << "connection"; });
    QObject::connect(&r.c, &ComPortController::statusTextChanged, [&] { order << "status"; });
    QObject::connect(&r.c, &ComPortController::connectButtonTextChanged, [&] { order << "text"; });
    QObject::connect(&r.c, &ComPortController::connectButtonEnabledChanged, [&] { order << "enabled"; });
    emit r.h.wrapper->ioStateChanged(false);
    emit r.h.wrapper->ioStateChanged(false);
    const QStringList one{"dongle", "connection", "status", "text", "enabled"};
    EXPECT_EQ(order, one + one);
}

TEST(ComPortController, gatt_mode_picks_the_best_proxy_and_connects_to_it)
{
    Rig r;
    QSignalSpy modes(&r.c, &ComPortController::useDongleChanged);
    r.c.setUseDongle(true);
    EXPECT_EQ(modes.count(), 0);
    r.c.setUseDongle(false);
    EXPECT_EQ(modes.count(), 1);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Ready to find GATT proxy"));

    ASSERT_TRUE(r.c.openSelectedPort());
    EXPECT_EQ(r.calls.slotNames(), QStringList{"requestGattProxyDevicesScan"});
    EXPECT_EQ(r.calls.calls().front().args.front().toInt(), 7000);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Searching for GATT proxy..."));
    EXPECT_EQ(r.c.connectButtonText(), QStringLiteral("Searching..."));

    // -60 beats -70; at -60 a node of the network beats a stranger; then the lower address.
    emit r.h.wrapper->gattProxyDevicesChanged(
        {proxy(0x30, -70, 2), proxy(0x20, -60), proxy(0x40, -60, 3), proxy(0x10, -60, 4), proxy(0x10, -60, 5)});
    EXPECT_EQ(r.c.gattProxyAddress(), 0x10u);
    EXPECT_EQ(r.calls.slotNames(), (QStringList{"requestGattProxyDevicesScan", "openGattProxyByAddress", "start"}));
    EXPECT_EQ(r.calls.calls()[1].args.front().toULongLong(), 0x10u);
    emit r.h.wrapper->gattProxyScanStateChanged(false);
    EXPECT_EQ(r.c.state(), ComPortController::Opening);  // waits for the connection attempt
    emit r.h.wrapper->ioStateChanged(true);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Connected via GATT (AA:BB:16)"));
}

TEST(ComPortController, a_gatt_scan_that_finds_nothing_ends_idle)
{
    Rig r;
    r.c.setUseDongle(false);
    ASSERT_TRUE(r.c.openSelectedPort());
    emit r.h.wrapper->gattProxyScanStateChanged(true);
    emit r.h.wrapper->gattProxyDevicesChanged({});
    emit r.h.wrapper->gattProxyScanStateChanged(false);
    EXPECT_EQ(r.c.state(), ComPortController::Idle);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Ready to find GATT proxy"));
    EXPECT_TRUE(r.c.connectButtonEnabled());
}

TEST(ComPortController, gatt_mode_says_why_the_computers_bluetooth_cannot_be_used)
{
    using platform::ble::RadioState;
    const struct {
        RadioState radio;
        const char* status;
    } cases[] = {
        {RadioState::NoAdapter, "No Bluetooth adapter found."},
        {RadioState::Off, "Bluetooth is turned off."},
        {RadioState::On, "Ready to find GATT proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Rig r;
        r.h.ble->setRadioState(c.radio);
        EXPECT_TRUE(r.c.bluetoothProblem().isEmpty());  // the dongle needs no radio of the computer
        r.c.setUseDongle(false);
        EXPECT_EQ(r.c.statusText(), QString::fromLatin1(c.status));
        EXPECT_EQ(r.c.connectButtonEnabled(), c.radio == RadioState::On);
        EXPECT_EQ(r.c.openSelectedPort(), c.radio == RadioState::On);
        r.c.setUseDongle(true);
        EXPECT_TRUE(r.c.bluetoothProblem().isEmpty());
    }
}

TEST(ComPortController, bluetooth_turned_on_later_is_followed)
{
    Rig r;
    r.h.ble->setRadioState(platform::ble::RadioState::Off);
    r.c.setUseDongle(false);
    ASSERT_FALSE(r.c.connectButtonEnabled());
    QSignalSpy status(&r.c, &ComPortController::statusTextChanged);
    r.c.checkBluetooth();
    EXPECT_EQ(status.count(), 0);  // nothing changed, nothing published
    r.h.ble->setRadioState(platform::ble::RadioState::On);
    r.c.checkBluetooth();
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(r.c.statusText(), QStringLiteral("Ready to find GATT proxy"));
    EXPECT_TRUE(r.c.connectButtonEnabled());
}

TEST(ComPortController, connect_without_a_network_stays_idle_and_says_what_is_missing)
{
    for (const bool dongle : {true, false}) {
        SCOPED_TRACE(dongle ? "dongle" : "gatt");
        Rig r;
        r.h.answers->useSqlite = true;
        const int area = currentAreaId.exchange(-1);
        r.c.setUseDongle(dongle);
        r.c.setSelectedPortName(QStringLiteral("COM3"));
        QSignalSpy texts(&r.c, &ComPortController::statusTextChanged);
        EXPECT_FALSE(r.c.openSelectedPort());
        EXPECT_TRUE(r.calls.calls().isEmpty());
        EXPECT_EQ(r.c.state(), int(ComPortController::Idle));
        EXPECT_EQ(r.c.statusText(), QStringLiteral("Open or create a network first"));
        EXPECT_EQ(texts.last(), QVariantList{QStringLiteral("Open or create a network first")});
        EXPECT_TRUE(r.c.connectButtonEnabled());
        // A network opened: the hint goes and Connect goes ahead.
        currentAreaId.store(1);
        EXPECT_TRUE(r.c.openSelectedPort());
        EXPECT_NE(r.c.statusText(), QStringLiteral("Open or create a network first"));
        currentAreaId.store(area);
    }
}
