// The status bar: the running operation, the batch summary with its popup,
// the connection chip and the version line.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>

#include "ui/common/ComPortController.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/StatusSpinner.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

namespace {

class StatusBar : public ::testing::Test {
protected:
    StatusBar() { bar.resize(1100, 32); }
    ApplicationStatusBar bar;
};

TEST_F(StatusBar, a_running_operation_shows_its_text_and_spinner)
{
    bar.setOperationStatus(QStringLiteral("  Provisioning 2 devices  "), true, false);
    EXPECT_EQ(bar.operationLabel->text(), QStringLiteral("Provisioning 2 devices"));
    EXPECT_FALSE(bar.operationLabel->isHidden());
    EXPECT_FALSE(bar.spinner->isHidden());
    EXPECT_TRUE(bar.spinner->timer.isActive());
    bar.setOperationStatus(QStringLiteral("Configuration failed"), false, true);
    EXPECT_TRUE(bar.spinner->isHidden());
    EXPECT_FALSE(bar.spinner->timer.isActive());
    EXPECT_EQ(bar.operationLabel->styleSheet(), QStringLiteral("color: #B42318; font-weight: 600;"));
}

TEST_F(StatusBar, a_summary_stays_until_a_new_text_replaces_it)
{
    bar.setOperationStatus(QStringLiteral("Configuring"), true, false);
    bar.setOperationSummary(3, 0, {"Node 0x0002", "Node 0x0005", "Node <7>"}, {});
    EXPECT_EQ(bar.successButton->text(), QStringLiteral("3 successful,"));
    EXPECT_TRUE(bar.successButton->isEnabled());
    EXPECT_EQ(bar.failureButton->text(), QStringLiteral("0 failed"));
    EXPECT_FALSE(bar.failureButton->isHidden());
    EXPECT_FALSE(bar.failureButton->isEnabled());
    EXPECT_TRUE(bar.operationLabel->isHidden());
    EXPECT_TRUE(bar.spinner->isHidden());
    uitest::saveScreenshot(&bar, QStringLiteral("mainwindow_statusbar_summary"));

    // An empty text and a closing line telling the outcome leave it.
    bar.setOperationStatus(QString(), false, false);
    EXPECT_FALSE(bar.summaryBox->isHidden());
    bar.setOperationStatus(QStringLiteral("Done: 3 Success, 0 FAILED"), false, false);
    EXPECT_FALSE(bar.summaryBox->isHidden());
    EXPECT_EQ(bar.successCount, 3);

    const QString html = bar.operationDetailsHtml();
    EXPECT_TRUE(html.startsWith(QStringLiteral("<h3>Successful (3)</h3><p style='margin:3px 0'>&#10003; Node 0x0002</p>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&#10003; Node &lt;7&gt;</p>")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("<h3 style='color:#B42318'>Failed (0)</h3><p>None</p>")));

    bar.setOperationStatus(QStringLiteral("Scanning"), true, false);
    EXPECT_TRUE(bar.summaryBox->isHidden());
    EXPECT_TRUE(bar.successTexts.isEmpty());
    EXPECT_EQ(bar.successCount, 0);
    EXPECT_EQ(bar.showOperationDetails(bar.successButton), nullptr);
}

TEST_F(StatusBar, the_details_popup_lists_the_batch)
{
    bar.show();
    bar.setOperationSummary(2, 1, {"Node 0x0002", "Node 0x0003"}, {"Node 0x0004: time-out"});
    QFrame* popup = bar.showOperationDetails(bar.failureButton);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), QStringLiteral("operationDetailsPopup"));
    EXPECT_EQ(popup->width(), 520);
    EXPECT_GE(popup->height(), 180);
    EXPECT_LE(popup->height(), 410);
    uitest::saveScreenshot(popup, QStringLiteral("mainwindow_statusbar_details_popup"));
    popup->close();
}

TEST(StatusBarPopup, stays_inside_the_available_area)
{
    const QRect screen(0, 0, 1920, 1040);
    const QSize popup(520, 300);
    // Anchor near the right: right edge on the anchor's right edge, 6 px above it.
    EXPECT_EQ(operationPopupPosition(QRect(1000, 1010, 80, 20), popup, screen), QPoint(1079 - 520, 1010 - 306));
    // Near the left and the top: clamped.
    EXPECT_EQ(operationPopupPosition(QRect(10, 100, 80, 20), popup, screen), QPoint(0, 0));
    // Beyond the right edge.
    EXPECT_EQ(operationPopupPosition(QRect(1900, 1010, 80, 20), popup, screen), QPoint(1919 - 520, 704));
}

TEST_F(StatusBar, connection_chip_colours)
{
    struct Case {
        bool connected, transitioning;
        const char* colour;
    } cases[] = {{true, false, "#059467"}, {false, true, "#D97706"}, {false, false, "#64748B"}, {true, true, "#059467"}};
    for (const Case& c : cases) {
        bar.setConnectionStatus(QStringLiteral(" Connected on /dev/pts/3 "), c.connected, c.transitioning);
        EXPECT_EQ(bar.connectionDot->styleSheet(),
                  QStringLiteral("background: %1; border-radius: 4px;").arg(QLatin1String(c.colour)));
    }
    EXPECT_EQ(bar.connectionLabel->text(), QStringLiteral("Connected on /dev/pts/3"));
    EXPECT_FALSE(bar.connectionBox->isHidden());
    bar.setConnectionStatus(QStringLiteral("  "), false, false);
    EXPECT_TRUE(bar.connectionBox->isHidden());
}

TEST_F(StatusBar, an_area_change_clears_the_operation_display)
{
    bar.setOperationSummary(1, 2, {"a"}, {"b", "c"});
    bar.resetOperationDisplay();
    EXPECT_TRUE(bar.summaryBox->isHidden());
    EXPECT_TRUE(bar.successButton->isHidden());
    EXPECT_TRUE(bar.failureTexts.isEmpty());
    EXPECT_EQ(bar.failureCount, 0);
    EXPECT_TRUE(bar.operationLabel->text().isEmpty());
}

TEST(AppVersion, read_from_app_info)
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("app_info.json"));
    EXPECT_EQ(readAppVersionIn(folder.path()), QStringLiteral("Unknown"));
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version": " v2.4.1 "})", "2.4.1"}, {R"({"version": "V10"})", "10"}, {R"({"version": "3.0"})", "3.0"},
        {R"({"version": "v"})", "Unknown"},      {R"({"version": ""})", "Unknown"}, {R"(["1.0"])", "Unknown"},
        {"not json", "Unknown"}};
    for (const auto& [content, expected] : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_EQ(readAppVersionIn(folder.path()), QLatin1String(expected)) << content;
    }
}

}  // namespace

// Sequence numbers used up (a mark saved beyond 24 bits before the dialog
// refused it): the next message is not sent, and the tree's status line and
// the status bar say why and what to do.
TEST(StatusBarMesh, used_up_sequence_numbers_are_told_in_the_tree_status_line_and_the_status_bar)
{
    uitest::WrapperMesh m;
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    ApplicationStatusBar bar;
    bar.resize(1100, 32);
    QObject::connect(&panel, &ProvPanel::operationStatusChanged, &bar, &ApplicationStatusBar::setOperationStatus);
    bool failed = false;
    QObject::connect(&panel, &ProvPanel::operationStatusChanged,
                     [&](const QString&, bool, bool isError) { failed = isError; });
    ASSERT_TRUE(m.openDongle());

    m.wrapper().meshHost()->runtimeDb().setSeq(0xFFFFFF);
    m.wrapper().genericOnOffSetUnack(0xC000, 0, true);
    const QString told = QStringLiteral("Sending stopped: sequence numbers used up; the network needs an IV Update");
    ASSERT_TRUE(uitest::pumpUntil([&] { return bar.operationLabel->text() == told; }));
    EXPECT_TRUE(failed);
    EXPECT_EQ(bar.operationLabel->styleSheet(), QStringLiteral("color: #B42318; font-weight: 600;"));
    uitest::saveScreenshot(&bar, QStringLiteral("statusbar_sending_stopped"));
}

