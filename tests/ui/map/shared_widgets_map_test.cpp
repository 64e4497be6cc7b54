#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/map/SharedWidgets.h"

TEST(EditableLabel, aLongNameIsElidedAt160PixelsWithTheWholeNameAsTip) {
    EditableLabel label;
    const QString name = QStringLiteral("Conference room north wing, second floor lights");
    label.setText(name);
    EXPECT_EQ(label.text(), name);
    EXPECT_TRUE(label.label()->text().endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(label.label()->font()).horizontalAdvance(label.label()->text()), 160);
    EXPECT_EQ(label.label()->toolTip(), name);
    EXPECT_TRUE(label.label()->font().bold());
}

TEST(EditableLabel, aDoubleClickEditsAndReturnReportsTheTextAsTyped) {
    EditableLabel label;
    label.setText("Hall");
    label.show();
    QSignalSpy started(&label, &EditableLabel::editingStarted);
    QSignalSpy done(&label, &EditableLabel::editingDone);
    QTest::mouseDClick(label.label(), Qt::LeftButton);
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(label.field()->isVisible());
    label.field()->setText(" Lobby ");
    QTest::keyClick(label.field(), Qt::Key_Return);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(label.text(), " Lobby ");
    EXPECT_FALSE(label.field()->isVisible());
    EXPECT_TRUE(label.label()->isVisible());
}

TEST(CheckableButton, theLookFollowsTheCheckedState) {
    CheckableButton button;
    EXPECT_EQ(button.size(), QSize(45, 45));
    EXPECT_TRUE(button.styleSheet().contains("#707581"));
    button.setChecked(true);
    EXPECT_TRUE(button.styleSheet().contains("#475467"));
    EXPECT_TRUE(button.styleSheet().contains("5px solid #98A2B3"));
}
