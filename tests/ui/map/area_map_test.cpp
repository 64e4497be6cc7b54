#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "ui/map/AreaMap.h"

namespace {

using AreaMap = maptest::MapFixture;

QByteArray recordText() {
    QImage plan(40, 20, QImage::Format_ARGB32);
    plan.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    plan.save(&buffer, "PNG");
    MapGroupShape shape;
    shape.groupKey = "group_1";
    shape.path.addRect(0, 0, 900, 900);
    QJsonObject record{{"area_id", 3}, {"floorplan", QString::fromLatin1(png.toBase64())}};
    record.insert("groups", QJsonArray{shape.toJson()});
    record.insert("devices", QJsonDocument::fromJson(R"([{"map_node_id":"1","type":"LightServer",
        "displayProfile":"Led","lightModels":["OnOff"],"numberOfChannels":1,
        "channels":[{"map_channel_id":"10","x":400,"y":400,"z":0,"on":false,"pub":null,"subs":[]}]}])")
                                 .array());
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

TEST_F(AreaMap, aRecordLoadsAndStoresTheSameMap) {
    groups.add("group_1", 1, 0xC001);
    placeLight(100, 100);
    QString error;
    ASSERT_TRUE(loadAreaMapText(*view, recordText(), error)) << error.toStdString();
    EXPECT_EQ(canvas->floorPlan.size(), QSize(40, 20));
    ASSERT_EQ(canvas->groupShapes.size(), 1);
    ASSERT_EQ(canvas->mapNodes.size(), 1);
    // Loading placed the card, which put the light into the area under it.
    EXPECT_EQ(canvas->mapNodes[0].channels[0].subs, QJsonArray({"group_1"}));

    QJsonObject stored{{"area_id", 3}};
    storeAreaMap(*view, stored);
    EXPECT_EQ(stored.value("groups"), canvas->groupShapesToJson());
    QJsonObject again;
    ASSERT_TRUE(readAreaRecordText(QJsonDocument(stored).toJson(), again, error));
    ASSERT_TRUE(loadAreaMapText(*view, QJsonDocument(stored).toJson(), error));
    QJsonObject twice{{"area_id", 3}};
    storeAreaMap(*view, twice);
    EXPECT_EQ(QJsonDocument(twice).toJson(), QJsonDocument(stored).toJson());
}

TEST_F(AreaMap, aMalformedRecordNamesTheFaultAndChangesNothing) {
    const MapNode light = placeLight(700, 700);
    const QJsonArray before = canvas->nodesToJson();
    QSignalSpy changed(canvas, &Canvas::mapContentChanged);
    const QList<QPair<QByteArray, QString>> cases = {
        {R"({"devices":[{"map_node_id":"1"})", "The area record is not valid JSON: "},
        {R"([1,2])", "The area record is not a JSON object."},
        {R"({"devices":{"map_node_id":"1"}})", "The area record's \"devices\" is not an array."},
        {R"({"groups":"x"})", "The area record's \"groups\" is not an array."},
    };
    for (const auto& [text, message] : cases) {
        QString error;
        EXPECT_FALSE(loadAreaMapText(*view, text, error));
        EXPECT_TRUE(error.startsWith(message)) << error.toStdString();
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(canvas->nodesToJson(), before);
    EXPECT_NE(canvas->findNode(light.mapNodeId), nullptr);
}

}  // namespace
