// The observed-traffic decoder: what it passes on while idle and sniffing, the
// RSSI samples, the records' texts, and the listen groups that follow the port.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>

#include "support/ControlRig.h"
#include "support/DebugCapture.h"
#include "ui/control/SniffManager.h"
#include "uisupport/WrapperCallLog.h"

using namespace controltest;

namespace {

constexpr quint16 kGroup = 0xC000;
constexpr quint16 kLocal = 0x0001;

struct SniffRig : ControlRig {
    SniffRig() {
        setIoOpen(true);
        receiveGroups({kGroup, 0xC001});
        sniffer.setClockForTesting([] { return qint64(1767261600000); });
    }
    SniffManager sniffer{wrapper(), &connection};
};

TEST(SniffManager, idle_passes_only_sensor_status) {
    SniffRig r;
    QSignalSpy sensor(&r.sniffer, &SniffManager::sensorStatusReceived);
    QSignalSpy group(&r.sniffer, &SniffManager::sniffRespReceived);
    QSignalSpy rssi(&r.sniffer, &SniffManager::elementRssiSamplesChanged);

    emit r.wrapper()->accessRxEventReceived(rx(5, kGroup, 0x8204, {0x01}, true, -40));
    emit r.wrapper()->accessRxEventReceived(rx(5, kLocal, 0x52, {}, true, -40));
    EXPECT_EQ(group.count(), 0);
    EXPECT_EQ(rssi.count(), 0);
    ASSERT_EQ(sensor.count(), 1);
    const SniffResp resp = sensor[0][0].value<SniffResp>();
    EXPECT_EQ(resp.opcodeName, "SENSOR_STATUS");
    EXPECT_EQ(resp.orderNo, 1u);  // the dropped message took no number
    EXPECT_TRUE(r.sniffer.rssiSamples(5).isEmpty());
}

TEST(SniffManager, sniffing_samples_rssi_and_passes_group_traffic) {
    SniffRig r;
    r.connection.setStateForTesting(ComPortController::Open, true);
    r.setNodes({node("AA:BB:CC:DD:EE:05", {{5, {}}, {6, {}}})});
    r.sniffer.startSniffing();
    QSignalSpy group(&r.sniffer, &SniffManager::sniffRespReceived);
    QSignalSpy rssi(&r.sniffer, &SniffManager::elementRssiSamplesChanged);

    emit r.wrapper()->accessRxEventReceived(rx(6, kLocal, 0x8204, {0x01}, true, -55));
    EXPECT_EQ(group.count(), 0);
    ASSERT_EQ(rssi.count(), 1);
    EXPECT_EQ(rssi[0][0].value<ushort>(), 6);
    ASSERT_EQ(r.sniffer.rssiSamples(6).size(), 1);
    EXPECT_EQ(r.sniffer.rssiSamples(6).first().rssi, -55);

    AccessRxEvent devKey = rx(0x0042, kGroup, 0x8204, {0x01, 0x00, 0x0A});
    devKey.appKey = 0;
    devKey.netKeyIndex = 1;
    emit r.wrapper()->accessRxEventReceived(devKey);
    ASSERT_EQ(group.count(), 1);
    const SniffResp resp = group[0][0].value<SniffResp>();
    EXPECT_EQ(resp.orderNo, 2u);
    EXPECT_EQ(resp.appKeyText, "DevKey");
    EXPECT_EQ(resp.netKeyText, "0X0001");
    EXPECT_EQ(resp.macText, "(unknown)");
    EXPECT_EQ(resp.rssi, 0);
    EXPECT_EQ(resp.valueHex, "01 00 0A");
    EXPECT_EQ(resp.opcodeName, "GENERIC_ONOFF_STATUS");
    EXPECT_EQ(resp.rxTimeMs, 1767261600000);
    EXPECT_EQ(resp.timeText, QDateTime::fromMSecsSinceEpoch(1767261600000).toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(rssi.count(), 1);  // no RSSI carried, no sample

    emit r.wrapper()->accessRxEventReceived(rx(5, 0xC001, 0x8204, {0x00}));
    EXPECT_EQ(group.last()[0].value<SniffResp>().macText, "AA:BB:CC:DD:EE:05");
    EXPECT_EQ(group.last()[0].value<SniffResp>().appKeyText, "0X0000");
}

TEST(SniffManager, keeps_the_last_fifty_samples_across_restarts) {
    SniffRig r;
    r.connection.setStateForTesting(ComPortController::Open, true);
    r.sniffer.startSniffing();
    for (int i = 0; i < 51; ++i) {
        emit r.wrapper()->accessRxEventReceived(rx(5, kLocal, 0x8204, {quint8(i)}, true, int8_t(-i)));
    }
    const QList<SniffResp> samples = r.sniffer.rssiSamples(5);
    ASSERT_EQ(samples.size(), 50);
    EXPECT_EQ(samples.first().rssi, -1);  // the first sample went
    EXPECT_EQ(samples.last().rssi, -50);

    r.sniffer.stopSniffing();
    EXPECT_TRUE(r.sniffer.knownGroups().isEmpty());
    r.sniffer.startSniffing();
    QSignalSpy group(&r.sniffer, &SniffManager::sniffRespReceived);
    emit r.wrapper()->accessRxEventReceived(rx(5, kGroup, 0x8204, {0x01}));
    ASSERT_EQ(group.count(), 1);
    EXPECT_EQ(group[0][0].value<SniffResp>().orderNo, 1u);
    EXPECT_EQ(r.sniffer.rssiSamples(5).size(), 50);
}

TEST(SniffManager, listen_groups_follow_the_port) {
    SniffRig r;
    uitest::WrapperCallLog calls;
    r.connection.setStateForTesting(ComPortController::Idle, false);  // dongle mode, port closed
    r.sniffer.startSniffing();
    EXPECT_TRUE(r.sniffer.knownGroups().isEmpty());
    ASSERT_FALSE(calls.calls().empty());
    EXPECT_EQ(calls.calls().front().slot, "requestGroups");

    QSignalSpy group(&r.sniffer, &SniffManager::sniffRespReceived);
    emit r.wrapper()->accessRxEventReceived(rx(5, kGroup, 0x8204, {0x01}));
    EXPECT_EQ(group.count(), 0);

    r.connection.setStateForTesting(ComPortController::Open, true);  // the port opens
    EXPECT_EQ(r.sniffer.knownGroups(), (QSet<ushort>{kGroup, 0xC001}));
    emit r.wrapper()->accessRxEventReceived(rx(5, kGroup, 0x8204, {0x01}));
    EXPECT_EQ(group.count(), 1);

    r.receiveGroups({0xC005});  // a new group snapshot
    EXPECT_EQ(r.sniffer.knownGroups(), (QSet<ushort>{0xC005}));

    r.connection.setStateForTesting(ComPortController::Idle, false);  // the port closes
    EXPECT_TRUE(r.sniffer.knownGroups().isEmpty());

    // GATT mode needs no dongle port.
    r.connection.setUseDongle(false);
    EXPECT_EQ(r.sniffer.knownGroups(), (QSet<ushort>{0xC005}));
    // Back to the dongle with its port closed.
    r.connection.setUseDongle(true);
    EXPECT_TRUE(r.sniffer.knownGroups().isEmpty());
}

TEST(SniffManager, debug_output_writes_sniff_lines) {
    SniffRig r;
    r.connection.setStateForTesting(ComPortController::Open, true);
    r.sniffer.debugOutput = true;
    r.sniffer.startSniffing();
    hosttest::DebugCapture debug;
    emit r.wrapper()->accessRxEventReceived(rx(0x0005, kGroup, 0x8204, {0x01, 0x00, 0x0A}));
    emit r.wrapper()->accessRxEventReceived(rx(0x0005, kLocal, 0x8204, {0x01}));
    const QString time = QDateTime::fromMSecsSinceEpoch(1767261600000).toString("yyyy-MM-dd HH:mm:ss");
    const QString expected =
        QStringLiteral("\n[SNIFF] #1 %1 net=0X0000 app=0X0000 mac=(unknown) el=0X0005 grp=0XC000 opcode=0X8204 "
                       "GENERIC_ONOFF_STATUS val={\"presentOnOff\":\"ON\",\"remainingTime\":10,\"targetOnOff\":"
                       "\"OFF\"} valHex=[01 00 0A]")
            .arg(time);
    EXPECT_EQ(debug.startingWith("\n[SNIFF]"), (QStringList{expected}));
}

}  // namespace
