/*
 * Builds a populated office map and saves two pictures of it, a wide view and a closer one. The
 * number of link lines is asserted first, so a map with the wrong lines is not rendered.
 * Publications and links are written directly into the stored data, so the refresh calls have to
 * run before the pictures are taken.
 */
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/MapEntries.h"
#include "uisupport/Screenshot.h"

namespace {

// A plain office floor: outer walls, rooms and doors.
QPixmap floorPlan() {
    QPixmap plan(4200, 3000);
    plan.fill(QColor(0xFA, 0xFA, 0xF9));
    QPainter p(&plan);
    p.setPen(QPen(QColor(0x33, 0x41, 0x55), 24));
    // The pen is centred on the line, so an inset of half its width keeps the wall inside the
    // pixmap: 12 + 4176 + 12 = 4200.
    p.drawRect(12, 12, 4176, 2976);
    p.drawLine(1600, 0, 1600, 1300);
    p.drawLine(1600, 1700, 1600, 3000);
    p.drawLine(1600, 1500, 4200, 1500);
    p.drawLine(2900, 0, 2900, 1200);
    return plan;
}

using CanvasScreenshot = maptest::MapFixture;

TEST_F(CanvasScreenshot, devicesGroupsAndLinkLines) {
    groups.add("group_1", 1, 0xC001, QColor(0x05, 0x94, 0x67), "Open office");
    groups.add("group_2", 1, 0xC002, QColor(0x25, 0x63, 0xEB), "Meeting");
    groups.add("group_3", 1, 0xC003, QColor(0xD9, 0x77, 0x06), "Corridor");
    canvas->floorPlan = floorPlan();
    addArea("group_1", QRectF(500, 1100, 1450, 2100));
    addArea("group_2", QRectF(2100, 1100, 1300, 1400));
    addArea("group_3", QRectF(2100, 2700, 2500, 1100));
    // These six lights take list positions 0 to 5, so the next one placed is mapNodes[6], which
    // the dimmer publishes to below.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) placeLight(750 + j * 950, 1450 + i * 650);
    }
    placeLight(2450, 1500);
    placeLight(3050, 1500);
    placeLight(2750, 2150);
    for (int i = 0; i < 4; ++i) placeLight(2500 + i * 550, 3450);
    const MapNode sw = placeSwitch(1800, 3600, 2);
    const MapNode dimmer = place("LightEncoder", "Dimmer", 1, 3800, 2000, {"OnOff", "CTL"});
    // sw is a copy, so the publications are set on the stored node instead.
    MapNode& storedSwitch = *canvas->findNode(sw.mapNodeId);
    storedSwitch.channels[0].pub = makePublicationEntry("group_1", QRectF(500, 1100, 1450, 2100));
    storedSwitch.channels[1].pub = makePublicationEntry("group_3", QRectF(2100, 2700, 2500, 1100));
    canvas->findNode(dimmer.mapNodeId)->channels[0].pub = canvas->mapNodes[6].channels[0].mapChannelId;
    links.addresses.insert(0x0002, canvas->mapNodes[0].channels[0].mapChannelId);
    canvas->refreshMapNodeLinkStates();
    canvas->onMeshElementOnOffStateChanged(0x0002, true);
    canvas->refreshLinkLines();
    ASSERT_EQ(canvas->linkLineItems.size(), 9);

    view->resize(820, 820);
    view->show();
    view->centerOn(2500, 2500);
    uitest::saveScreenshot(view.get(), "map_canvas_overview");

    // Without the reset, the new scale would multiply the present one. At 0.4, a view of 1000 by
    // 700 shows about 2500 by 1750 map units.
    view->resetTransform();
    view->scale(0.4, 0.4);
    view->resize(1000, 700);
    view->centerOn(2700, 3050);
    uitest::saveScreenshot(view.get(), "map_canvas_links_detail");
}

}  // namespace
