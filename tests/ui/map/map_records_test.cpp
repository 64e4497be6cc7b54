/*
 * Checks the map's data layer without any widget: normalising group keys, reading the loose JSON
 * forms that pub and subs entries can take, and turning nodes, channels and group shapes into JSON
 * and back. Most inputs are short JSON texts sent through two small parsers, which makes wrong
 * types and absent members easy to produce. The common rule is that bad input reads as a default
 * or an empty value and does not fail. The last test ties the record code together by demanding
 * the same bytes after reading and writing.
 */
#include <QDataStream>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "ui/map/GroupKeys.h"
#include "ui/map/MapEntries.h"
#include "ui/map/MapRecords.h"

namespace {

// Text that is not a JSON object gives an empty object without any error, so a typo in a test's
// text would show up as default values.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// A JSON document holds an array or an object at its top, so a single value is wrapped in brackets
// and taken out again.
QJsonValue parseValue(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

TEST(GroupKeys, normaliseAndIndex) {
    // After the prefix only a number from 0 up is accepted, and it is kept as written, so
    // "group_007" keeps its zeros. A bare number gets the prefix, a negative one gives an empty
    // key, and other text such as "Hall" passes through.
    const QList<QPair<QString, QString>> cases = {
        {"", ""},          {"group_3", "group_3"}, {"group_007", "group_007"}, {"group_x", ""},
        {"group_-1", ""},  {"7", "group_7"},       {"-4", ""},                 {"Hall", "Hall"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normaliseGroupKey(in), out) << in.toStdString();
    EXPECT_EQ(groupKeyForIndex(12), "group_12");
    EXPECT_EQ(groupKeyForIndex(-1), "");
}

TEST(MapEntries, readersOfPubAndSubs) {
    EXPECT_EQ(subsEntryKey(parseValue("\"group_2\"")), "group_2");
    EXPECT_EQ(subsEntryKey(parseValue("5")), "group_5");
    // A number that is not whole reads as 0 here and so names group_0; it is neither rounded nor
    // refused.
    EXPECT_EQ(subsEntryKey(parseValue("2.5")), "group_0");
    EXPECT_EQ(subsEntryKey(parseValue("true")), "");

    EXPECT_EQ(entryGroupKey(parseValue("\"group_4\"")), "group_4");
    EXPECT_EQ(entryGroupKey(parseValue("\"Group_4\"")), "");
    // A string of digits is a channel id, while the number 9 is a group index. The JSON type
    // decides, unlike in normaliseGroupKey, where "7" becomes group_7.
    EXPECT_EQ(entryGroupKey(parseValue("\"31\"")), "");
    EXPECT_EQ(entryGroupKey(parseValue("9")), "group_9");
    EXPECT_EQ(entryGroupKey(parseValue("{\"group_id\":\"group_1\",\"id\":\"group_2\"}")), "group_1");
    // The id member is used only when group_id gives no key, as with true here.
    EXPECT_EQ(entryGroupKey(parseValue("{\"group_id\":true,\"id\":6}")), "group_6");

    EXPECT_EQ(entryChannelTarget(parseValue("\"31\"")), "31");
    EXPECT_EQ(entryChannelTarget(parseValue("\"group_1\"")), "");
    EXPECT_EQ(entryChannelTarget(parseValue("{\"map_channel_id\":\"40\"}")), "40");
    // Channel ids count only as strings; the number 40 is not converted.
    EXPECT_EQ(entryChannelTarget(parseValue("{\"map_channel_id\":40}")), "");
    EXPECT_EQ(entryChannelTarget(parseValue("null")), "");

    // A negative width is turned round: from x 10 with width -4 the rectangle covers 6 to 10.
    EXPECT_EQ(entryTargetRect(parseValue("{\"target_rect\":{\"x\":10,\"y\":5,\"w\":-4,\"h\":3}}")),
              QRectF(6, 5, 4, 3));
    // One absent member voids the whole rectangle. Reading y and h as 0 would leave a width of 4,
    // and isNull would be false.
    EXPECT_TRUE(entryTargetRect(parseValue("{\"target_rect\":{\"x\":10,\"w\":4}}")).isNull());
    EXPECT_TRUE(entryTargetRect(parseValue("\"group_1\"")).isNull());
}

TEST(MapEntries, makePublicationEntry) {
    // A rectangle without area adds nothing, so the entry shrinks to the bare key. The object form
    // is used only when there is a real rectangle to store.
    EXPECT_EQ(makePublicationEntry("group_3", QRectF(5, 5, 0, 20)), QJsonValue("group_3"));
    EXPECT_TRUE(makePublicationEntry("group_x", QRectF(5, 5, 10, 20)).isNull());
    const QJsonObject obj = makePublicationEntry("3", QRectF(5, 5, 10, 20)).toObject();
    EXPECT_EQ(obj.value("group_id").toString(), "group_3");
    EXPECT_EQ(obj.value("target_rect").toObject(), parse("{\"x\":5,\"y\":5,\"w\":10,\"h\":20}"));
}

TEST(MapRecords, nodeDefaultsAndOptionalKeys) {
    MapNode node;
    node.type = "LightServer";
    node.mapNodeId = "1";
    // Rotation 0 and an empty display profile are left out when writing, while the other members
    // are written even at their defaults, the lists as empty arrays.
    const QJsonObject written = node.toJson();
    EXPECT_FALSE(written.contains("rotation"));
    EXPECT_FALSE(written.contains("displayProfile"));
    EXPECT_EQ(written.value("orientation").toString(), "vertical");
    EXPECT_EQ(written.value("numberOfChannels").toInt(), 1);
    EXPECT_TRUE(written.value("lightModels").isArray());
    EXPECT_TRUE(written.value("channels").isArray());

    const MapNode read = MapNode::fromJson(parse("{\"map_node_id\":\"1\"}"));
    EXPECT_EQ(read.numberOfChannels, 1);
    EXPECT_EQ(read.rotation, 0);
    EXPECT_EQ(read.orientation, "vertical");
    EXPECT_EQ(read.displayProfile, "");
}

TEST(MapRecords, rotationAndOrientationAreNormalised) {
    // The result lies in 0 to 359. For -450 the C++ remainder is -90, so a turn has to be added to
    // reach 270; text counts as 0.
    const QList<QPair<const char*, int>> rotations = {
        {"-90", 270}, {"720", 0}, {"359", 359}, {"\"x\"", 0}, {"-450", 270},
    };
    for (const auto& [text, expected] : rotations) {
        const QByteArray doc = QByteArray("{\"rotation\":") + text + "}";
        EXPECT_EQ(MapNode::fromJson(QJsonDocument::fromJson(doc).object()).rotation, expected) << text;
    }
    EXPECT_EQ(MapNode::fromJson(parse("{}")).rotation, 0);
    // Case is ignored on reading and lower case is written; an unknown word falls back to
    // vertical.
    EXPECT_EQ(MapNode::fromJson(parse("{\"orientation\":\"Horizontal\"}")).toJson().value("orientation"), "horizontal");
    EXPECT_EQ(MapNode::fromJson(parse("{\"orientation\":\"diagonal\"}")).orientation, "vertical");
    EXPECT_EQ(MapNode::fromJson(parse("{\"orientation\":\"\"}")).orientation, "vertical");
}

TEST(MapRecords, looseMembersReadAsTheirDefaults) {
    const MapNode node = MapNode::fromJson(parse(
        "{\"numberOfChannels\":\"2\",\"lightModels\":[\"CTL\",7],"
        "\"channels\":[3,{\"map_channel_id\":\"10\",\"subs\":\"group_1\",\"y\":5},{\"map_channel_id\":\"11\"}]}"));
    EXPECT_EQ(node.numberOfChannels, 1);
    // The 7 keeps its place as an empty string, so the list's length and order match the input.
    EXPECT_EQ(node.lightModels, QStringList({"CTL", ""}));
    // The 3 is no object and is dropped, which leaves two channels.
    ASSERT_EQ(node.channels.size(), 2);
    const MapChannel& a = node.channels[0];
    EXPECT_TRUE(a.subs.isEmpty());
    EXPECT_TRUE(a.pub.isNull());
    // One coordinate is enough to count as placed; the absent x reads as 0.
    EXPECT_TRUE(a.hasPosition);
    EXPECT_EQ(QPoint(a.x, a.y), QPoint(0, 5));
    const MapChannel& b = node.channels[1];
    EXPECT_FALSE(b.hasPosition);
    // Written with 0, 0, 0 and "pub" always; read back, that is a position.
    const QJsonObject bj = b.toJson();
    EXPECT_TRUE(bj.contains("pub") && bj.value("pub").isNull());
    EXPECT_EQ(bj.value("x").toInt(), 0);
    EXPECT_TRUE(MapChannel::fromJson(bj).hasPosition);
    EXPECT_EQ(b.lightness, -1);
    // An explicit 0 is kept. The default of 1 applies only to an absent or wrongly typed count.
    EXPECT_EQ(MapNode::fromJson(parse("{\"numberOfChannels\":0}")).numberOfChannels, 0);
}

TEST(MapRecords, positionIsTheRoundedMeanOfPlacedChannels) {
    MapNode node = MapNode::fromJson(parse(
        "{\"channels\":[{\"map_channel_id\":\"1\",\"x\":100,\"y\":50},{\"map_channel_id\":\"2\",\"x\":201,\"y\":50},"
        "{\"map_channel_id\":\"3\"}]}"));
    // The mean of 100 and 201 is 150.5, which rounds up to 151. The third channel has no position
    // and must stay out, or it would pull x down to about 100.
    EXPECT_EQ(QPoint(node.x, node.y), QPoint(151, 50));
    MapNode unplaced = MapNode::fromJson(parse("{\"channels\":[{\"map_channel_id\":\"1\"}]}"));
    unplaced.x = 7;
    // With no placed channel there is no mean, so the old position stays as it was.
    unplaced.recomputePosition();
    EXPECT_EQ(unplaced.x, 7);
    EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
}

TEST(MapRecords, setPublicationGroupMovesTheSubscription) {
    MapChannel ch;
    ch.pub = "group_2";
    ch.subs = QJsonArray({"group_2", "group_9"});
    // The group published before leaves subs and the new one is appended at the end. The null
    // rectangle makes pub a bare key.
    ch.setPublicationGroup("group_4", QRectF());
    EXPECT_EQ(ch.subs, QJsonArray({"group_9", "group_4"}));
    EXPECT_EQ(ch.pub, QJsonValue("group_4"));
    // An empty key changes nothing, even with a usable rectangle.
    ch.setPublicationGroup("", QRectF(0, 0, 5, 5));
    EXPECT_EQ(ch.pub, QJsonValue("group_4"));
    ch.subs = QJsonArray({4, "group_4", "group_1"});
    // The number 4 and the text "group_4" name the same group, so both go.
    ch.removeGroupFromSubs("group_4");
    EXPECT_EQ(ch.subs, QJsonArray({"group_1"}));
}

TEST(MapRecords, groupShapesRoundTripThroughBase64) {
    MapGroupShape shape;
    shape.groupKey = "group_1";
    shape.path.addRect(100, 100, 200, 100);
    shape.path.addEllipse(QRectF(0, 0, 50, 40));
    const QJsonObject obj = shape.toJson();
    QByteArray expected;
    {
        // The expected bytes come straight from Qt's own path operator, which pins the stored
        // format and not just the round trip.
        QDataStream out(&expected, QIODevice::WriteOnly);
        out << shape.path;
    }
    EXPECT_EQ(obj.value("path").toString(), QString::fromLatin1(expected.toBase64()));
    const MapGroupShape back = MapGroupShape::fromJson(obj);
    EXPECT_EQ(back.groupKey, "group_1");
    EXPECT_EQ(back.path, shape.path);
    EXPECT_EQ(back.toJson(), obj);

    EXPECT_EQ(MapGroupShape::fromJson(parse("{\"id\":5}")).groupKey, "group_5");
    EXPECT_EQ(MapGroupShape::fromJson(parse("{\"id\":-1}")).groupKey, "");
    EXPECT_EQ(MapGroupShape::fromJson(parse("{\"id\":true}")).groupKey, "");
    EXPECT_TRUE(MapGroupShape::fromJson(QJsonValue(3)).path.isEmpty());
}

TEST(MapRecords, garbledPathStreamsReadAsEmptyPaths) {
    // A count far beyond the bytes, a cut stream, an unknown element type.
    QByteArray huge;
    {
        QDataStream out(&huge, QIODevice::WriteOnly);
        // The count claims about two billion elements, but the bytes hold only one, so the reader
        // must not trust it for a loop or an allocation.
        out << qint32(0x7fffffff) << qint32(0) << 1.0 << 2.0;
    }
    QByteArray badType;
    {
        QDataStream out(&badType, QIODevice::WriteOnly);
        // Apart from the element type the stream is complete. Painter paths know only the types 0
        // to 3, so 9 must be caught before a path is built from it.
        out << qint32(1) << qint32(9) << 1.0 << 2.0 << qint32(0) << qint32(0);
    }
    QPainterPath square;
    square.addRect(0, 0, 10, 10);
    QByteArray cut;
    {
        QDataStream out(&cut, QIODevice::WriteOnly);
        out << square;
    }
    // The stream ends with 8 bytes after the last element, and an element takes 20, so cutting 30
    // reaches into the last but one.
    cut.chop(30);
    for (const QByteArray& bytes : {huge, badType, cut, QByteArray("xyz")}) {
        QJsonObject obj{{"id", "group_1"}, {"path", QString::fromLatin1(bytes.toBase64())}};
        const MapGroupShape shape = MapGroupShape::fromJson(obj);
        EXPECT_TRUE(shape.path.isEmpty());
        // A bad path costs only the path; the key beside it is still read.
        EXPECT_EQ(shape.groupKey, "group_1");
    }
}

TEST(MapRecords, documentRoundTripIsByteStable) {
    // The members stand in alphabetical order because QJsonObject writes them so. Rotation and
    // profile have values other than their defaults, since they would be left out otherwise, and
    // the 3 in subs has to remain a number.
    const QByteArray text = R"([{"channels":[{"map_channel_id":"10","on":true,"pub":{"group_id":"group_1",)"
                            R"("target_rect":{"h":20,"w":10,"x":5,"y":5}},"subs":["group_1",3],"x":12,"y":-4,"z":2}],)"
                            R"("displayProfile":"Dimmer","lightModels":["OnOff","CTL"],"map_node_id":"1",)"
                            R"("numberOfChannels":1,"orientation":"horizontal","rotation":90,"type":"LightEncoder"}])";
    QJsonArray out;
    for (const QJsonValue& v : QJsonDocument::fromJson(text).array()) out.append(MapNode::fromJson(v.toObject()).toJson());
    const QByteArray once = QJsonDocument(out).toJson(QJsonDocument::Compact);
    EXPECT_EQ(once, text);
}

}  // namespace
