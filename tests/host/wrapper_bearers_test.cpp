/*
 * Checks how the wrapper opens, closes and switches its two bearers, the dongle's serial port and
 * the GATT proxy link. A request is audited at once and sets a transition flag; the result comes
 * later through the event loop, so the tests wait with ioSettled() before they look at the open
 * state. While the flag is set, further port and mode requests are ignored. A simulated dongle and
 * a simulated Bluetooth side answer in place of hardware, and the recorded audits, log texts and
 * event kinds are compared after each step.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sim/SimDongle.h"
#include "support/WrapperHarness.h"

using namespace wrappertest;
using Peer = MeshHostWrapperTestPeer;

namespace {

constexpr uint64_t kProxy = 0xC21122334455;
constexpr uint64_t kOther = 0xC2000000AA02;
constexpr uint64_t kExcluded = 0x0080E127F76A;

// Builds the record expected in h.audits. An action without details gets no "details" entry,
// because an empty object there would make the JSON comparison fail.
QJsonObject audit(const char* action, const QJsonObject& details = {}) {
    QJsonObject r{{"kind", "command"}, {"action", action}};
    if (!details.isEmpty()) r.insert("details", details);
    return r;
}

// Signals that tell the order of a transition.
struct Transitions {
    explicit Transitions(MeshHostWrapper& w) {
        QObject::connect(&w, &MeshHostWrapper::ioTransitionStateChanged,
                         [this](bool on) { seen << (on ? "transition on" : "transition off"); });
        QObject::connect(&w, &MeshHostWrapper::ioStateChanged, [this](bool open) { seen << (open ? "open" : "closed"); });
    }
    QStringList seen;
};

// Empties the records compared in these tests, so that the next check covers just the calls made
// after it. Calling it after openArea() removes what the opening itself wrote.
void clear(WrapperHarness& h) {
    h.audits.clear();
    h.logTexts.clear();
    h.kinds.clear();
}

// Runs the event loop until the transition flag drops and returns false if that does not happen.
// True says only that the attempt is over, not that it succeeded; callers check isIoOpen() or the
// log for that.
bool ioSettled(WrapperHarness& h) {
    return hosttest::pumpUntil([&] { return !h.wrapper->isIoTransitioning(); });
}

// Goes through the conditions under which a port request is dropped without an audit or event:
// backend stopped, transition pending, port already open and, for closing, port already closed.
TEST(WrapperBearers, open_port_acts_only_with_a_running_backend_and_an_idle_closed_bearer) {
    sim::SimDongle dongle;
    WrapperHarness h;
    const int port = static_cast<int>(dongle.portNumber());
    h.wrapper->openPort(port);  // backend stopped
    EXPECT_TRUE(h.audits.empty());
    EXPECT_TRUE(h.kinds.empty());

    h.openArea(0);
    clear(h);
    // Sets the flag by hand, so both calls meet a pending transition without the timing of a real
    // one.
    Peer::setIoTransitioning(*h.wrapper, true);
    h.wrapper->openPort(port);
    h.wrapper->closePort();
    Peer::setIoTransitioning(*h.wrapper, false);
    EXPECT_TRUE(h.audits.empty());
    EXPECT_TRUE(h.kinds.empty());

    Transitions t(*h.wrapper);
    h.wrapper->openPort(port);
    const QString path = QString::fromStdString(dongle.slavePath());
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("open_port", {{"com", port}, {"path", path}})});
    // The audit is written within the call, but the port opens in the background; until then the
    // flag keeps out a second request.
    EXPECT_TRUE(h.wrapper->isIoTransitioning());
    ASSERT_TRUE(ioSettled(h));
    EXPECT_TRUE(h.wrapper->isIoOpen());
    EXPECT_EQ(h.logTexts, QStringList{"[IO] opened"});
    EXPECT_EQ(t.seen, QStringList{"open"});  // a port open is not announced as a transition

    clear(h);
    h.wrapper->openPort(port);  // already open
    EXPECT_TRUE(h.audits.empty());

    h.wrapper->closePort();
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("close_port")});
    ASSERT_TRUE(ioSettled(h));
    EXPECT_FALSE(h.wrapper->isIoOpen());
    EXPECT_EQ(h.logTexts, QStringList{"[IO] closed"});
    EXPECT_EQ(t.seen, (QStringList{"open", "closed"}));
    clear(h);
    h.wrapper->closePort();  // already closed
    EXPECT_TRUE(h.audits.empty());
}

// A failed open ends in the same IoClosed event as a close, and the payload's "ok" tells them
// apart. Readiness is lost as well: hasNetKeys() is true before the attempt and false after it.
TEST(WrapperBearers, a_failed_open_reports_closed_and_arms_readiness_again) {
    WrapperHarness h;
    h.openArea(0);
    ASSERT_TRUE(h.wrapper->hasNetKeys());
    // The harness keeps the event kinds alone, so the payloads are collected here.
    std::vector<QVariantMap> io;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::event, [&](const UiBusEvent& e) {
        if (e.kind == UiBusEvent::IoClosed || e.kind == UiBusEvent::IoOpened) io.push_back(e.payload);
    });
    clear(h);
    h.wrapper->openPort(0);  // no such port
    ASSERT_TRUE(ioSettled(h));
    ASSERT_EQ(io.size(), 1u);
    // The closed event comes before any other event of the failed attempt.
    EXPECT_EQ(h.kinds.front(), UiBusEvent::IoClosed);
    EXPECT_EQ(io[0].value("ok"), QVariant(false));
    EXPECT_EQ(h.logTexts, (QStringList{"[IO] open failed", "[IO] Cannot open the port: no such device"}));
    EXPECT_FALSE(h.wrapper->isIoOpen());
    EXPECT_FALSE(h.wrapper->hasNetKeys());
}

// The switch has two paths. With the bearer closed the mode changes within the call; with it open
// the close must finish first, so that the mode never changes under a live port.
TEST(WrapperBearers, the_bearer_mode_switches_at_once_when_closed_and_after_the_close_when_open) {
    sim::SimDongle dongle;
    WrapperHarness h;
    h.openArea(0);
    clear(h);
    h.wrapper->setUseGatt(false);  // already dongle mode
    EXPECT_TRUE(h.audits.empty());

    h.wrapper->setUseGatt(true);
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("set_bearer_gatt")});
    EXPECT_TRUE(h.wrapper->isGattMode());
    // The mode is held by the wrapper, the host and the transport, and the three must agree after
    // the switch.
    EXPECT_TRUE(h.wrapper->meshHost()->useGatt());
    EXPECT_EQ(h.wrapper->meshHost()->transport().gattMode.load(), 1);
    EXPECT_EQ(h.logTexts, QStringList{"[IO] GATT mode enabled"});
    // Nothing was open, so no close is announced.
    EXPECT_EQ(std::count(h.kinds.begin(), h.kinds.end(), int(UiBusEvent::IoClosed)), 0);
    h.drain();
    EXPECT_EQ(std::count(h.kinds.begin(), h.kinds.end(), int(UiBusEvent::NetKeyList)), 1);  // the area's keys asked for

    // The port is for dongle mode only.
    clear(h);
    h.wrapper->openPort(static_cast<int>(dongle.portNumber()));
    EXPECT_EQ(h.logTexts, QStringList{"[IO] open port ignored while GATT mode is enabled"});
    EXPECT_TRUE(h.audits.empty());
    EXPECT_FALSE(h.wrapper->isIoTransitioning());

    // Returning to dongle mode needs no wait, since no bearer is open, and the port can be opened
    // in the very next call.
    h.wrapper->setUseGatt(false);
    h.wrapper->openPort(static_cast<int>(dongle.portNumber()));
    ASSERT_TRUE(ioSettled(h));
    ASSERT_TRUE(h.wrapper->isIoOpen());

    // With the port open, the close comes first.
    clear(h);
    h.wrapper->setUseGatt(true);
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("set_bearer_gatt")});
    // The request is audited already, yet the old mode still holds until the port is closed.
    EXPECT_FALSE(h.wrapper->isGattMode());
    EXPECT_TRUE(h.wrapper->isIoTransitioning());
    ASSERT_TRUE(ioSettled(h));
    EXPECT_TRUE(h.wrapper->isGattMode());
    EXPECT_FALSE(h.wrapper->isIoOpen());
    EXPECT_TRUE(h.wrapper->meshHost()->useGatt());
    // This path has its own text; a switch with a closed bearer logs "[IO] GATT mode enabled".
    EXPECT_EQ(h.logTexts.last(), "[IO] switched to GATT mode");
    // The close inside the switch writes no "close_port" audit, so one request leaves one record.
    EXPECT_EQ(h.audits.size(), 1u);
    EXPECT_EQ(std::count(h.kinds.begin(), h.kinds.end(), int(UiBusEvent::IoClosed)), 1);

    // No switch while another transition runs.
    clear(h);
    Peer::setIoTransitioning(*h.wrapper, true);
    h.wrapper->setUseGatt(false);
    EXPECT_EQ(h.logTexts, QStringList{"[IO] bearer switch ignored while IO transition is pending"});
    EXPECT_TRUE(h.audits.empty());
    EXPECT_TRUE(h.wrapper->isGattMode());
}

// Six calls give six lines in call order: three refusals in dongle mode, the switch itself, then
// two refusals in GATT mode. Address 0 is invalid and is turned away before a connection is tried.
TEST(WrapperBearers, gatt_proxy_refusals_tell_why_in_one_line) {
    WrapperHarness h;
    h.openArea(0);
    clear(h);
    h.wrapper->openGattProxy(0x0100);
    h.wrapper->openGattProxyByAddress(kProxy);
    h.wrapper->sendGattProxyFilter();
    h.wrapper->setUseGatt(true);
    // Removes the audit of the switch, so the final check is about the two refusals that follow.
    h.audits.clear();
    h.wrapper->openGattProxyByAddress(0);
    h.wrapper->sendGattProxyFilter();
    EXPECT_EQ(h.logTexts, (QStringList{"[IO] open GATT proxy ignored while dongle mode is enabled",
                                       "[IO] open GATT proxy ignored while dongle mode is enabled",
                                       "[GATT] send filter ignored while dongle mode is enabled",
                                       "[IO] GATT mode enabled",
                                       "[IO] open GATT proxy ignored because Bluetooth address is invalid",
                                       "[GATT] send filter ignored because GATT proxy is not connected"}));
    EXPECT_TRUE(h.audits.empty());
}

// Follows a proxy from the scan through the connection to the close. The scan matches advertisers
// with stored nodes, and the name found there is used again when the connection is made by address
// alone.
TEST(WrapperBearers, a_proxy_scan_names_the_nodes_and_the_connection_uses_the_name) {
    WrapperHarness h;
    NodeRecord lamp = hosttest::proxyNodeRecord(0x0100, kProxy, 0x01);
    lamp.name = "Lamp";
    h.storeNodes({lamp});
    h.ble->addDevice(hosttest::proxyDevice(kProxy));
    auto other = hosttest::proxyDevice(kOther);
    other.name = "Other";
    h.ble->addDevice(other);
    // Three devices advertise but two are listed below, so this one is filtered out by the scan.
    h.ble->addDevice(hosttest::proxyDevice(kExcluded));
    h.openArea(0);
    clear(h);

    QList<UiGattProxyDevice> listed;
    QStringList scanning;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::gattProxyDevicesChanged,
                     [&](const QList<UiGattProxyDevice>& d) { listed = d; });
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::gattProxyScanStateChanged,
                     [&](bool on) { scanning << (on ? "on" : "off"); });
    // The scan does not need GATT mode.
    h.wrapper->requestGattProxyDevicesScan(100);
    h.wrapper->requestGattProxyDevicesScan();
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("scan_gatt_proxy_devices", {{"timeout_ms", 500}})});
    ASSERT_TRUE(hosttest::endProxyScanOnceSeen(*h.wrapper->meshHost(), *h.ble));
    ASSERT_TRUE(hosttest::pumpUntil([&] { return !h.wrapper->isGattProxyScanning(); }));
    EXPECT_EQ(scanning, (QStringList{"on", "off"}));
    ASSERT_EQ(listed.size(), 2);
    // The order of the list is not assumed. The device with a nonzero unicast is the one matched
    // to a node: if the first has 0, the second is taken.
    const UiGattProxyDevice& named = listed[0].unicast ? listed[0] : listed[1];
    EXPECT_EQ(named.address, kProxy);
    EXPECT_EQ(named.nodeName, "Lamp");
    EXPECT_EQ(named.addressText, "C2:11:22:33:44:55");
    // Three fixed lines plus one for each of the two devices; the next check needs at least the
    // first three.
    ASSERT_GE(h.logTexts.size(), 5);
    EXPECT_EQ(h.logTexts.mid(0, 3),
              (QStringList{"[GATT] scanning for live Mesh Proxy advertisers (500 ms)",
                           "[GATT] scan request ignored while another scan is running",
                           "[GATT] discovered 2 live Mesh Proxy advertiser(s)"}));
    // Just the matched device has a node in its line; the other advertiser belongs to no stored
    // node.
    EXPECT_TRUE(h.logTexts.filter("node=0X0100").size() == 1);

    clear(h);
    h.wrapper->requestGattProxyDevicesScan(60000);
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("scan_gatt_proxy_devices", {{"timeout_ms", 10000}})});
    ASSERT_TRUE(hosttest::endProxyScanOnceSeen(*h.wrapper->meshHost(), *h.ble));
    ASSERT_TRUE(hosttest::pumpUntil([&] { return !h.wrapper->isGattProxyScanning(); }));

    // Connecting by address: announced as a transition that ends before the bearer opens.
    h.wrapper->setUseGatt(true);
    clear(h);
    Transitions t(*h.wrapper);
    // The caller passes no name, yet the audit below contains "Lamp", which comes from the node
    // matched to this address.
    h.wrapper->openGattProxyByAddress(kProxy);
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("open_gatt_proxy_by_address",
                                                       {{"bluetooth_address", "0XC21122334455"}, {"name", "Lamp"}})});
    ASSERT_TRUE(ioSettled(h));
    EXPECT_EQ(t.seen, (QStringList{"transition on", "transition off", "open"}));
    EXPECT_TRUE(h.wrapper->isIoOpen());
    EXPECT_EQ(h.logTexts, QStringList{"[IO] GATT Mesh Proxy connected"});

    clear(h);
    // The same call that is refused without a connection now goes through and is audited.
    h.wrapper->sendGattProxyFilter();
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("send_gatt_proxy_filter")});
    EXPECT_EQ(h.logTexts, QStringList{"[GATT] sending proxy filter accept-list"});

    // Closing in GATT mode closes the proxy link.
    clear(h);
    h.wrapper->closePort();
    ASSERT_TRUE(ioSettled(h));
    EXPECT_FALSE(h.wrapper->isIoOpen());
    EXPECT_EQ(h.logTexts, QStringList{"[IO] closed"});
}

// A failed proxy connection goes through the same steps as a successful one and differs in the
// last, "closed" in place of "open". A view that waits for the end of the transition is thus
// released in both cases.
TEST(WrapperBearers, a_proxy_that_cannot_be_reached_reports_the_failure) {
    WrapperHarness h;
    h.openArea(0);
    h.wrapper->setUseGatt(true);
    clear(h);
    Transitions t(*h.wrapper);
    h.wrapper->openGattProxy(0x0777);  // no such node
    EXPECT_EQ(h.audits, std::vector<QJsonObject>{audit("open_gatt_proxy", {{"unicast", 0x0777}})});
    ASSERT_TRUE(ioSettled(h));
    EXPECT_EQ(t.seen, (QStringList{"transition on", "transition off", "closed"}));
    EXPECT_EQ(h.logTexts, QStringList{"[IO] GATT Mesh Proxy connect failed"});
}

// The answer is always posted, even when it is already known to be false, so a caller's callback
// does not run inside its own call.
TEST(WrapperBearers, filter_readiness_is_answered_later_and_never_at_once) {
    WrapperHarness h;
    h.openArea(0);
    std::vector<bool> answers;
    h.wrapper->ensureGattProxyFilterReady(0x0100, [&](bool ok) { answers.push_back(ok); });
    // An empty callback must be accepted; calling an empty std::function would throw.
    h.wrapper->ensureGattProxyFilterReady(0x0100, {});  // nothing to answer
    EXPECT_TRUE(answers.empty());
    // Delivers the posted answer. One entry results, since the second request had nothing to call.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

// Three calls give two log lines, because repeating the current setting changes nothing and is not
// logged. The setting goes straight to the transport's flag, with no drain needed and no audit
// written.
TEST(WrapperBearers, the_gatt_receive_trace_is_hidden_and_shown) {
    WrapperHarness h;
    Transport& transport = h.wrapper->meshHost()->transport();
    h.wrapper->setHideGattRxPayloadLog(true);
    h.wrapper->setHideGattRxPayloadLog(true);
    EXPECT_EQ(transport.hideGattRxNetworkLog.load(), 1);
    h.wrapper->setHideGattRxPayloadLog(false);
    EXPECT_EQ(transport.hideGattRxNetworkLog.load(), 0);
    EXPECT_EQ(h.logTexts, (QStringList{"[GATT] network RX payload logging hidden",
                                       "[GATT] network RX payload logging shown"}));
    EXPECT_TRUE(h.audits.empty());
}

}  // namespace
