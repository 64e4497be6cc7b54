// The document viewer's heading anchors, the missing-document warning and
// the About dialog's version.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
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

// The documents shipped beside the program open, and every link of their contents reaches a heading.
TEST(DocumentViewer, opens_the_shipped_guide_and_notes_whose_contents_links_reach_their_headings)
{
    QList<ui::DialogRequest> warnings;
    ui::setDialogAnswerer([&](const ui::DialogRequest& request) {
        warnings << request;
        return ui::DialogAnswer{};
    });
    QStringList shown;
    MenuManager::setDialogRunnerForTesting([&](QDialog* dialog) {
        auto* browser = dialog->findChild<QTextBrowser*>("documentBrowser");
        EXPECT_TRUE(browser);
        if (!browser) return int(QDialog::Rejected);
        QStringList anchors;
        for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
            if (block.blockFormat().headingLevel() > 0) anchors << block.begin().fragment().charFormat().anchorNames();
        const bool guide = dialog->windowTitle() == QStringLiteral("User Guide");
        QFile source(QCoreApplication::applicationDirPath() + (guide ? "/USER_GUIDE.md" : "/RELEASE_NOTES.md"));
        EXPECT_TRUE(source.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(source.readAll());
        static const QRegularExpression link(QStringLiteral("\\]\\(#([^)]+)\\)"));
        for (auto it = link.globalMatch(markdown); it.hasNext();) {
            const QString fragment = it.next().captured(1);
            EXPECT_TRUE(anchors.contains(fragment)) << fragment.toStdString() << " in " << anchors.join(' ').toStdString();
        }
        dialog->resize(900, 700);
        uitest::saveScreenshot(dialog, guide ? "help_user_guide" : "help_release_notes");
        shown << dialog->windowTitle();
        return int(QDialog::Accepted);
    });
    MenuManager menus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    menus.showDocument(QStringLiteral("User Guide"), QStringLiteral("USER_GUIDE.md"));
    menus.showDocument(QStringLiteral("Release Notes"), QStringLiteral("RELEASE_NOTES.md"));
    MenuManager::setDialogRunnerForTesting({});
    ui::setDialogAnswerer({});
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(shown, (QStringList{"User Guide", "Release Notes"}));
}
