// The document viewer's heading anchors, the missing-document warning and
// the About dialog's version.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "ui/common/Dialogs.h"
#include "ui/main/DocumentViewer.h"
#include "ui/main/MenuManager.h"
#include "uisupport/Screenshot.h"

namespace {

TEST(HeadingAnchors, are_lower_case_words_joined_and_numbered_on_repeats)
{
    QHash<QString, int> used;
    EXPECT_EQ(headingAnchorName(QStringLiteral("Setup"), used), QStringLiteral("setup"));
    EXPECT_EQ(headingAnchorName(QStringLiteral("Setup"), used), QStringLiteral("setup-1"));
    EXPECT_EQ(headingAnchorName(QStringLiteral("Setup!"), used), QStringLiteral("setup-2"));
    EXPECT_EQ(headingAnchorName(QStringLiteral("  Qt / Setup  Notes "), used), QStringLiteral("qt-setup-notes"));
    EXPECT_EQ(headingAnchorName(QStringLiteral("?!*"), used), QStringLiteral("section"));
    EXPECT_EQ(headingAnchorName(QStringLiteral("Getting Started -"), used), QStringLiteral("getting-started"));
}

TEST(DocumentViewer, marks_every_heading_with_its_anchor)
{
    const QString markdown = QStringLiteral(
        "# Setup\n\nFirst.\n\n## Setup\n\nSecond, see [the first](#setup).\n\n### Setup!\n\nThird.\n\n"
        "Plain text that is no heading.\n");
    std::unique_ptr<QDialog> viewer(buildDocumentViewer(nullptr, QStringLiteral("User Guide"), markdown, QDir::tempPath()));
    auto* browser = viewer->findChild<QTextBrowser*>("documentBrowser");
    QStringList anchors;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() < 1) continue;
        anchors << block.begin().fragment().charFormat().anchorNames();
    }
    EXPECT_EQ(anchors, (QStringList{"setup", "setup-1", "setup-2"}));
    EXPECT_EQ(browser->document()->begin().blockFormat().topMargin(), 4);
    EXPECT_FALSE(browser->openLinks());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("User Guide"));
    uitest::saveScreenshot(viewer.get(), "document_viewer");
}

TEST(DocumentViewer, warns_with_the_expected_place_of_a_missing_document)
{
    QList<ui::DialogRequest> asked;
    ui::setDialogAnswerer([&](const ui::DialogRequest& request) {
        asked << request;
        return ui::DialogAnswer{};
    });
    MenuManager menus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    menus.showDocument(QStringLiteral("Release Notes"), QStringLiteral("NO_SUCH_NOTES.md"));
    ui::setDialogAnswerer({});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(asked[0].title, QStringLiteral("Release Notes"));
    const QString path = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/NO_SUCH_NOTES.md");
    EXPECT_EQ(asked[0].text, QStringLiteral("Unable to open NO_SUCH_NOTES.md.\n\nExpected location:\n") + path);
}

TEST(AboutDialog, shows_the_trimmed_version_or_unknown)
{
    QTemporaryDir dir;
    auto write = [&](const QByteArray& bytes) {
        QFile file(dir.filePath("app_info.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    EXPECT_EQ(readAppVersion(dir.path()), QString());
    write(R"({"version": "  v1.4.2 "})");
    EXPECT_EQ(readAppVersion(dir.path()), QStringLiteral("v1.4.2"));
    write("[1, 2]");
    EXPECT_EQ(readAppVersion(dir.path()), QString());
    write("{not json");
    EXPECT_EQ(readAppVersion(dir.path()), QString());

    std::unique_ptr<QDialog> unknown(buildAboutDialog(nullptr, QString()));
    EXPECT_EQ(unknown->findChild<QLabel*>("versionLabel")->text(), QStringLiteral("Unknown"));
    std::unique_ptr<QDialog> about(buildAboutDialog(nullptr, QStringLiteral("v1.4.2")));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Tavrix"));
    about->resize(about->sizeHint());
    uitest::saveScreenshot(about.get(), "about_dialog");
}

}  // namespace
