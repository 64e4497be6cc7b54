#include <QGraphicsScene>
#include <QLabel>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "uisupport/Screenshot.h"

namespace {

using MapView = maptest::MapFixture;

void wheel(ZoomableView& view, int dx, int dy) {
    const QPointF pos(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    QWheelEvent event(pos, view.viewport()->mapToGlobal(pos), QPoint(), QPoint(dx, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

double zoom(const ZoomableView& view) { return view.transform().m11(); }

TEST_F(MapView, zoomStaysBetweenItsLimitsAndRefusesTheStepBeyond) {
    view->resize(600, 400);
    EXPECT_DOUBLE_EQ(zoom(*view), 0.16);
    wheel(*view, 0, -120);
    EXPECT_DOUBLE_EQ(zoom(*view), 0.16);
    wheel(*view, 0, 120);
    EXPECT_NEAR(zoom(*view), 0.184, 1e-12);
    // A horizontal wheel zooms out.
    wheel(*view, 120, 0);
    EXPECT_NEAR(zoom(*view), 0.16, 1e-12);
    for (int i = 0; i < 20; ++i) wheel(*view, 0, 120);
    EXPECT_NEAR(zoom(*view), 0.16 * std::pow(1.15, 14), 1e-9);
    EXPECT_LE(zoom(*view), 1.2);
}

TEST_F(MapView, ctrlWithTheLeftButtonPansAndOtherPressesDoNot) {
    view->resize(600, 400);
    view->scale(4, 4);
    view->centerOn(2500, 2500);
    QWidget* vp = view->viewport();
    const int startX = view->horizontalScrollBar()->value();

    QTest::mousePress(vp, Qt::RightButton, Qt::ControlModifier, QPoint(300, 200));
    EXPECT_FALSE(view->panning);
    QTest::mouseRelease(vp, Qt::RightButton, Qt::ControlModifier, QPoint(300, 200));

    QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, QPoint(300, 200));
    EXPECT_TRUE(view->panning);
    QTest::mouseMove(vp, QPoint(250, 200));
    // Dragging the map to the left shows what lies to its right.
    EXPECT_EQ(view->horizontalScrollBar()->value(), startX + 50);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, QPoint(250, 200));
    EXPECT_FALSE(view->panning);
}

TEST_F(MapView, loadingOverlayKeepsItsTextWhenHiddenWithAnEmptyOne) {
    view->resize(600, 400);
    view->setLoadingOverlayVisible(true, "Loading map...");
    EXPECT_TRUE(view->loadingOverlay->isVisible());
    EXPECT_EQ(view->loadingOverlay->geometry(), view->viewport()->rect());
    EXPECT_EQ(view->loadingLabel->text(), "Loading map...");
    uitest::saveScreenshot(view.get(), "map_view_loading");
    view->setLoadingOverlayVisible(true, "A");
    view->setLoadingOverlayVisible(false, "");
    EXPECT_FALSE(view->loadingOverlay->isVisible());
    EXPECT_EQ(view->loadingLabel->text(), "A");
    view->resize(700, 500);
    EXPECT_EQ(view->loadingOverlay->geometry(), view->viewport()->rect());
}

TEST_F(MapView, clearingTheMapKeepsTheCanvasAndItemsThatAreNoDevice) {
    groups.add("group_1", 1, 0xC001);
    addArea("group_1", QRectF(100, 100, 800, 800));
    const MapNode sw = placeSwitch(1500, 1500);
    placeLight(500, 500);
    canvas->findNode(sw.mapNodeId)->channels[0].pub = canvas->mapNodes[1].channels[0].mapChannelId;
    canvas->refreshLinkLines();
    ASSERT_FALSE(canvas->linkLineItems.isEmpty());
    int cleared = 0;
    canvas->setConfigInputMapClearer([&] { ++cleared; });

    view->removeNodeItems();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int proxies = 0;
    for (QGraphicsItem* item : view->scene()->items()) proxies += dynamic_cast<QGraphicsProxyWidget*>(item) ? 1 : 0;
    EXPECT_EQ(proxies, 1);  // the canvas
    EXPECT_FALSE(canvas->linkLineItems.isEmpty());

    view->clearMap();
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(canvas->groupShapes.isEmpty());
    EXPECT_TRUE(canvas->mapNodes.isEmpty());
}

// The view's frame carries a white, rounded, selector-less style sheet that
// would otherwise reach the scroll bars too and turn them into bare lines with
// arrow marks.
TEST(MapViewScrollBars, keepAVisibleHandleWithoutArrowButtonsInsideTheStyledFrame) {
    QWidget frame;
    auto* view = new ZoomableView(&frame);
    frame.resize(700, 500);
    view->setGeometry(frame.rect());
    frame.show();
    view->scale(2, 2);
    for (QScrollBar* bar : {view->horizontalScrollBar(), view->verticalScrollBar()}) {
        SCOPED_TRACE(bar->orientation() == Qt::Horizontal ? "horizontal" : "vertical");
        ASSERT_TRUE(bar->isVisible());
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
        const auto rect = [&](QStyle::SubControl control) {
            return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar);
        };
        EXPECT_TRUE(rect(QStyle::SC_ScrollBarAddLine).isEmpty());
        EXPECT_TRUE(rect(QStyle::SC_ScrollBarSubLine).isEmpty());
        const QRect handle = rect(QStyle::SC_ScrollBarSlider);
        const int thickness = bar->orientation() == Qt::Horizontal ? handle.height() : handle.width();
        EXPECT_GE(thickness, 6);
        EXPECT_LE(bar->orientation() == Qt::Horizontal ? bar->height() : bar->width(), 12);
    }
    uitest::saveScreenshot(&frame, "map_view_scroll_bars");
}

}  // namespace
