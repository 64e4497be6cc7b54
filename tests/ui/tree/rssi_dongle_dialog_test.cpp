#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>

#include "support/WrapperHarness.h"
#include "ui/common/ComPortController.h"
#include "ui/control/SniffManager.h"
#include "ui/tree/RssiDongleDialog.h"
#include "uisupport/Screenshot.h"

namespace {

constexpr ushort kElement = 0x001A;

AccessRxEvent heard(ushort src, int rssi)
{
    AccessRxEvent e;
    e.src = src;
    e.dst = 0x0001;
    e.opcode = 0x8204;
    e.appKey = 1;
    e.hasRssi = 1;
    e.rssi = int8_t(rssi);
    e.params = {0x01};
    return e;
}

// A sniffing manager on the test wrapper with a fixed clock.
struct SniffingRig {
    SniffingRig()
    {
        MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
        connection.setStateForTesting(ComPortController::Open, true);
        sniffer.setClockForTesting([] { return qint64(1767261600000); });
        sniffer.startSniffing();
    }
    void hear(ushort src, int rssi) { emit h.wrapper->accessRxEventReceived(heard(src, rssi)); }

    wrappertest::WrapperHarness h;
    ComPortController connection{h.wrapper.get(), nullptr};
    SniffManager sniffer{h.wrapper.get(), &connection};
};

TEST(RssiDongleDialog, without_samples_shows_dashes_and_the_explanation)
{
    auto* dialog = new RssiDongleDialog(kElement, nullptr, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("RSSI from Dongle"));
    EXPECT_EQ(dialog->size(), QSize(420, 360));
    EXPECT_EQ(dialog->findChild<QLabel*>("labelRssiElement")->text(), QStringLiteral("Element 0X001A"));
    EXPECT_EQ(dialog->statistics(), QStringLiteral("Min: -- dBm   Max: -- dBm   Avg: -- dBm"));
    EXPECT_EQ(dialog->samplesText(), QStringLiteral("No RSSI samples received from the dongle for this element yet."));
    dialog->show();
    uitest::saveScreenshot(dialog, "rssi_dialog_no_samples");
    QPointer<RssiDongleDialog> guard(dialog);
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST(RssiDongleDialog, follows_the_elements_samples_and_keeps_the_last_fifty)
{
    SniffingRig r;
    RssiDongleDialog dialog(kElement, &r.sniffer, nullptr);
    dialog.show();
    r.hear(kElement, -40);
    r.hear(kElement, -61);
    r.hear(0x0030, -90);  // another element changes nothing here
    EXPECT_EQ(dialog.statistics(), QStringLiteral("Min: -61 dBm   Max: -40 dBm   Avg: -50.5 dBm"));
    const QString time = QDateTime::fromMSecsSinceEpoch(1767261600000).toString("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(dialog.samplesText(),
              QStringLiteral(" 1. %1  RSSI -40 dBm\n 2. %1  RSSI -61 dBm").arg(time));
    uitest::saveScreenshot(&dialog, "rssi_dialog_during_run");

    for (int i = 0; i < 49; ++i) r.hear(kElement, -50 - (i % 10));
    const QStringList lines = dialog.samplesText().split('\n');
    ASSERT_EQ(lines.size(), 50);
    EXPECT_TRUE(lines.first().startsWith(" 1. ")) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith("RSSI -61 dBm"));  // the first sample was dropped
    EXPECT_TRUE(lines.last().startsWith("50. "));
    uitest::saveScreenshot(&dialog, "rssi_dialog_after_run");
}

TEST(RssiDongleDialog, keeps_the_newest_sample_in_view_unless_the_user_scrolled_up)
{
    SniffingRig r;
    RssiDongleDialog dialog(kElement, &r.sniffer, nullptr);
    dialog.show();
    QScrollBar* bar = dialog.findChild<QPlainTextEdit*>("textRssiSamples")->verticalScrollBar();
    for (int i = 0; i < 30; ++i) r.hear(kElement, -40 - i);
    ASSERT_GT(bar->maximum(), 0) << "the samples fit the view: nothing to scroll";
    EXPECT_EQ(bar->value(), bar->maximum());
    uitest::saveScreenshot(&dialog, "rssi_dialog_newest_in_view");

    // Scrolled up to read older samples: new ones do not pull the view away.
    bar->setValue(3);
    r.hear(kElement, -45);
    EXPECT_EQ(bar->value(), 3);
    // Back at the bottom: it follows again, also once the oldest samples drop out.
    bar->setValue(bar->maximum());
    for (int i = 0; i < 30; ++i) r.hear(kElement, -50);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(dialog.samplesText().endsWith("RSSI -50 dBm"));
}

}  // namespace
