// The main window at the sizes a user gives it: from its minimum to a full-HD desktop, the floor
// plan that was fitted stays fitted and the panels keep their content in view.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QTest>
#include <QWheelEvent>

#include "app/AreasManager.h"
#include "storage/DataFolders.h"
#include "support/FloorPlanPicture.h"
#include "support/MainWindowFixture.h"
#include "ui/main/MainProvWindow.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

class MainWindowSizes : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = maintest::startedMainWindow();
        window->resize(1280, 720);
        QCoreApplication::processEvents();
        AreasManager* areas = window->managers().areas;
        areas->createArea(QStringLiteral("Ground Floor"), maintest::floorPlanPicture(folders.path()));
        const int id = areas->currentArea().id;
        ASSERT_TRUE(maintest::pumpUntil([&] { return currentAreaId.load() == id; }));
        view = window->form().graphicsView;
    }
    void TearDown() override
    {
        dialogs.answer(QMessageBox::Yes);  // "Exit Application"
        window->close();
        currentAreaId = -1;
    }

    // The floor plan's place in the viewport.
    QRect shownPlan() const
    {
        const Canvas* canvas = view->canvas;
        const QRectF plan(QPointF((canvas->width() - canvas->floorPlan.width()) / 2.0,
                                  (canvas->height() - canvas->floorPlan.height()) / 2.0),
                          canvas->floorPlan.size());
        return view->mapFromScene(plan).boundingRect();
    }

    void resizeTo(QSize size)
    {
        window->resize(size);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    maintest::IsolatedFolders folders;
    uitest::DialogScript dialogs;
    std::unique_ptr<DORNAX> window;
    ZoomableView* view = nullptr;
};

TEST_F(MainWindowSizes, a_fitted_plan_is_fitted_again_at_every_size_until_the_user_zooms)
{
    const struct {
        QSize size;
        const char* picture;
    } sizes[] = {
        {{1920, 1080}, "mainwindow_size_1920x1080"},
        {{780, 550}, "mainwindow_size_780x550"},
        {{1280, 720}, "mainwindow_size_1280x720"},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.picture);
        resizeTo(s.size);
        EXPECT_EQ(window->size(), s.size);
        const QRect area = view->viewport()->rect();
        const QRect shown = shownPlan();
        EXPECT_TRUE(area.adjusted(-2, -2, 2, 2).contains(shown));
        EXPECT_TRUE(area.width() - shown.width() <= 16 || area.height() - shown.height() <= 16);
        // The map keeps room to work in, and the side panel its width.
        EXPECT_GE(area.width(), 150);
        EXPECT_GE(area.height(), 150);
        // No card or control is cut at an edge: what does not fit scrolls.
        const QStringList clipped = uitest::clippedWidgets(window->centralWidget());
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QLatin1Char('\n')).toStdString();
        uitest::saveScreenshot(window.get(), QString::fromLatin1(s.picture));
    }

    QWheelEvent zoomIn(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &zoomIn);
    EXPECT_FALSE(view->isFitted());
    const double zoomed = view->transform().m11();
    resizeTo({1920, 1080});
    EXPECT_DOUBLE_EQ(view->transform().m11(), zoomed);
}

}  // namespace
