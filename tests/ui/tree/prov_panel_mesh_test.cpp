// The tree against the simulated mesh: three devices commissioned through
// the real wrapper, then the tree shows what the simulated nodes hold.
#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <map>
#include <set>

#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

namespace simmodel = sim::model;
using sim::SimComposition;
using namespace tree;

namespace {

// Group addresses in Bluetooth mesh begin at 0xC000. The light subscribes to this one and the
// switch publishes to it, while the sensor publishes to the other.
constexpr quint16 kHall = 0xC000;
constexpr quint16 kSensors = 0xC010;

// What one model holds: bound keys, subscriptions, publication address.
struct ModelState {
    // Sets make the comparison independent of the order in which the rows or the simulated node
    // list their entries.
    std::set<int> keys;
    std::set<int> subscriptions;
    // Zero is the unassigned address in Bluetooth mesh, so a model without a publication compares
    // equal on both sides.
    int publication = 0;
    // The maps compare their values with this operator, so one == covers a whole node: its
    // elements, their models and each model's state.
    bool operator==(const ModelState&) const = default;
};
// element address -> model id -> state
using NodeState = std::map<int, std::map<quint32, ModelState>>;

// Looks at direct children and returns the first match, or null when there is none. Callers have
// to check, as a model row may lack a folder.
QStandardItem* childOfKind(QStandardItem* parent, int kind)
{
    for (int r = 0; r < parent->rowCount(); ++r)
        if (parent->child(r)->data(RowKindRole).toInt() == kind) return parent->child(r);
    return nullptr;
}

// The tree's element view of one node row, read back from its rows.
NodeState fromTree(QStandardItem* nodeRow)
{
    NodeState state;
    for (int e = 0; e < nodeRow->rowCount(); ++e) {
        QStandardItem* elem = nodeRow->child(e);
        if (elem->data(RowKindRole).toInt() != ElementRow) continue;
        // The lookup creates the entry even if the element turns out to have no models. fromNode
        // does the same, so both sides list the same elements.
        auto& models = state[elem->data(ElementAddressRole).toInt()];
        // The model rows and their folders are made when a view opens the row.
        if (elem->model()->canFetchMore(elem->index())) elem->model()->fetchMore(elem->index());
        // Counted after the fetch above; before it the element may have no model rows yet. The
        // folders below each model row need the same step.
        for (int m = 0; m < elem->rowCount(); ++m) {
            QStandardItem* row = elem->child(m);
            if (row->model()->canFetchMore(row->index())) row->model()->fetchMore(row->index());
            ModelState s;
            QStandardItem* binds = childOfKind(row, BindsKeysFolderRow);
            for (int k = 0; binds && k < binds->rowCount(); ++k)
                if (binds->child(k)->text() != QLatin1String("<none>"))
                    s.keys.insert(binds->child(k)->text().section(QStringLiteral("0x"), 1).toInt(nullptr, 16));
            QStandardItem* subs = childOfKind(row, SubscriptionsFolderRow);
            // Rows are chosen by kind, so a placeholder in the folder does not count as a
            // subscription.
            for (int k = 0; subs && k < subs->rowCount(); ++k)
                if (subs->child(k)->data(RowKindRole).toInt() == SubscriptionRow)
                    s.subscriptions.insert(subs->child(k)->data(RowAddressRole).toInt());
            // The publication address is stored on the model row itself, so no folder is searched
            // for it.
            s.publication = row->data(RowAddressRole).toInt();
            models[quint32(row->data(ModelIdRole).toULongLong())] = s;
        }
    }
    return state;
}

class TreeMesh : public ::testing::Test {
protected:
    // Builds the same structure as fromTree, but from the simulated node, so the two can be
    // compared directly.
    NodeState fromNode(size_t index)
    {
        NodeState state;
        // The lambda fills a local through a reference and the result is returned right after, so
        // onNodes must have finished the call when it returns.
        m.onNodes([&] {
            sim::SimNode& n = m.node(index);
            for (size_t e = 0; e < n.elementCount(); ++e) {
                auto& models = state[n.elementAddress(e)];
                for (const sim::SimModel& sm : n.element(e).models) {
                    ModelState s;
                    s.keys = {sm.appKeys.begin(), sm.appKeys.end()};
                    s.subscriptions = {sm.subscriptions.begin(), sm.subscriptions.end()};
                    s.publication = sm.publication.address;
                    models[sm.id] = s;
                }
            }
        });
        return state;
    }

    // An empty result means no event came back and counts as a failure, just like an event in
    // another phase.
    bool done(const std::optional<CfgUiEvent>& e) { return e && e->phase == CfgPhase::Done; }

    uitest::WrapperMesh m;
};

}  // namespace

TEST_F(TreeMesh, shows_commissioned_nodes_as_the_simulated_nodes_hold_them) {
    const size_t light = m.addNode({.composition = SimComposition::ctlLight(2), .uuidTag = 1});
    const size_t wall = m.addNode({.composition = SimComposition::switchNode(2), .uuidTag = 2});
    const size_t sensor = m.addNode({.composition = SimComposition::sensor(), .uuidTag = 3});
    ComPortController com(&m.wrapper(), nullptr);
    // The panel exists before the dongle is opened, so it follows the commissioning through the
    // wrapper's updates as the real panel would.
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    // fromTree reads element rows, which belong to the advanced view.
    panel.setAdvancedMode(true);
    ASSERT_TRUE(m.openDongle());

    const uint16_t lightAddr = m.commission(light);
    const uint16_t wallAddr = m.commission(wall);
    const uint16_t sensorAddr = m.commission(sensor);
    // Zero is no valid unicast address, so it marks a node that was not commissioned; the steps
    // below would then have no target.
    ASSERT_NE(lightAddr, 0);
    ASSERT_NE(wallAddr, 0);
    ASSERT_NE(sensorAddr, 0);
    m.wrapper().scanStop();

    // Each change is made and confirmed before the next is sent, so the last one, on the sensor,
    // is also the last to reach the tree.
    ASSERT_TRUE(done(m.cfg(lightAddr, CfgOp::SubAdd,
                           [&] { m.wrapper().cfgModelSubAdd(lightAddr, simmodel::GenericOnOffServer, kHall); })));
    ASSERT_TRUE(done(m.cfg(lightAddr, CfgOp::SubAdd, [&] {
        m.wrapper().cfgModelSubAdd(lightAddr, simmodel::LightCtlServer, kHall);
    })));
    ASSERT_TRUE(done(m.cfg(wallAddr, CfgOp::PubSet, [&] {
        m.wrapper().cfgModelPubSet(wallAddr, simmodel::GenericOnOffClient, kHall, 0, 5, 0, 0);
    })));
    ASSERT_TRUE(done(m.cfg(sensorAddr, CfgOp::PubSet, [&] {
        m.wrapper().cfgModelPubSet(sensorAddr, simmodel::SensorServer, kSensors, 0, 5, 0, 0);
    })));

    QStandardItemModel* tree = panel.treeModelForTesting();
    // Searches anew on each call. An item pointer kept across a snapshot or a view switch could
    // refer to a row that has been replaced.
    auto rowOf = [&](uint16_t unicast) -> QStandardItem* {
        for (int r = 0; r < tree->rowCount(); ++r)
            if (tree->item(r)->data(NodeUnicastRole).toInt() == unicast) return tree->item(r);
        return nullptr;
    };
    // The last change reaches the tree with the snapshot that follows it.
    ASSERT_TRUE(uitest::pumpUntil([&] {
        // The sensor was configured last, so once its row matches the node, the earlier changes
        // should have arrived too. The row is tested for null before it is read, as it may be
        // missing for a while.
        QStandardItem* row = rowOf(sensorAddr);
        return tree->rowCount() == 3 && row && fromTree(row) == fromNode(sensor);
    }));

    for (const auto& [address, index] : {std::pair{lightAddr, light}, {wallAddr, wall}, {sensorAddr, sensor}}) {
        QStandardItem* row = rowOf(address);
        ASSERT_NE(row, nullptr) << address;
        EXPECT_EQ(fromTree(row), fromNode(index)) << "node " << address;
        QStandardItem* appKeys = childOfKind(row, AppKeysFolderRow);
        ASSERT_NE(appKeys, nullptr);
        EXPECT_EQ(appKeys->child(0)->text(), QStringLiteral("AppKeyIndex 0x0000"));
    }
    // The configuration made above is what the rows show.
    const NodeState lightRows = fromTree(rowOf(lightAddr));
    EXPECT_EQ(lightRows.at(lightAddr).at(simmodel::GenericOnOffServer).subscriptions, std::set<int>{kHall});
    // The test binds no key itself, so key index 0 comes from the commissioning.
    EXPECT_EQ(lightRows.at(lightAddr).at(simmodel::GenericOnOffServer).keys, std::set<int>{0});
    // The light was composed with two elements, and both appear as entries.
    EXPECT_EQ(lightRows.size(), 2u);
    EXPECT_EQ(fromTree(rowOf(wallAddr)).at(wallAddr).at(simmodel::GenericOnOffClient).publication, kHall);
    EXPECT_EQ(fromTree(rowOf(sensorAddr)).at(sensorAddr).at(simmodel::SensorServer).publication, kSensors);

    // Lights first, then the switch, then the sensor.
    EXPECT_EQ(tree->item(0)->data(NodeUnicastRole).toInt(), lightAddr);
    EXPECT_EQ(tree->item(1)->data(NodeUnicastRole).toInt(), wallAddr);
    EXPECT_EQ(tree->item(2)->data(NodeUnicastRole).toInt(), sensorAddr);
    EXPECT_TRUE(tree->item(0)->text().startsWith(QLatin1String("LED, CTL, 1 Ch, ")));
    EXPECT_TRUE(tree->item(1)->text().startsWith(QLatin1String("SWI, 2 Ch, ")));
    EXPECT_TRUE(tree->item(2)->text().startsWith(QLatin1String("SEN, 1 Ch, ")));

    // The channel view: one channel for the light, one per button, one for the sensor.
    panel.setAdvancedMode(false);
    // The light's two elements join into one channel row, while the switch below keeps one row for
    // each of its two.
    EXPECT_EQ(rowOf(lightAddr)->rowCount(), 1);
    EXPECT_EQ(rowOf(wallAddr)->rowCount(), 2);
    EXPECT_EQ(rowOf(sensorAddr)->rowCount(), 1);
    panel.resize(420, 420);
    EXPECT_FALSE(uitest::saveScreenshot(&panel, QStringLiteral("tree_simulated_mesh_channels")).isEmpty());
}
