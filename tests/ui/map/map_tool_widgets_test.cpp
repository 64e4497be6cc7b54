/*
 * Tests two map tool buttons as real widgets: one reports a left press and takes dropped text, the
 * other asks for a picture file and reports its path if the picture loads. Signals are counted by
 * spies, and drags are imitated by sending the events directly. File dialogs are answered from a
 * script, so each answer has to be queued before the button asks.
 */
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "support/DebugCapture.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "ui/map/TrashButton.h"
#include "ui/map/UploadFile.h"

namespace {

// Sends a drag enter and a drop of `data` to `target`; returns whether each was accepted.
std::pair<bool, bool> dragAndDrop(QWidget* target, QMimeData* data) {
    // Both events are sent directly, so the drop arrives even after a refused enter. A real drag
    // would stop there, but this way the drop handler's own check is tested too.
    const QPoint centre = target->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(centre), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

}  // namespace

TEST(TrashButton, aLeftPressReportsAndOnlyTextIsTaken) {
    TrashButton trash;
    EXPECT_EQ(trash.size(), QSize(85, 85));
    EXPECT_EQ(trash.iconSize(), QSize(25, 25));
    EXPECT_FALSE(trash.isCheckable());
    EXPECT_FALSE(trash.icon().isNull());
    trash.show();

    QSignalSpy pressed(&trash, &TrashButton::buttonPressed);
    QTest::mousePress(&trash, Qt::RightButton);
    QTest::mouseRelease(&trash, Qt::RightButton);
    EXPECT_EQ(pressed.count(), 0);
    QTest::mousePress(&trash, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);  // on the press, before any release
    QTest::mouseRelease(&trash, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);

    QMimeData text;
    text.setText(QStringLiteral("group_3"));
    EXPECT_EQ(dragAndDrop(&trash, &text), std::make_pair(true, true));
    QMimeData picture;
    // The data carries an image and no text, so both steps must refuse it.
    picture.setImageData(QImage(4, 4, QImage::Format_ARGB32));
    EXPECT_EQ(dragAndDrop(&trash, &picture), std::make_pair(false, false));
}

// The spy connects to the button when it is built and therefore has to be declared after it.
class UploadFileTest : public ::testing::Test {
protected:
    // The file is closed and flushed when the function returns, so the content is on disk before
    // the path is used.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir folder;
    uitest::DialogScript dialogs;
    UploadFile button;
    QSignalSpy uploaded{&button, &UploadFile::fileUploaded};
};

TEST_F(UploadFileTest, aClickAsksForAFloorMapAndReportsAPictureThatLoads) {
    const QString plan = folder.filePath(QStringLiteral("plan.png"));
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(plan));
    dialogs.answerValue(plan);

    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);

    ASSERT_EQ(dialogs.asked().size(), 1);
    const ui::DialogRequest& asked = dialogs.asked().first();
    EXPECT_EQ(asked.kind, ui::DialogRequest::Kind::OpenFile);
    EXPECT_EQ(asked.title, "Select floor map");
    EXPECT_EQ(asked.filter, "Images (*.png *.jpg *jpeg)");
    ASSERT_EQ(uploaded.count(), 1);
    // The path is the first argument of the first recorded signal.
    EXPECT_EQ(uploaded.first().first().toString(), plan);
}

TEST_F(UploadFileTest, aCancelledDialogOrAFileThatIsNoPictureReportsNothing) {
    const QString notAPicture = writeFile(QStringLiteral("plan.png"), "not a picture");
    // These are just the eight signature bytes of a PNG: the format is recognised, but there is no
    // picture to decode.
    const QString truncated = writeFile(QStringLiteral("cut.png"), QByteArray("\x89PNG\r\n\x1a\n", 8));
    // The three answers are used in this order, one for each call of chooseFile in the loop below.
    dialogs.answerValue(QString(), false);
    dialogs.answerValue(notAPicture);
    dialogs.answerValue(truncated);
    hosttest::DebugCapture log;

    for (int i = 0; i < 3; ++i) button.chooseFile();

    EXPECT_EQ(uploaded.count(), 0);
    // Only the two unreadable files leave a message; the cancelled dialog stays silent.
    EXPECT_EQ(log.startingWith("Failed to load image:"),
              QStringList({"Failed to load image: " + notAPicture, "Failed to load image: " + truncated}));
}

TEST(MapToolWidgets, screenshot) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->addWidget(new TrashButton(&window));
    auto* upload = new UploadFile(&window);
    upload->setText(QStringLiteral("Upload floor plan"));
    row->addWidget(upload);
    window.resize(window.sizeHint());
    uitest::saveScreenshot(&window, "map_tools_trash_upload");
}
