// Control targets of channel and element rows: which elements qualify, the
// channel numbering, titles, the Light LC Setup walk and the key choice.
#include <gtest/gtest.h>

#include <mutex>

#include "storage/AreaApplicationKeys.h"
#include "ui/tree/ControlTargets.h"
#include "ui/tree/support/TreeNodes.h"

using namespace treetest;
using namespace tree;

namespace {

// Builds small nodes out of elements and model ids, asks for the control target of one element by
// its index, and checks the address, title and key that come back. An element address of 0 in the
// result means that the element is no target. Channel form and element form are two views of the
// same node and differ in title and in the extra elements they report. Key choice also reads the
// area keys, which are global state behind a mutex, so tests that depend on them set them first.
UiModelDetails keyed(quint32 id, QList<int> keys)
{
    UiModelDetails m = boundModel(id);
    m.boundAppKeys = keys;
    return m;
}

// Writes both indexes under one lock, so a reader holding the same mutex sees a matching pair. The
// lock ends on return, before the test calls the functions it checks.
void setAreaKeys(int netKey, int appKey)
{
    std::lock_guard<std::mutex> lock(currentAreaAppKeysMutex);
    currentAreaAppKeys.netKeyIndex = netKey;
    currentAreaAppKeys.lightingAppKeyIndex = appKey;
}

const QString kServer = QStringLiteral("server");

}  // namespace

TEST(ControlTargets, ctl_light_with_lc_setup_on_a_later_element) {
    // Only the first element has OnOff (0x1000). The second holds just the CTL Temperature model
    // (0x1306) and the third just LC Setup (0x1310), so both belong to the light at 0x0002.
    const UiNodeDetails n = node(0x0002, QStringLiteral("Desk"), kServer,
                                 {element(0x0002, kServer, {boundModel(0x1000), boundModel(0x1300), boundModel(0x1303)}),
                                  element(0x0003, kServer, {boundModel(0x1306)}),
                                  element(0x0004, kServer, {boundModel(0x1310)})});
    const UICommandTarget t = buildChannelTarget(n, 0, {});
    EXPECT_EQ(t.title, "Channel 1");
    EXPECT_EQ(t.elementAddress, 0x0002);
    // The walk starts at 0x0002, passes 0x0003, which has no OnOff model to stop it, and finds
    // 0x1310 on 0x0004.
    EXPECT_EQ(t.lcSetupElement, 0x0004);
    EXPECT_EQ(t.ctlTemperatureElement, 0);  // never in channel form
    EXPECT_EQ(t.lightingElement(), 0x0002);
    EXPECT_TRUE(t.macText.isEmpty());
    // Indexes 1 and 2 are helper elements without a channel of their own, and index 3 is past the
    // end of the list; all three answer with address 0.
    EXPECT_TRUE(buildChannelTarget(n, 1, {}).elementAddress == 0);
    EXPECT_TRUE(buildChannelTarget(n, 2, {}).elementAddress == 0);
    EXPECT_TRUE(buildChannelTarget(n, 3, {}).elementAddress == 0);

    const UICommandTarget e = buildElementTarget(n, 0, {});
    // Element form joins the light's own address and its temperature element, hence the plural
    // title.
    EXPECT_EQ(e.title, "Elements: 0X0002, 0X0003");
    EXPECT_EQ(e.ctlTemperatureElement, 0x0003);
    EXPECT_EQ(e.macText, n.mac);
    EXPECT_EQ(e.nodeLabel, "Desk");
    EXPECT_TRUE(buildElementTarget(n, 1, {}).elementAddress == 0);
}

TEST(ControlTargets, lc_walk_stops_at_the_next_switching_element_and_clients_count_in_numbering) {
    // By index: 0 is channel 1, 1 takes no number, the client at 2 takes number 2 without being a
    // target, and so index 3 is titled "Channel 3".
    const UiNodeDetails n = node(0x0010, QStringLiteral("Two"), kServer,
                                 {element(0x0010, kServer, {boundModel(0x1000), boundModel(0x1300), boundModel(0x1303)}),
                                  element(0x0011, kServer, {boundModel(0x1000), boundModel(0x130F), boundModel(0x1310)}),
                                  element(0x0012, kServer, {boundModel(0x1001)}),
                                  element(0x0013, kServer, {boundModel(0x1000)}),
                                  element(0x0014, kServer, {boundModel(0x1000), boundModel(0x1303)})});
    // Element 0x0011 does have LC Setup, but it also has OnOff, so it ends the search from 0x0010
    // and its setup model is not lent to the neighbour.
    EXPECT_EQ(buildChannelTarget(n, 0, {}).lcSetupElement, 0);
    EXPECT_TRUE(buildChannelTarget(n, 1, {}).elementAddress == 0);  // LC without Lightness or CTL
    EXPECT_TRUE(buildChannelTarget(n, 2, {}).elementAddress == 0);  // a client alone
    EXPECT_EQ(buildChannelTarget(n, 3, {}).title, "Channel 3");
    EXPECT_TRUE(buildChannelTarget(n, 4, {}).elementAddress == 0);  // CTL without Lightness
}

TEST(ControlTargets, sensor_only_element) {
    const UiNodeDetails n =
        node(0x0010, QStringLiteral("Sensor"), kServer, {element(0x0010, kServer, {boundModel(0x1100)})});
    // Descriptors are keyed by element address, and the property ids reach the target in the order
    // listed here.
    const SensorDescriptors descriptors{{0x0010, {0x004D, 0x004E}}};
    const UICommandTarget c = buildChannelTarget(n, 0, descriptors);
    EXPECT_EQ(c.title, "Channel 1");
    EXPECT_TRUE(c.isSensorTarget());
    EXPECT_EQ(c.sensorPropertyIds, (QList<quint16>{0x004D, 0x004E}));
    const UICommandTarget e = buildElementTarget(n, 0, descriptors);
    // One address gives the singular "Element:", unlike the light with a temperature element
    // above.
    EXPECT_EQ(e.title, "Element: 0X0010");
    EXPECT_TRUE(e.isSensorTarget());
}

TEST(ControlTargets, key_choice_for_models_and_nodes) {
    // Key index 0 is a valid key, which is why "no key" has to be -1 and not 0.
    setAreaKeys(0, 0);
    const UiModelDetails both = keyed(0x1000, {3, 0});
    const UiModelDetails three = keyed(0x1000, {3});
    const UiModelDetails none = keyed(0x1000, {});
    // The area's lighting key 0 is chosen although 3 stands first in the list; a model bound to 3
    // alone falls back to 3.
    EXPECT_EQ(appKeyIndexForModel(&both), 0);
    EXPECT_EQ(appKeyIndexForModel(&three), 3);
    EXPECT_EQ(appKeyIndexForModel(&none), -1);
    EXPECT_EQ(appKeyIndexForModel(nullptr), -1);

    UiNodeDetails n = node(0x0002, QStringLiteral("N"), kServer, {element(0x0002, kServer, {keyed(0x1000, {7})})});
    // Each pair is a net key index and an app key index. The pair {0, 0} matches the area keys and
    // wins over the earlier {1, 4}.
    n.appKeyIndexes = {UiNodeAppKey{1, 4}, UiNodeAppKey{0, 0}};
    EXPECT_EQ(appKeyIndexForNode(&n), 0);
    // With no pair matching the area, the remaining one is used, so the answer is 4 although its
    // net key is 1.
    n.appKeyIndexes = {UiNodeAppKey{1, 4}};
    EXPECT_EQ(appKeyIndexForNode(&n), 4);
    // Without node pairs the choice falls through to the keys bound on the node's models, here 7;
    // once those are cleared too, nothing is left but -1.
    n.appKeyIndexes.clear();
    EXPECT_EQ(appKeyIndexForNode(&n), 7);
    n.elements[0].models[0].boundAppKeys.clear();
    EXPECT_EQ(appKeyIndexForNode(&n), -1);
    EXPECT_EQ(appKeyIndexForNode(nullptr), -1);
}

TEST(ControlTargets, node_by_element_address) {
    // This node really has an element at address 0, so the look-up of 0 has to be refused by rule
    // and not merely fail to match.
    UiNodeDetails zero = node(0x0000, QStringLiteral("Zero"), kServer, {element(0x0000, kServer, {})});
    const QList<UiNodeDetails> nodes{zero, ctlLight(0x0002, QStringLiteral("A")), ctlLight(0x0004, QStringLiteral("B"))};
    EXPECT_FALSE(findNodeByElementAddress(nodes, 0).has_value());
    // 0x0005 is the second element of the light at 0x0004, so the search has to look at element
    // addresses and not just node unicasts.
    ASSERT_TRUE(findNodeByElementAddress(nodes, 0x0005).has_value());
    EXPECT_EQ(findNodeByElementAddress(nodes, 0x0005)->name, "B");
    EXPECT_FALSE(findNodeByElementAddress(nodes, 0x0009).has_value());
}

TEST(ControlTargets, vendor_model_menu_target_is_the_first_vendor_model) {
    setAreaKeys(0, 2);
    // The second vendor model is bound to the area's key 2 and the first is not; the first is
    // still expected, so list order decides and not the binding.
    UiNodeDetails n = node(0x0040, QStringLiteral("Bootable"), kServer,
                           {element(0x0040, kServer, {keyed(0x1000, {2})}),
                            element(0x0041, kServer, {keyed(0x1000, {2}), keyed(0x02E50001, {1}), keyed(0x02E50002, {2})})});
    n.appKeyIndexes = {UiNodeAppKey{0, 2}};
    ConfigMenuTarget t;
    ASSERT_TRUE(buildVendorModelMenuTarget(n, t));
    EXPECT_EQ(t.kind, ConfigMenuKind::ModelRow);
    EXPECT_EQ(t.nodeUnicast, 0x0040);
    EXPECT_EQ(t.nodeMacText, n.mac);
    EXPECT_EQ(t.elementAddress, 0x0041);
    EXPECT_EQ(t.modelId, 0x02E50001u);
    // Key 2 comes from the node and the area, since the chosen model itself is bound to key 1.
    EXPECT_EQ(t.appKeyIndex, 2);
    EXPECT_EQ(t.nodeAppKeyIndex, 2);
    EXPECT_FALSE(t.nodeAppKeyBound);  // the vendor model is bound to key 1 only
    EXPECT_EQ(t.publishAddress, 0xC000);  // the rest keeps its defaults

    // No key at all: never "bound".
    n.appKeyIndexes.clear();
    // The model bindings have to go as well, because key choice falls back to them when the node
    // has no pairs.
    for (UiElementDetails& e : n.elements)
        for (UiModelDetails& m : e.models) m.boundAppKeys.clear();
    // A vendor model is enough for a target even without a key. The same object is filled again,
    // so the old key 2 must be overwritten with -1.
    ASSERT_TRUE(buildVendorModelMenuTarget(n, t));
    EXPECT_EQ(t.appKeyIndex, -1);
    EXPECT_FALSE(t.nodeAppKeyBound);

    ConfigMenuTarget untouched;
    // The 7 is a marker: a light without a vendor model gives false and must leave the caller's
    // target as it was.
    untouched.nodeUnicast = 7;
    EXPECT_FALSE(buildVendorModelMenuTarget(ctlLight(0x0002, QStringLiteral("Desk")), untouched));
    EXPECT_EQ(untouched.nodeUnicast, 7);
    // Puts the global keys back to zero, so that key 2 does not carry over into later tests.
    setAreaKeys(0, 0);
}
