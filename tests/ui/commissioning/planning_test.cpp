// Configuration task planning: which models get tasks, the node prologue, the
// profile and model-target builders, the channel rule and the map placement.
#include <gtest/gtest.h>

#include <QStringList>

#include "storage/NodeJson.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/ProfileTaskText.h"

using namespace commissioningtest;

namespace {

// Four-digit SIG model ids, used both to build the nodes and, through hex(), in the expected
// strings: a task on LC ends in 130F.
constexpr quint32 OnOffS = 0x1000, OnOffC = 0x1001, Sensor = 0x1100, LL = 0x1300, CTL = 0x1303, CTLT = 0x1306,
                  HSL = 0x130A, LC = 0x130F, PowerSetup = 0x1007;

// Pads with zeros up to the given width but never cuts, so a vendor id needs digits = 8 to keep
// its leading zero: 0x01660001 gives 01660001 with 8 and 1660001 with 4.
QString hex(quint32 v, int digits = 4) { return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper(); }

// "Bind 0006 1000", "SubAdd 0006 1000 C000", "PubSet 0006 1100 C001 ttl=3 p=0F", "AppKeyAdd 0005 0/0".
QStringList describe(const QList<ProfileTask>& tasks) {
    // One string per task, in task order, so a single list comparison checks the choice of tasks,
    // their order and their addresses together.
    QStringList out;
    for (const ProfileTask& t : tasks) {
        QString s = profileTaskTypeName(t.type);
        if (t.type == ProfileTaskType::AppKeyAdd)
            s += QStringLiteral(" %1 %2/%3").arg(hex(t.unicast)).arg(t.netKeyIndex).arg(t.appKeyIndex);
        else if (!isModelTaskType(t.type))
            s += " " + hex(t.unicast);
        else
            s += QStringLiteral(" %1 %2").arg(hex(t.elementAddress), hex(t.modelId));
        // Bind and PubClear carry no address of their own, so their text ends at the model id.
        if (t.type == ProfileTaskType::SubAdd || t.type == ProfileTaskType::SubDel || t.type == ProfileTaskType::PubSet)
            s += " " + hex(t.address);
        // The app key index and the retransmit value are not printed. A Bind or PubSet that
        // differs only in those gives the same text, so the lists below do not check them.
        if (t.type == ProfileTaskType::PubSet)
            s += QStringLiteral(" ttl=%1 p=%2").arg(t.ttl).arg(hex(t.period, 2));
        out << s;
    }
    return out;
}

// With subscriptions and publication off, a build can only yield the node prologue and Bind tasks,
// which keeps the expected lists short.
MeshProfile bindOnly() {
    MeshProfile p;
    p.subscribe = false;
    p.publish = false;
    return p;
}

// GoogleTest makes a new fixture for each test, so no snapshot carries over from one test to the
// next. Within a test the builders read the store at the time of the call, and calling snapshot()
// again changes what the next build is expected to plan.
class Planning : public ::testing::Test {
protected:
    void snapshot(const QList<UiNodeDetails>& nodes) { setSnapshot(store, nodes); }
    UiStore store;
};

}  // namespace

// The limits on both sides are covered: 0x0002 and 0x0003 at the lower end, 0xFFFF and 0x10000 at
// the upper end, where ids no longer fit the 16 bits of a SIG model.
TEST(PlanningRules, only_sig_models_from_0x0003_are_configurable) {
    const struct {
        quint32 id;
        bool configurable;
    } cases[] = {{0x0000, false}, {0x0001, false}, {0x0002, false}, {0x0003, true},      {0x1000, true},
                 {0xFFFF, true},  {0x10000, false}, {0x01660001, false}};
    for (const auto& c : cases) EXPECT_EQ(isConfigurableModel(c.id), c.configurable) << hex(c.id, 8).toStdString();
}

// A client model makes an element a start even where the servers alone would continue the previous
// channel: {OnOffS, CTL} is false, and adding OnOffC turns it true. Without a client, OnOffS is
// needed, except for a sensor that stands alone.
TEST(PlanningRules, channel_start_follows_the_models_of_the_element) {
    const struct {
        QList<quint32> models;
        bool starts;
    } cases[] = {
        {{Sensor}, true},                   // a sensor on its own
        {{Sensor, LL}, false},              // without OnOff Server and no client
        {{OnOffC}, true},                   // a switch button
        {{}, false},                        // nothing to recognise
        {{OnOffS, LL}, true},               // a lightness channel
        {{OnOffS, CTL}, false},             // CTL without lightness continues
        {{OnOffS, CTL, OnOffC}, true},      // ... unless it has a client
        {{OnOffS, CTLT}, false},            // temperature continues the channel
        {{OnOffS, LC, OnOffC}, true},       // LC with a client of its own
        {{OnOffS}, true},                   // a plain OnOff channel
        {{CTLT}, false},                    // no OnOff Server, no client
    };
    for (const auto& c : cases) {
        // Only the model ids are filled in, so the expected answers rest on them and not on
        // bindings, addresses or the element's position.
        UiElementDetails e;
        for (quint32 id : c.models) {
            UiModelDetails m;
            m.modelId = id;
            e.models.append(m);
        }
        EXPECT_EQ(isChannelStartElement(e), c.starts) << c.models.size();
    }
}

TEST(PlanningRules, unique_non_zero_addresses_keep_first_occurrence_order) {
    // 0xC001 stays ahead of 0xC000 because it came first; a sorted result would have them the
    // other way round. Zero, the unassigned address in Bluetooth Mesh, is dropped wherever it
    // stands.
    EXPECT_EQ(uniqueNonZeroAddresses({0xC001, 0, 0xC000, 0xC001, 0}), (QList<quint16>{0xC001, 0xC000}));
    EXPECT_TRUE(uniqueNonZeroAddresses({0, 0}).isEmpty());
}

TEST(PlanningRules, channel_elements_run_to_the_next_channel_start) {
    // Channel A: elements 0 (CTL) and 1 (temperature); channel B: 2 and 3.
    const UiNodeDetails node = makeNode(0x10, {{{OnOffS}, {LL}, {CTL}}, {{CTLT}, {LC}}, {{OnOffS}, {LL}}, {{CTLT}}});
    // Elements are numbered upwards from the node's address, here 0x10 to 0x13. The search from
    // 0x10 covers 0x10 and 0x11 and stops at 0x12, where OnOffS and LL open the next channel.
    const auto lcOfA = channelElementsWithModel(node, 0x10, LC);
    // Has to be an ASSERT, since the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(lcOfA.size(), 1);
    EXPECT_EQ(lcOfA[0]->unicast, 0x11);
    // The LC model sits on 0x11, before the element the search starts from, so channel B does not
    // see it.
    EXPECT_TRUE(channelElementsWithModel(node, 0x12, LC).isEmpty());
    EXPECT_EQ(channelElementsWithModel(node, 0x12, CTLT).size(), 1);
    // An address that matches no element of the node gives an empty list.
    EXPECT_TRUE(channelElementsWithModel(node, 0x40, OnOffS).isEmpty());
}

// The upper two bits of the byte select the step (100 ms, 1 s, 10 s, 10 min) and the lower six
// count the steps, at most 63. 1.5 s is 15 steps of 100 ms, 0x0F. 6.4 s is one step too long for
// that range, and 6.3 s (0x3F) is nearer than 6 s. 120 s becomes 12 steps of 10 s: 0x80 + 0x0C =
// 0x8C. Zero switches periodic publishing off.
TEST(PlanningRules, publish_period_is_the_nearest_shorter_on_ties) {
    EXPECT_EQ(encodePublishPeriod(1.5), 0x0F);
    EXPECT_EQ(encodePublishPeriod(2.5), 0x19);
    EXPECT_EQ(encodePublishPeriod(6.4), 0x3F);
    EXPECT_EQ(encodePublishPeriod(120), 0x8C);
    EXPECT_EQ(encodePublishPeriod(0), 0x00);
}

// Ids without a known name fall back to their number, with four digits for 16-bit ids and eight
// for vendor ids.
TEST(PlanningRules, model_display_names) {
    EXPECT_EQ(modelDisplayName(0x1000), "Generic OnOff Server");
    EXPECT_EQ(modelDisplayName(0x01660001), "VENDOR 0x01660001");
    EXPECT_EQ(modelDisplayName(0x7777), "SIG 0x7777");
}

TEST_F(Planning, node_without_composition_gets_the_prologue_only_until_its_elements_arrive) {
    // The second argument holds the elements and the third the keys the node already has. Both are
    // empty, so every prologue step is due, and no Bind can follow because there are no models to
    // go through yet.
    UiNodeDetails bare = makeNode(5, {}, {});
    snapshot({bare});
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, bindOnly(), 0, 0)),
              (QStringList{"SelectNode 0005", "CompositionGet 0005", "AppKeyAdd 0005 0/0"}));
    // Now the elements are known but the key list is still empty: CompositionGet disappears,
    // AppKeyAdd stays, and of the two models only OnOffS gets a Bind.
    snapshot({makeNode(5, {{{0x0000}, {OnOffS}}}, {})});
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, bindOnly(), 0, 0)),
              (QStringList{"SelectNode 0005", "AppKeyAdd 0005 0/0", "Bind 0005 1000"}));
}

TEST_F(Planning, profile_binds_only_what_is_not_bound_and_skips_foundation_and_vendor_models) {
    // On element 5 the OnOff Server is already bound to key 0 and the other models are not
    // configurable, which leaves LL on element 6 as the only work.
    snapshot({makeNode(5, {{{0x0000}, {0x0001}, {0x0002}, {0x01660001}, {OnOffS, {0}}}, {{LL}}})});
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, bindOnly(), 0, 0)),
              (QStringList{"SelectNode 0005", "Bind 0006 1300"}));
    // A node with nothing left to do still gets its SelectNode.
    snapshot({makeNode(5, {{{OnOffS, {0}}}})});
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, bindOnly(), 0, 0)), QStringList{"SelectNode 0005"});
}

TEST_F(Planning, profile_key_indexes_win_over_the_arguments_when_set) {
    // The node holds net key 0 with app key 1, and its model is bound to app key 1, so the
    // arguments 0 and 1 find everything in place.
    snapshot({makeNode(5, {{{OnOffS, {1}}}}, {{0, 1}})});
    MeshProfile p = bindOnly();
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, p, 0, 1)), QStringList{"SelectNode 0005"});
    // The profile now asks for 2/3, which the node does not hold. The existing binding to key 1
    // does not count for key 3, so both the key and the Bind are planned.
    p.netKeyIndex = 2;
    p.appKeyIndex = 3;
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, p, 0, 1)),
              (QStringList{"SelectNode 0005", "AppKeyAdd 0005 2/3", "Bind 0005 1000"}));
}

TEST_F(Planning, profile_subscriptions_and_publication) {
    // OnOffS is bound to key 0, subscribed to C000 and publishes to C002; LL is only bound. Each
    // build below can therefore show what is skipped on the first model and added on the second.
    snapshot({makeNode(5, {{{OnOffS, {0}, {0xC000}, 0xC002}, {LL, {0}}}})});
    MeshProfile p;
    // The zero and the repeated C000 drop out, so LL gets one SubAdd. No publish address is set
    // yet, and that leaves the publication of OnOffS as it is instead of clearing it.
    p.subscriptions = {0xC000, 0, 0xC000};
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, p, 0, 0)),
              (QStringList{"SelectNode 0005", "SubAdd 0005 1300 C000"}));
    p.publishAddress = 0xC002;  // the OnOff Server publishes there already
    p.period = 0x0F;
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, p, 0, 0)),
              (QStringList{"SelectNode 0005", "SubAdd 0005 1300 C000", "PubSet 0005 1300 C002 ttl=3 p=0F"}));
    // The switch wins over the address: publishAddress is still C002, yet no PubSet is planned.
    p.publish = false;
    EXPECT_EQ(describe(buildProfileTasks(&store, {5}, p, 0, 0)),
              (QStringList{"SelectNode 0005", "SubAdd 0005 1300 C000"}));
}

TEST_F(Planning, profile_takes_nodes_in_snapshot_order_and_ignores_unknown_ones) {
    snapshot({makeNode(9, {{{OnOffS, {0}}}}), makeNode(5, {{{OnOffS, {0}}}})});
    // The request names 5 before 9, but the result follows the snapshot. Address 0 and the absent
    // node 7 give no task, not even a SelectNode.
    EXPECT_EQ(describe(buildProfileTasks(&store, {5, 0, 7, 9}, bindOnly(), 0, 0)),
              (QStringList{"SelectNode 0009", "SelectNode 0005"}));
    EXPECT_TRUE(buildProfileTasks(&store, {0}, bindOnly(), 0, 0).isEmpty());
    // A null store is allowed and gives an empty plan.
    EXPECT_TRUE(buildProfileTasks(nullptr, {5}, bindOnly(), 0, 0).isEmpty());
}

TEST_F(Planning, model_targets_grouped_by_node_in_ascending_order) {
    // OnOffS is already bound to key 0 here, yet a Bind is expected below: a model named as a
    // target is bound again, unlike in the profile builder.
    snapshot({makeNode(5, {{{OnOffS, {0}}}})});
    MeshProfile p;
    p.subscriptions = {0xC000};
    // Only the first two targets count. The others fall out for element 0, for the foundation
    // model 0x0000 and for node 0.
    const QList<ModelTarget> targets = {
        {5, 5, OnOffS}, {2, 2, OnOffS}, {2, 0, OnOffS}, {2, 3, 0x0000}, {0, 2, OnOffS}};
    // Node 2 is not in the snapshot: no prologue beyond its selection.
    EXPECT_EQ(describe(buildModelTargetTasks(&store, targets, p, 0, 0)),
              (QStringList{"SelectNode 0002", "Bind 0002 1000", "SubAdd 0002 1000 C000", "SelectNode 0005",
                           "Bind 0005 1000", "SubAdd 0005 1000 C000"}));
    // Once node 2 is in the snapshot without elements, the prologue replaces the model tasks, even
    // though the target names its element and model outright.
    snapshot({makeNode(2, {}, {})});
    EXPECT_EQ(describe(buildModelTargetTasks(&store, {{2, 2, OnOffS}}, p, 0, 0)),
              (QStringList{"SelectNode 0002", "CompositionGet 0002", "AppKeyAdd 0002 0/0"}));
}

namespace {

// The indexes are positions in the settings table: 7 and 9 hold the two intervals in seconds that
// sensors publish with, 10 the TTL that goes into PubSet. The remaining values keep their
// defaults.
DeviceDefaultSettings settingsWith(int electrical, int environmental, int ttl) {
    DeviceDefaultSettings s;
    s.values[7] = electrical;
    s.values[9] = environmental;
    s.values[10] = ttl;
    return s;
}

// The outer key is the node and the inner one the element. A publication of 0 means that none is
// wanted, so a model that has one gets a PubClear.
ConfigInputTable entryOn(quint16 node, quint16 element, QList<quint16> subscriptions, quint16 publication) {
    ConfigInputTable t;
    t[node][element] = ConfigInputEntry{subscriptions, publication};
    return t;
}

}  // namespace

TEST_F(Planning, placement_on_the_second_ctl_channel_leaves_its_temperature_element_alone) {
    // Elements 0..3: two channels of (OnOff, Lightness, CTL) + CTL Temperature.
    const QList<ModelSpec> light = {{OnOffS, {0}}, {LL, {0}}, {CTL, {0}}};
    // The elements become 0x20 to 0x23, with the second light on 0x22 and its temperature element
    // on 0x23. All models are bound to key 0, so no Bind appears in either list.
    snapshot({makeNode(0x20, {light, {{CTLT, {0}}}, light, {{CTLT, {0}}}})});
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x20, 0x22, {0xC001}, 0), settingsWith(10, 10, 5), 0, 0)),
              (QStringList{"SelectNode 0020", "SubAdd 0022 1000 C001", "SubAdd 0022 1300 C001",
                           "SubAdd 0022 1303 C001"}));
    // The temperature element's own entry: CTL Temperature applies at positions 1 and 3.
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x20, 0x23, {0xC001}, 0xC003), settingsWith(10, 10, 5), 0, 0)),
              (QStringList{"SelectNode 0020", "SubAdd 0023 1306 C001", "PubSet 0023 1306 C003 ttl=5 p=00"}));
}

TEST_F(Planning, placement_position_rules_and_unbound_models) {
    // CTL at position 1 only binds; OnOff at position 4 only binds.
    snapshot({makeNode(0x30, {{{OnOffS, {0}}}, {{CTL}}, {{OnOffS}}, {{OnOffS}}, {{OnOffS}, {HSL}}})});
    // Element 0x31 is position 1. The CTL model there is unbound, so it gets its Bind, but the
    // wanted C001 is not added.
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x30, 0x31, {0xC001}, 0), settingsWith(10, 10, 3), 0, 0)),
              (QStringList{"SelectNode 0030", "Bind 0031 1303"}));
    // Element 0x34 is position 4, where both OnOff and HSL stop at the Bind.
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x30, 0x34, {0xC001}, 0), settingsWith(10, 10, 3), 0, 0)),
              (QStringList{"SelectNode 0030", "Bind 0034 1000", "Bind 0034 130A"}));
}

TEST_F(Planning, placement_removes_unwanted_subscriptions_and_clears_the_publication) {
    // The entry below wants no addresses at all, so both real subscriptions go and C005 is
    // cleared. The zero in the list is not an address and gives no SubDel.
    snapshot({makeNode(0x40, {{{OnOffS, {0}, {0xC001, 0, 0xC002}, 0xC005}}})});
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x40, 0x40, {}, 0), settingsWith(10, 10, 3), 0, 0)),
              (QStringList{"SelectNode 0040", "SubDel 0040 1000 C001", "SubDel 0040 1000 C002",
                           "PubClear 0040 1000"}));
    // Entries for elements or nodes that do not exist give nothing.
    ConfigInputTable t = entryOn(0x40, 0x47, {0xC001}, 0);
    // The two entries end differently: element 0x47 is missing on a known node, which still gets
    // its SelectNode, while node 0x50 is not in the snapshot and gives nothing.
    t[0x50][0x50] = {};
    EXPECT_EQ(describe(buildPlacementTasks(&store, t, settingsWith(10, 10, 3), 0, 0)), QStringList{"SelectNode 0040"});
}

TEST_F(Planning, placement_ctl_entry_brings_the_lc_servers_of_its_channel) {
    // LC sits on 0x51, unbound and subscribed to C009, while the entry is for 0x50. The LC model
    // is bound and its subscription changed from C009 to C001, but it gets no PubSet although the
    // entry publishes to C002.
    snapshot({makeNode(0x50, {{{OnOffS, {0}}, {LL, {0}}, {CTL, {0}}}, {{LC, {}, {0xC009}}}})});
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x50, 0x50, {0xC001}, 0xC002), settingsWith(10, 10, 3), 0, 0)),
              (QStringList{"SelectNode 0050", "SubAdd 0050 1000 C001", "PubSet 0050 1000 C002 ttl=3 p=00",
                           "SubAdd 0050 1300 C001", "PubSet 0050 1300 C002 ttl=3 p=00", "SubAdd 0050 1303 C001",
                           "PubSet 0050 1303 C002 ttl=3 p=00", "Bind 0051 130F", "SubAdd 0051 130F C001",
                           "SubDel 0051 130F C009"}));
}

TEST_F(Planning, sensor_publish_period_depends_on_a_light_on_the_node) {
    // The two intervals encode differently, so the period shows which one was taken: 10 s is ten
    // steps of 1 s, 0x40 + 0x0A = 0x4A, and 120 s is 0x8C.
    const DeviceDefaultSettings s = settingsWith(10, 120, 4);
    snapshot({makeNode(0x60, {{{Sensor, {0}}}}), makeNode(0x70, {{{OnOffS, {0}}, {LL, {0}}}, {{Sensor, {0}}}})});
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x60, 0x60, {}, 0xC010), s, 0, 0)),
              (QStringList{"SelectNode 0060", "PubSet 0060 1100 C010 ttl=4 p=8C"}));
    // On a light the sensor reports with the electrical interval; its entry
    // on the light's element reaches the sensor of the same channel.
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x70, 0x71, {}, 0xC010), s, 0, 0)),
              (QStringList{"SelectNode 0070", "PubSet 0071 1100 C010 ttl=4 p=4A"}));
    // An empty table selects no node, although the snapshot holds two.
    EXPECT_TRUE(buildPlacementTasks(&store, {}, s, 0, 0).isEmpty());
}

TEST_F(Planning, placement_power_setup_server_only_binds) {
    // PowerSetup is unbound and shares its element with a bound OnOff Server. The entry's C001
    // reaches only the OnOff Server.
    snapshot({makeNode(0x80, {{{OnOffS, {0}}, {PowerSetup}}})});
    EXPECT_EQ(describe(buildPlacementTasks(&store, entryOn(0x80, 0x80, {0xC001}, 0), settingsWith(10, 10, 3), 0, 0)),
              (QStringList{"SelectNode 0080", "SubAdd 0080 1000 C001", "Bind 0080 1007"}));
}
