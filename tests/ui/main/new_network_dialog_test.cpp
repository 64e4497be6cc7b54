// The "Create New Network" dialog on its own: what enables its primary
// button, and which clicks in the drop zone ask for a picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "support/MainWindowFixture.h"
#include "ui/main/NewNetworkDialog.h"
#include "uisupport/Screenshot.h"

namespace {

QStringList debugLines;

void collectDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg) debugLines << text;
}

class NewNetworkDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog.show();
        button = dialog.findChild<QPushButton*>(QStringLiteral("createButton"));
        zone = dialog.findChild<QWidget*>(QStringLiteral("dropZone"));
        hint = dialog.findChild<QLabel*>(QStringLiteral("dropHint"));
        preview = dialog.findChild<QLabel*>(QStringLiteral("preview"));
        name = dialog.findChild<QLineEdit*>(QStringLiteral("nameField"));
    }
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    QTemporaryDir folder;
    QString answer;
    int asked = 0;
    NewNetworkDialog dialog{nullptr, QStringLiteral("New Layout #4"), [this] {
                                ++asked;
                                return answer;
                            }};
    QPushButton* button = nullptr;
    QWidget* zone = nullptr;
    QLabel* hint = nullptr;
    QLabel* preview = nullptr;
    QLineEdit* name = nullptr;
};

TEST_F(NewNetworkDialogTest, create_needs_a_name_and_a_loaded_picture)
{
    EXPECT_EQ(name->text(), QStringLiteral("New Layout #4"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Fill in all required fields to proceed"));
    dialog.resize(dialog.sizeHint());
    uitest::saveScreenshot(&dialog, QStringLiteral("new_network_dialog_empty"));

    // A cancelled chooser gives an empty path: only the debug line.
    debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectDebug);
    click(zone);
    qInstallMessageHandler(previous);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(debugLines.size(), 1);
    EXPECT_TRUE(debugLines[0].startsWith(QStringLiteral("Failed to load image:"))) << debugLines[0].toStdString();
    EXPECT_TRUE(dialog.imagePath().isEmpty());
    EXPECT_FALSE(preview->isVisibleTo(&dialog));

    answer = maintest::floorPlanFile(folder.path());
    click(dialog.findChild<QLabel*>(QStringLiteral("uploadPicture")));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dialog.imagePath(), answer);
    EXPECT_TRUE(preview->isVisibleTo(&dialog));
    EXPECT_EQ(hint->text(), QStringLiteral("Click here to change floorplan: plan.png"));
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("formatsLabel"))->isVisibleTo(&dialog));

    const struct {
        const char* name;
        bool complete;
    } cases[] = {{"   ", false}, {"", false}, {" Office ", true}};
    for (const auto& c : cases) {
        name->setText(QString::fromLatin1(c.name));
        EXPECT_EQ(button->isEnabled(), c.complete) << c.name;
        EXPECT_EQ(button->text(), c.complete ? QStringLiteral("Create Network")
                                             : QStringLiteral("Fill in all required fields to proceed"));
    }
    EXPECT_EQ(dialog.name(), QStringLiteral("Office"));
    uitest::saveScreenshot(&dialog, QStringLiteral("new_network_dialog_chosen"));
}

TEST_F(NewNetworkDialogTest, once_chosen_only_the_hint_chooses_again_and_a_bad_file_keeps_the_picture)
{
    answer = maintest::floorPlanFile(folder.path());
    click(zone);
    ASSERT_EQ(dialog.imagePath(), answer);

    click(preview);
    click(zone);
    EXPECT_EQ(asked, 1);

    const QString chosen = answer;
    answer = QDir(folder.path()).filePath(QStringLiteral("not-a-picture.png"));
    click(hint);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dialog.imagePath(), chosen);
    EXPECT_TRUE(button->isEnabled());
}

}  // namespace
