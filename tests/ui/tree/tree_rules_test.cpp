// The tree's rules without a window: labels, node order and filter, kind
// texts, the status line's precedence and the toggle's displayed state.
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPushButton>
#include <QStandardItemModel>

#include "ui/tree/DeviceTreeLabels.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/KindTexts.h"
#include "ui/tree/OnOffButton.h"
#include "ui/tree/OperationStatus.h"
#include "ui/tree/TopologyTreeItemDelegate.h"
#include "ui/tree/TreeOrder.h"
#include "ui/tree/UICommandTarget.h"
#include "ui/tree/support/TreeNodes.h"

using namespace tree;
using namespace treetest;

namespace {

// Default-constructed and shared by all the tests, so expected kinds and ranks follow from the
// node records alone.
const SensorDescriptors kNone;

QStringList namesInOrder(const QList<UiNodeDetails>& nodes)
{
    QStringList names;
    // orderedNodes yields pointers to nodes, so the names are copied out while the caller's list
    // is still alive.
    for (const UiNodeDetails* n : orderedNodes(nodes, kNone)) names.append(n->name);
    return names;
}

}  // namespace

TEST(TreeLabels, node_names_and_labels) {
    // The prefix "Node_" is cut only in this exact case, which is why "node_3" stays whole. An
    // empty name, or one with nothing after the prefix, becomes "(unnamed)".
    EXPECT_EQ(nodeDisplayName(QStringLiteral("Node_12")), QStringLiteral("12"));
    EXPECT_EQ(nodeDisplayName(QStringLiteral("Node_")), QStringLiteral("(unnamed)"));
    EXPECT_EQ(nodeDisplayName({}), QStringLiteral("(unnamed)"));
    EXPECT_EQ(nodeDisplayName(QStringLiteral("node_3")), QStringLiteral("node_3"));

    const UiNodeDetails n = dimmableLight(0x10, QStringLiteral("Hall"));
    // An empty kind text leaves the MAC alone, without a channel count. "OnOff Srv" with one
    // channel drops the count, while "LED, LL" with one channel keeps it, so a count of one is not
    // by itself the reason for dropping it.
    EXPECT_EQ(channelModeNodeLabel(n, 2, {}), n.mac);
    EXPECT_EQ(channelModeNodeLabel(n, 2, QStringLiteral("SWI")), QStringLiteral("SWI, 2 Ch, ") + n.mac);
    EXPECT_EQ(channelModeNodeLabel(n, 1, QStringLiteral("OnOff Srv")), QStringLiteral("OnOff Srv, ") + n.mac);
    EXPECT_EQ(channelModeNodeLabel(n, 1, QStringLiteral("LED, LL")), QStringLiteral("LED, LL, 1 Ch, ") + n.mac);

    // The light has two elements but counts as one channel: the temperature element at 0x21 adds
    // none. The "20" is the display name left from "Node_20", and the MAC ends in 00:20 because
    // the unicast is 0x20.
    EXPECT_EQ(elementViewNodeLabel(ctlLight(0x20, QStringLiteral("Node_20")), kNone),
              QStringLiteral("LED, CTL, 1 Ch, 20, C0:FF:EE:00:00:20"));
    // The empty name shows as "(unnamed)", and the default two buttons give the two channels.
    EXPECT_EQ(elementViewNodeLabel(wallSwitch(0x30, {}), kNone), QStringLiteral("SWI, 2 Ch, (unnamed), C0:FF:EE:00:00:30"));
    // The channel view leaves the node's name "S" out, unlike the element view above.
    EXPECT_EQ(channelViewNodeLabel(sensor(0x40, QStringLiteral("S")), kNone), QStringLiteral("SEN, 1 Ch, C0:FF:EE:00:00:40"));
}

TEST(TreeLabels, element_rows_and_addresses) {
    // The number before "m" is the count of models. The side is shortened word by word, ignoring
    // case and outer spaces, so " client_SERVER " becomes "cli_srv"; an unknown side is shown as
    // it stands. Without a side, a comma follows the address.
    UiElementDetails e = element(0x0002, QStringLiteral("Server"), {boundModel(1), boundModel(2), boundModel(3)});
    EXPECT_EQ(elementRowLabel(e), QStringLiteral("Elem 0x0002 (3m) (srv)"));
    e.side = QString();
    EXPECT_EQ(elementRowLabel(e), QStringLiteral("Elem 0x0002, (3m)"));
    e.side = QStringLiteral(" client_SERVER ");
    EXPECT_EQ(elementRowLabel(e), QStringLiteral("Elem 0x0002 (3m) (cli_srv)"));
    e.unicast = 0x00ab;
    e.side = QStringLiteral("other");
    EXPECT_EQ(elementRowLabel(e), QStringLiteral("Elem 0x00AB (3m) (other)"));
    // The upper-case form also raises the x of the prefix, giving "0XC000"; status texts such as
    // "Deleting 0X0005..." have the same shape. The key index is padded to four digits in lower
    // case.
    EXPECT_EQ(hexAddressTextUpper(0xC000), QStringLiteral("0XC000"));
    EXPECT_EQ(appKeyIndexText(0xAB), QStringLiteral("AppKeyIndex 0x00ab"));
}

TEST(TreeOrder, lights_first_richest_colour_first_then_channels) {
    // The input starts with the sensor and the plain switch so that snapshot order cannot produce
    // the expected result. L2 precedes L1 through its CTL models, and E2 precedes E1 because it
    // has model 0x1302 beside the on/off client.
    UiNodeDetails s1 = sensor(1, QStringLiteral("S1"));
    UiNodeDetails e1 = wallSwitch(2, QStringLiteral("E1"), 1);
    UiNodeDetails l1 = dimmableLight(3, QStringLiteral("L1"));
    UiNodeDetails l2 = ctlLight(4, QStringLiteral("L2"));
    UiNodeDetails e2 = node(5, QStringLiteral("E2"), QStringLiteral("client"),
                            {element(5, QStringLiteral("client"), {boundModel(0x1001), boundModel(0x1302)})});
    EXPECT_EQ(namesInOrder({s1, e1, l1, l2, e2}), (QStringList{"L2", "L1", "E2", "E1", "S1"}));

    // Equal lighting rank: more channels first; equal counts keep snapshot order.
    UiNodeDetails one = dimmableLight(10, QStringLiteral("one"));
    UiNodeDetails three = dimmableLight(11, QStringLiteral("three"));
    // Each added element has its own 0x1000 and so adds a channel, making three against one.
    // numElements still says 1 here, so the expected order depends on the element list itself.
    three.elements.append(element(12, QStringLiteral("server"), {boundModel(0x1000)}));
    three.elements.append(element(13, QStringLiteral("server"), {boundModel(0x1000)}));
    UiNodeDetails oneMore = dimmableLight(14, QStringLiteral("oneMore"));
    EXPECT_EQ(namesInOrder({one, three, oneMore}), (QStringList{"three", "one", "oneMore"}));

    // Two dimming encoders: channel count decides, the lighting rank is not read.
    UiNodeDetails encA = e2;
    encA.name = QStringLiteral("A");
    UiNodeDetails encB = wallSwitch(20, QStringLiteral("B"), 3);
    // Adding 0x1305 to each button makes the switch a dimming encoder with three channels; A has
    // both its models on one element and so has one channel.
    for (UiElementDetails& el : encB.elements) el.models.append(boundModel(0x1305));
    // Equal kind ranks are checked first, because otherwise B could come before A by kind and the
    // order would prove nothing about channels.
    EXPECT_EQ(deviceKindRank(encA, kNone), 1);
    EXPECT_EQ(deviceKindRank(encB, kNone), 1);
    EXPECT_EQ(namesInOrder({encA, encB}), (QStringList{"B", "A"}));
    EXPECT_EQ(lightingRank(hslLight(30, {}), kNone), 0);
    // A node without elements still gets a rank, behind the encoders' 1, so it can be sorted like
    // the others.
    EXPECT_EQ(deviceKindRank(node(40, {}, {}, {}), kNone), 4);
}

TEST(TreeOrder, filter_matches_labels_ignoring_case) {
    // An empty filter lets each label through; otherwise the filter text has to occur in the
    // label, as "sen" does in "SEN, 1 Ch, AA".
    EXPECT_TRUE(nodeLabelPassesFilter(QStringLiteral("SEN, 1 Ch, AA"), QStringLiteral("sen")));
    EXPECT_TRUE(nodeLabelPassesFilter(QStringLiteral("anything"), QString()));
    EXPECT_FALSE(nodeLabelPassesFilter(QStringLiteral("LED, CTL, 1 Ch"), QStringLiteral("sen")));
}

TEST(KindTexts, model_kind_labels) {
    // The element's side is left empty, so the label has to come from the node's side, here with a
    // capital letter, together with the model id.
    UiNodeDetails dimmer = node(1, {}, QStringLiteral("Client"), {element(1, {}, {boundModel(0x1302)})});
    EXPECT_EQ(modelKindLabel(dimmer), QStringLiteral("DIMMER"));
    UiNodeDetails onOffServer = node(2, {}, QStringLiteral("server"), {element(2, {}, {boundModel(0x1000)})});
    EXPECT_EQ(modelKindLabel(onOffServer), QStringLiteral("OnOff Srv"));
    // The same models with a side that is neither client nor server give an empty label, so the
    // models alone do not decide.
    UiNodeDetails odd = dimmer;
    odd.side = QStringLiteral("both");
    EXPECT_EQ(modelKindLabel(odd), QString());
    EXPECT_EQ(modelKindLabel(wallSwitch(3, {})), QStringLiteral("SWITCH"));
    EXPECT_EQ(modelKindLabel(sensor(4, {})), QStringLiteral("SENSOR"));
}

TEST(KindTexts, capability_sets_and_compatibility) {
    // Case, spaces, underscores and hyphens are dropped, so three spellings fall together into one
    // set entry.
    EXPECT_EQ(normalizedCapabilitySet({"On Off", "on_off", "ON-OFF"}), QSet<QString>{"onoff"});
    // Of several light capabilities only the richer one is named, so "onoff" disappears beside
    // "ctl". Sensor capabilities are joined instead, in alphabetical order here, since a set has
    // no order of its own to rely on.
    EXPECT_EQ(lightingCapabilityText(normalizedCapabilitySet({"CTL", "onoff"})), QStringLiteral("ctl"));
    EXPECT_EQ(lightingCapabilityText(normalizedCapabilitySet({"presence", "environment"})),
              QStringLiteral("environment+presence"));
    EXPECT_EQ(lightingCapabilityText({}), QString());

    const QString sensorKind = normalizedKindText(QStringLiteral("Sensor"));
    const QString lightKind = normalizedKindText(QStringLiteral("LightServer"));
    // Two empty sets are compatible, and so is a sensor's set against an empty one; two sensor
    // sets with nothing in common are not.
    EXPECT_TRUE(capabilitiesCompatible(lightKind, {}, {}));
    EXPECT_TRUE(capabilitiesCompatible(sensorKind, {"presence"}, {}));
    EXPECT_FALSE(capabilitiesCompatible(sensorKind, {"presence"}, {"environment"}));
    // For lights the order of the arguments matters: the first set may hold more than the second,
    // as with the extra "lightness", but not less. In the last light case the second set has
    // "lightness" and the first lacks it, so the result is false.
    EXPECT_TRUE(capabilitiesCompatible(lightKind, {"onoff", "ctl", "lightness"}, {"onoff", "ctl"}));
    EXPECT_FALSE(capabilitiesCompatible(lightKind, {"onoff", "ctl"}, {"onoff", "hsl"}));
    EXPECT_FALSE(capabilitiesCompatible(lightKind, {"ctl"}, {"ctl", "lightness"}));
    EXPECT_FALSE(capabilitiesCompatible(QStringLiteral("other"), {"a"}, {"b"}));
}

TEST(KindTexts, map_device_role_labels) {
    // The columns are type, display profile, light models and expected label. A non-empty profile
    // outweighs the type: a LightServer with "SensorAirQuality" reads as a sensor, and the unknown
    // "Spot" gives plain "SENSOR". Without a profile, light models turn a LightEncoder from
    // "SWITCH" into "DIMMER".
    const std::tuple<const char*, const char*, QStringList, const char*> cases[] = {
        {"LightEncoder", "", {"ctl"}, "DIMMER"},
        {"LightEncoder", "", {}, "SWITCH"},
        {"LightServer", "", {}, "LED"},
        {"Sensor", "", {}, "SENSOR"},
        {"LightServer", "SensorAirQuality", {}, "SENSOR, Air Quality"},
        {"Sensor", "SensorMotion", {}, "SENSOR, Motion"},
        {"LightServer", "Spot", {}, "SENSOR"},
    };
    for (const auto& [type, profile, models, label] : cases) {
        MapNodeInfo device;
        device.type = QLatin1String(type);
        device.displayProfile = QLatin1String(profile);
        device.lightModels = models;
        // Names the table row in a failure message, since all rows share this one check.
        EXPECT_EQ(mapDeviceRoleLabel(device), QLatin1String(label)) << type << " " << profile;
    }
}

TEST(OperationStatus, precedence_of_the_status_line) {
    // One input is changed step by step, so each check also depends on fields still set from
    // earlier steps. The expected values are the text, whether it is busy, and whether it is an
    // error.
    OperationStatusInputs in;
    in.assignStatusText = QStringLiteral("Deleting 0X0005...");
    in.deleting = true;
    in.preConfigText = QStringLiteral("PreConfig FAILED: 0X0004");
    // The PreConfig text wins over the deletion text, yet the line stays busy because `deleting`
    // is set. No error flag has been set, so the failure has to come from the text itself.
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{in.preConfigText, true, true}));

    in.preConfigText.clear();
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{in.assignStatusText, true, false}));

    in.deleting = false;
    in.compositionGetActive = true;
    // The "Deleting" text is still in assignStatusText but no longer shown: a running composition
    // request outranks it once `deleting` is off.
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{"CompositionGet...", true, false}));

    in.compositionGetActive = false;
    in.liveRefreshActive = true;
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{"Refreshing node states...", true, false}));

    // A configuration text wins over the refresh, and the refresh no longer counts as busy.
    in.configStatusText = QStringLiteral("Bind failed");
    in.configStatusIsError = true;
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{"Bind failed", false, true}));

    in = {};
    in.assignStatusText = QStringLiteral("Configured 3 of 3");
    // After the reset nothing is running, so the same assign text field that was busy during a
    // deletion is now a finished message.
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{"Configured 3 of 3", false, false}));

    in.preConfigBusy = true;
    in.preConfigText = QStringLiteral("PreConfig 0X0002...");
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{in.preConfigText, true, false}));

    // Nothing can be sent: that is said over every running state, as a failure.
    in.sendingStoppedText = QStringLiteral("Sending stopped");
    EXPECT_EQ(chooseOperationStatus(in), (OperationStatus{"Sending stopped", true, true}));
}

TEST(OnOffToggle, look_and_displayed_state) {
    QWidget parent;
    // The button belongs to `parent` on the stack and is deleted with it.
    QPushButton* button = createOnOffButton(&parent);
    EXPECT_EQ(button->size(), QSize(22, 22));
    QWidget* indicator = button->findChild<QWidget*>(QStringLiteral("onOffIndicator"));
    // Has to stop the test here, because the checks below dereference the indicator.
    ASSERT_NE(indicator, nullptr);
    setOnOffButtonState(button, true);
    // Tooltip and accessible name tell what a click will do, not the present state: a lit button
    // says "Turn Off".
    EXPECT_EQ(button->toolTip(), QStringLiteral("Turn Off"));
    EXPECT_TRUE(button->property("onState").toBool());
    EXPECT_TRUE(indicator->styleSheet().startsWith(QLatin1String("background-color: #e5ce7a;")));
    setOnOffButtonState(button, false);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Turn On"));
    EXPECT_TRUE(indicator->styleSheet().startsWith(QLatin1String("background-color: #667085;")));

    // A button without the indicator child takes the colour in its own style sheet instead. A null
    // button is accepted and ignored.
    QPushButton plain;
    setOnOffButtonState(&plain, true);
    EXPECT_TRUE(plain.styleSheet().startsWith(QLatin1String("QPushButton { background-color: #e5ce7a;")));
    EXPECT_TRUE(plain.styleSheet().contains(QLatin1String("QToolTip")));
    setOnOffButtonState(nullptr, true);

    UICommandTarget ctl;
    // On/off and CTL share one element here. A level alone decides when no on/off state was
    // reported (0 is off, 1 is already on), but a reported "off" wins even over a level of 1000.
    ctl.elementAddress = ctl.onOffElement = ctl.ctlElement = 0x10;
    EXPECT_EQ(displayedOnState(ctl, std::nullopt, 0), false);
    EXPECT_EQ(displayedOnState(ctl, std::nullopt, 1), true);
    EXPECT_EQ(displayedOnState(ctl, false, 1000), false);
    EXPECT_EQ(displayedOnState(ctl, true, std::nullopt), true);
    EXPECT_EQ(displayedOnState(ctl, std::nullopt, std::nullopt), std::nullopt) << "nothing reported: unknown";
    UICommandTarget onOffOnly;
    onOffOnly.elementAddress = onOffOnly.onOffElement = 0x20;
    // Without CTL and lightness the level does not count, so a reported "on" stays on although the
    // level is 0.
    onOffOnly.hasCtl = onOffOnly.hasLightness = false;
    EXPECT_EQ(displayedOnState(onOffOnly, true, 0), true);
}

TEST(RowPainting, model_rows_have_two_lines) {
    const QFont font(QStringLiteral("Liberation Sans"), 9);
    // A width of 1000 pixels leaves room for the whole text, so these checks see the wording
    // without any cutting. Double spaces collapse, known words are shortened, and the id has four
    // hex digits for 0x1306 but eight for the vendor model.
    const QFontMetrics metrics(font);
    EXPECT_EQ(modelRowLines(QStringLiteral("Light  CTL Temperature Server"), 0x1306, 2, metrics, 1000),
              QStringLiteral("Light CTL Temp Srv\n     [0x1306] Binds:2"));
    EXPECT_EQ(modelRowLines(QStringLiteral("VENDOR 0x01660001"), 0x01660001, 0, metrics, 1000),
              QStringLiteral("VENDOR 0x01660001\n     [0x01660001] Binds:0"));
    EXPECT_EQ(abbreviateModelWord(QStringLiteral("generic")), QStringLiteral("Gen"));
    EXPECT_EQ(abbreviateModelWord(QStringLiteral("Configuration")), QStringLiteral("Cfg"));
    // 40 pixels are too few for either line. Each line is cut on its own and ends in an ellipsis
    // (U+2026), so the line break survives.
    const QString narrow = modelRowLines(QStringLiteral("Generic OnOff Server"), 0x1000, 1, metrics, 40);
    EXPECT_TRUE(narrow.section(QLatin1Char('\n'), 0, 0).endsWith(QChar(0x2026)));
    EXPECT_TRUE(narrow.section(QLatin1Char('\n'), 1, 1).endsWith(QChar(0x2026)));
}

TEST(RowPainting, outline_precedence) {
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("row"));
    // The model takes ownership of the item; the raw pointer stays usable while the model lives.
    model.appendRow(item);
    const QModelIndex index = model.index(0, 0);
    EXPECT_FALSE(rowOutlineFor(index));

    // Both roles are set at once, so the result shows that hover wins over the link target, and
    // that hover is the dotted one.
    item->setData(QColor(Qt::red), HoverOutlineRole);
    item->setData(QColor(Qt::blue), LinkTargetOutlineRole);
    auto outline = rowOutlineFor(index);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->color, QColor(Qt::red));
    EXPECT_TRUE(outline->dotted);

    // An invalid QVariant clears the role, which lets the link target's outline through.
    item->setData(QVariant(), HoverOutlineRole);
    outline = rowOutlineFor(index);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->color, QColor(Qt::blue));
    EXPECT_FALSE(outline->dotted);

    // A colour given as text works too, and the marker wins over the blue link target, which is
    // still set.
    item->setData(QStringLiteral("#00ff00"), MarkerOutlineRole);
    EXPECT_EQ(rowOutlineFor(index)->color, QColor(0, 255, 0));
    // An invalid colour in the first role with a value draws nothing.
    item->setData(QColor(), MarkerOutlineRole);
    // Blue is still set below the marker, so an empty result shows that the search does not go on
    // to the next role.
    EXPECT_FALSE(rowOutlineFor(index));
}
