// The device tree's rows, roles and path keys in both views.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStandardItemModel>

#include <functional>
#include <memory>

#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/DeviceTreeModel.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/support/TreeNodes.h"

using namespace tree;
using namespace treetest;

namespace {

// Turns node lists into a two-column item model with buildDeviceTree and checks the rows, their
// roles and the path keys that identify them. The element view shows keys, elements and models,
// while the channel view shows one plain row per channel. With a DeviceTreeCache passed in, later
// builds reuse the rows of unchanged nodes, and the result tells how many were built, updated or
// inserted. The cache tests therefore run several builds on one model and compare its dump with
// that of a model built from scratch. Model signals and persistent indexes show whether rows were
// kept in place or replaced.
std::unique_ptr<QStandardItemModel> built(const QList<UiNodeDetails>& nodes, bool advanced,
                                          const QString& filter = {}, DeviceTreeResult* result = nullptr)
{
    auto model = std::make_unique<QStandardItemModel>();
    DeviceTreeOptions options;
    options.advancedMode = advanced;
    options.filterText = filter;
    const DeviceTreeResult r = buildDeviceTree(*model, nodes, options);
    // The result is optional, as most callers want just the rows.
    if (result) *result = r;
    return model;
}

// Reads one column of the direct children. Each row needs an item in that column, since the
// pointer is used unchecked.
QStringList childTexts(QStandardItem* parent, int column = 0)
{
    QStringList texts;
    for (int r = 0; r < parent->rowCount(); ++r) texts.append(parent->child(r, column)->text());
    return texts;
}

}  // namespace

TEST(DeviceTree, element_view_rows_roles_and_keys) {
    UiNodeDetails n = ctlLight(0x0002, QStringLiteral("Node_2"));
    n.elements[0].models[1].boundAppKeys = {0, 5};  // key 5 is not one of the node's pairs
    n.elements[0].models[1].publicationAddr = 0xC000;
    // The model owns its items, so modelPtr has to outlive the row pointers taken below.
    auto modelPtr = built({n}, true);
    QStandardItemModel& model = *modelPtr;
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Devices"));

    QStandardItem* nodeRow = model.item(0);
    // "Node_2" is shown as "2": the "Node_" prefix is dropped from the label, and the kind,
    // channel count and MAC are set around what remains.
    EXPECT_EQ(nodeRow->text(), QStringLiteral("LED, CTL, 1 Ch, 2, C0:FF:EE:00:00:02"));
    EXPECT_EQ(nodeRow->data(NodeUnicastRole).toInt(), 2);
    EXPECT_EQ(nodeRow->data(RowKindRole).toInt(), NodeRow);
    EXPECT_EQ(nodeRow->data(PathKeyRole).toString(), QStringLiteral("node:2"));
    EXPECT_EQ(nodeRow->data(PlainLabelRole).toString(), nodeRow->text());
    // The AppKeys folder comes first, so element i of the node is child i + 1. The "5m" and "1m"
    // are the elements' model counts.
    EXPECT_EQ(childTexts(nodeRow), (QStringList{"AppKeys", "Elem 0x0002 (5m) (srv)", "Elem 0x0003 (1m) (srv)"}));

    QStandardItem* appKeys = nodeRow->child(0);
    // The value of a folder is in its column 1 sibling, while its child rows hang under column 0.
    EXPECT_EQ(nodeRow->child(0, 1)->text(), QStringLiteral("1"));
    EXPECT_EQ(appKeys->data(PathKeyRole).toString(), QStringLiteral("node:2/appkeys"));
    EXPECT_EQ(appKeys->child(0)->text(), QStringLiteral("AppKeyIndex 0x0000"));
    EXPECT_EQ(appKeys->child(0)->data(RowKindRole).toInt(), NodeAppKeyRow);
    EXPECT_EQ(appKeys->child(0)->data(NetKeyIndexRole).toInt(), 0);

    QStandardItem* elem = nodeRow->child(1);
    EXPECT_EQ(elem->data(RowKindRole).toInt(), ElementRow);
    EXPECT_EQ(elem->data(ElementAddressRole).toInt(), 2);
    EXPECT_EQ(elem->data(PathKeyRole).toString(), QStringLiteral("node:2/elem:2"));

    // Model rows have no folder in front of them, so child 1 is models[1], the one changed at the
    // top of the test.
    QStandardItem* onOff = elem->child(1);
    EXPECT_EQ(onOff->text(), QStringLiteral("Generic OnOff Server"));
    EXPECT_EQ(onOff->data(RowKindRole).toInt(), ModelRow);
    EXPECT_EQ(onOff->data(ModelIdRole).toULongLong(), 0x1000u);
    // The role counts both bound keys, 0 and 5. The folder's column and its child rows count one,
    // because key 5 has no pair on the node.
    EXPECT_EQ(onOff->data(BoundKeyCountRole).toLongLong(), 2);
    // On a model row this role holds the publication address; on a subscription row further down
    // it holds the subscribed address.
    EXPECT_EQ(onOff->data(RowAddressRole).toInt(), 0xC000);
    EXPECT_EQ(onOff->data(PublishTtlRole).toInt(), 5);
    // Path keys extend the parent's key and write numbers in decimal, so model 0x1000 becomes
    // "model:4096" while the visible texts stay hexadecimal.
    EXPECT_EQ(onOff->data(PathKeyRole).toString(), QStringLiteral("node:2/elem:2/model:4096"));
    EXPECT_EQ(childTexts(onOff), (QStringList{"BindsKeys", "Subscriptions", "Publication"}));
    EXPECT_EQ(childTexts(onOff, 1), (QStringList{"1", "1", "0XC000"}));

    QStandardItem* binds = onOff->child(0);
    EXPECT_EQ(binds->data(RowKindRole).toInt(), BindsKeysFolderRow);
    EXPECT_EQ(binds->data(PathKeyRole).toString(), QStringLiteral("node:2/elem:2/model:4096/binds"));
    EXPECT_EQ(childTexts(binds), QStringList{"AppKeyIndex 0x0000"});
    EXPECT_EQ(binds->child(0)->data(RowKindRole).toInt(), 0);
    // An unset role also reads as 0 through toInt(), so isValid() is needed to show that this row
    // carries no kind at all.
    EXPECT_FALSE(binds->child(0)->data(RowKindRole).isValid());

    QStandardItem* sub = onOff->child(1)->child(0);
    EXPECT_EQ(sub->text(), QStringLiteral("0XC000"));
    EXPECT_EQ(sub->data(RowKindRole).toInt(), SubscriptionRow);
    EXPECT_EQ(sub->data(RowAddressRole).toInt(), 0xC000);
    QStandardItem* pub = onOff->child(2);
    EXPECT_EQ(pub->data(PathKeyRole).toString(), QStringLiteral("node:2/elem:2/model:4096/pub"));
    EXPECT_EQ(pub->child(0)->data(RowKindRole).toInt(), PublicationAddressRow);

    // The Configuration Server: no subscriptions, no publication.
    QStandardItem* config = elem->child(0);
    EXPECT_EQ(childTexts(config->child(1)), QStringList{"<none>"});
    EXPECT_EQ(config->child(2, 1)->text(), QStringLiteral("(none)"));
    EXPECT_EQ(childTexts(config->child(2)), QStringList{"<none>"});
    // Even a placeholder row carries the node's unicast, so the owning node can be found from it.
    EXPECT_EQ(config->child(2)->child(0)->data(NodeUnicastRole).toInt(), 2);
}

TEST(DeviceTree, element_view_without_elements_or_keys) {
    UiNodeDetails bare = node(9, QStringLiteral("Node_"), {}, {});
    // Removes any pair the helper put in, so that the AppKeys folder shows its placeholder.
    bare.appKeyIndexes.clear();
    auto modelPtr = built({bare}, true);
    QStandardItemModel& model = *modelPtr;
    QStandardItem* n = model.item(0);
    // Nothing is left of "Node_" once the prefix is dropped, so "(unnamed)" stands in; without
    // elements the label has no kind and counts 0 channels.
    EXPECT_EQ(n->text(), QStringLiteral("0 Ch, (unnamed), C0:FF:EE:00:00:09"));
    EXPECT_EQ(childTexts(n), (QStringList{"AppKeys", "Composition: <not read>"}));
    EXPECT_EQ(childTexts(n->child(0)), QStringList{"<none>"});
    // This row takes the place of the element rows and has a kind and path key of its own, so it
    // is not mistaken for an element.
    EXPECT_EQ(n->child(1)->data(RowKindRole).toInt(), CompositionNotReadRow);
    EXPECT_EQ(n->child(1)->data(PathKeyRole).toString(), QStringLiteral("node:9/composition-not-read"));
}

TEST(DeviceTree, channel_view_rows) {
    // Element 0 a Generic OnOff Client only, element 1 OnOff + Lightness.
    UiNodeDetails mixed = node(0x10, QStringLiteral("Mixed"), QStringLiteral("server"),
                               {element(0x10, QStringLiteral("client"), {boundModel(0x1001)}),
                                element(0x11, QStringLiteral("server"), {boundModel(0x1000), boundModel(0x1300)}),
                                element(0x12, QStringLiteral("server"), {boundModel(0x1306)})});
    auto modelPtr = built({mixed, sensor(0x20, QStringLiteral("S"))}, false);
    QStandardItemModel& model = *modelPtr;
    QStandardItem* n = model.item(0);
    // The client at 0x10 gets a channel row too, while 0x12, with a CTL Temperature model alone,
    // gets none.
    EXPECT_EQ(childTexts(n), (QStringList{"Channel 1", "Channel 2"}));
    // The key counts from 0 and the text from 1: "Channel 1" is "channel:0". The 16 is the unicast
    // 0x10 in decimal.
    EXPECT_EQ(n->child(0)->data(PathKeyRole).toString(), QStringLiteral("node:16/channel:0"));
    EXPECT_EQ(n->child(1)->data(PathKeyRole).toString(), QStringLiteral("node:16/channel:1"));
    EXPECT_EQ(n->child(1)->data(ElementAddressRole).toInt(), 0x11);
    EXPECT_EQ(n->child(1)->data(RowKindRole).toInt(), ElementRow);
    // Channel rows are leaves; keys and models are not listed below them.
    EXPECT_EQ(n->child(1)->child(0), nullptr);
    EXPECT_EQ(model.item(1)->rowCount(), 1);  // the sensor's element is its channel
}

TEST(DeviceTree, filter_hides_nodes_but_counts_all) {
    const QList<UiNodeDetails> nodes = {ctlLight(1, QStringLiteral("A")), sensor(3, QStringLiteral("B")),
                                        wallSwitch(4, QStringLiteral("C")), sensor(6, QStringLiteral("D")),
                                        dimmableLight(7, QStringLiteral("E"))};
    DeviceTreeResult result;
    // The lower-case "sen" finds the labels starting with "SEN", so the filter ignores case. Two
    // of the five nodes match.
    auto modelPtr = built(nodes, false, QStringLiteral("sen"), &result);
    QStandardItemModel& model = *modelPtr;
    // Nodes are counted before filtering, so hidden ones are included.
    EXPECT_EQ(result.nodeCount, 5);
    EXPECT_EQ(model.rowCount(), 2);
    for (int r = 0; r < model.rowCount(); ++r) EXPECT_TRUE(model.item(r)->text().startsWith(QLatin1String("SEN")));
    // Element and model rows are never searched.
    EXPECT_EQ(built(nodes, true, QStringLiteral("Elem"))->rowCount(), 0);
}

TEST(DeviceTree, focus_highlight_on_node_and_element_rows) {
    QStandardItemModel model;
    DeviceTreeOptions options;
    options.advancedMode = true;
    // The switch at unicast 4 is the second node, so row 1 should be highlighted and row 0 left
    // alone.
    options.focusUnicast = 4;
    const DeviceTreeResult r = buildDeviceTree(model, {ctlLight(1, {}), wallSwitch(4, {})}, options);
    EXPECT_TRUE(r.focusHighlighted);
    QStandardItem* light = model.item(0);
    QStandardItem* sw = model.item(1);
    EXPECT_EQ(sw->data(NodeUnicastRole).toInt(), 4);
    EXPECT_EQ(sw->background().color(), QColor(255, 197, 87, 110));
    // The text colour is checked on column 1, so the highlight must cover the whole row and not
    // just its first cell.
    EXPECT_EQ(model.item(1, 1)->foreground().color(), QColor(17, 24, 39));
    EXPECT_EQ(sw->child(1)->background().color(), QColor(255, 197, 87, 110));  // element row
    EXPECT_EQ(sw->child(0)->background().style(), Qt::NoBrush);               // AppKeys folder
    EXPECT_EQ(light->background().style(), Qt::NoBrush);
}

namespace {

// Every row's texts and roles, depth first, for comparing two trees.
QStringList dump(const QStandardItemModel& model)
{
    QStringList lines;
    // A std::function is used because the walk has to call itself by name. It captures itself by
    // reference and is called just within this function.
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex a = model.index(r, 0, parent);
            QStringList roles;
            // Steps through the role numbers, which works as long as they are consecutive. A role
            // placed outside this range would not be compared.
            for (int role = NodeUnicastRole; role <= AppKeyIndexRole; ++role) roles << a.data(role).toString();
            // The depth becomes leading spaces, so the same text on another level counts as a
            // difference. All strings are inserted in one arg() call, so a percent sign in a row's
            // text is not taken for a placeholder.
            lines << QStringLiteral("%1%2|%3|%4|%5")
                         .arg(QString(depth, QLatin1Char(' ')), a.data().toString(),
                              model.index(r, 1, parent).data().toString(), roles.join(QLatin1Char(',')),
                              a.data(Qt::BackgroundRole).value<QBrush>().color().name());
            walk(a, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    return lines;
}

}  // namespace

TEST(DeviceTreeCache, rebuilds_only_changed_nodes_and_matches_a_full_build) {
    QList<UiNodeDetails> nodes = {ctlLight(2, QStringLiteral("A")), wallSwitch(4, QStringLiteral("B")),
                                  sensor(6, QStringLiteral("C")), hslLight(7, QStringLiteral("D"))};
    DeviceTreeCache cache;
    QStandardItemModel model;
    DeviceTreeOptions options;
    options.advancedMode = true;
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 4);
    // Nothing changed between the two calls, so every row comes from the cache.
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 0);

    // A marker left on a kept row goes with the rebuild, as on a row made anew.
    model.item(0)->setData(QColor(Qt::red), MarkerOutlineRole);
    nodes[1].elements[0].models[1].publicationAddr = 0xC005;
    nodes.removeAt(2);
    nodes.append(dimmableLight(9, QStringLiteral("E")));
    // The two are B, whose publication changed, and the new node E. Removing C builds nothing, and
    // A and D are reused.
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 2);
    QStandardItemModel fresh;
    buildDeviceTree(fresh, nodes, options);
    EXPECT_EQ(dump(model), dump(fresh));

    // Focus, filter and view changes.
    options.focusUnicast = 4;
    // Highlighting alters the rows of the focused node alone, so A, D and E are reused.
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 1);
    options.focusUnicast = 0;
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 1);  // highlight removed
    options.filterText = QStringLiteral("SWI");
    // Only the wall switch matches. The three hidden nodes stay in the cache, which is why
    // clearing the filter afterwards builds 0.
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).shownNodes, 1);
    options.filterText.clear();
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 0);
    options.advancedMode = false;
    // The two views have different child rows, so none of the cached element rows can serve here.
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 4);
    // fresh still holds the previous tree; a build without a cache replaces its contents.
    buildDeviceTree(fresh, nodes, options);
    EXPECT_EQ(dump(model), dump(fresh));

    // Rows the model lost elsewhere are made again.
    model.clear();
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 4);
    EXPECT_EQ(dump(model), dump(fresh));

    // A repeated unicast gets rows of its own each time.
    nodes.append(nodes.first());
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).shownNodes, 5);
    // Four nodes are reused, but the second copy of A is built again on each call although nothing
    // changed: one unicast has one set of cached rows.
    EXPECT_EQ(buildDeviceTree(model, nodes, options, &cache).builtNodes, 1);
}

namespace {

// What the model told its views during one rebuild.
struct ModelSignals {
    explicit ModelSignals(QStandardItemModel& model)
        : reset(&model, &QAbstractItemModel::modelReset), layout(&model, &QAbstractItemModel::layoutChanged),
          inserted(&model, &QAbstractItemModel::rowsInserted), removed(&model, &QAbstractItemModel::rowsRemoved)
    {
        // Notes the node of the first cell of each reported range, which is enough to tell which
        // node was touched.
        connection = QObject::connect(&model, &QAbstractItemModel::dataChanged,
                                      [this](const QModelIndex& first) { changed.append(first.data(NodeUnicastRole).toInt()); });
    }
    // The model outlives this object and the lambda holds its address, so the connection must end
    // here or a later change would write into a dead list.
    ~ModelSignals() { QObject::disconnect(connection); }
    // Top-level rows inserted or removed, as "first-last" ranges.
    static QStringList topLevel(const QSignalSpy& spy)
    {
        QStringList out;
        // Both signals carry parent, first and last. An invalid parent means a top-level row; rows
        // changed inside a node are skipped.
        for (const QList<QVariant>& args : spy)
            if (!args[0].toModelIndex().isValid()) out << QStringLiteral("%1-%2").arg(args[1].toInt()).arg(args[2].toInt());
        return out;
    }
    QSignalSpy reset, layout, inserted, removed;
    QList<int> changed;  // the node unicast of each changed cell
    QMetaObject::Connection connection;
};

}  // namespace

TEST(DeviceTreeCache, a_changed_node_is_updated_where_it_stands_and_added_or_removed_nodes_are_one_row_each) {
    for (const bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "element view" : "channel view");
        QList<UiNodeDetails> nodes;
        // Unicasts run 2, 4, up to 12, leaving each light an address for its second element.
        for (int i = 0; i < 6; ++i) nodes.append(ctlLight(quint16(2 + i * 2), QStringLiteral("L%1").arg(i)));
        DeviceTreeCache cache;
        QStandardItemModel model;
        DeviceTreeOptions options;
        options.advancedMode = advanced;
        buildDeviceTree(model, nodes, options, &cache);
        // A persistent index turns invalid when its row is removed. If it is still valid after a
        // build, the row was updated in place.
        const QPersistentModelIndex third = model.index(2, 0);
        const QPersistentModelIndex thirdChild = model.index(0, 0, third);

        // One node's publication and subscriptions move.
        nodes[2].elements[0].models[1].publicationAddr = 0xC009;
        // The subscriptions grow from one to two, so the element view has to insert a row inside
        // the node. That is why the checks below look at top-level rows alone.
        nodes[2].elements[0].models[1].subscribeAddr = {0xC000, 0xC003};
        {
            ModelSignals spy(model);
            const DeviceTreeResult r = buildDeviceTree(model, nodes, options, &cache);
            // nodes[2] has unicast 6.
            EXPECT_EQ(r.updatedNodes, QList<int>{6});
            EXPECT_TRUE(r.insertedNodes.isEmpty());
            EXPECT_FALSE(r.rowsReplaced);
            // A reset or layout change would make a view drop or recompute its state for the whole
            // tree, so neither may occur for one changed node.
            EXPECT_EQ(spy.reset.size() + spy.layout.size(), 0);
            EXPECT_EQ(ModelSignals::topLevel(spy.inserted), QStringList());
            EXPECT_EQ(ModelSignals::topLevel(spy.removed), QStringList());
            for (int unicast : spy.changed) EXPECT_EQ(unicast, 6);
        }
        EXPECT_TRUE(third.isValid());
        EXPECT_TRUE(thirdChild.isValid());
        QStandardItemModel fresh;
        buildDeviceTree(fresh, nodes, options);
        // Joined into one string, so that a failed comparison prints readable lines.
        EXPECT_EQ(dump(model).join(QLatin1Char('\n')).toStdString(), dump(fresh).join(QLatin1Char('\n')).toStdString());

        // A renamed channel row's label, an added and a removed node.
        nodes[0].name = QStringLiteral("L0 renamed");
        nodes.removeAt(4);
        nodes.append(ctlLight(0x0040, QStringLiteral("L9")));
        {
            ModelSignals spy(model);
            const DeviceTreeResult r = buildDeviceTree(model, nodes, options, &cache);
            EXPECT_EQ(r.insertedNodes, QList<int>{0x40});
            EXPECT_EQ(spy.reset.size() + spy.layout.size(), 0);
            // The removal comes first: row 4 goes, five rows remain at 0 to 4, and the new node is
            // then inserted at row 5.
            EXPECT_EQ(ModelSignals::topLevel(spy.removed), QStringList{QStringLiteral("4-4")});
            EXPECT_EQ(ModelSignals::topLevel(spy.inserted), QStringList{QStringLiteral("5-5")});
        }
        EXPECT_TRUE(third.isValid());
        buildDeviceTree(fresh, nodes, options);
        EXPECT_EQ(dump(model).join(QLatin1Char('\n')).toStdString(), dump(fresh).join(QLatin1Char('\n')).toStdString());
    }
}

TEST(DeviceTreeCache, opened_rows_of_the_element_view_follow_a_change_and_unopened_ones_are_made_from_it) {
    QList<UiNodeDetails> nodes;
    for (int i = 0; i < 3; ++i) nodes.append(ctlLight(quint16(2 + i * 2), QStringLiteral("L%1").arg(i)));
    DeviceTreeCache cache;
    DeviceTreeModel model;
    // The filler runs when a row is opened and reads from the cache by reference. The cache is
    // declared before the model, so it is destroyed after it.
    model.setFiller([&cache](QStandardItem* item) { fillPendingRow(item, cache); });
    DeviceTreeOptions options;
    options.advancedMode = true;
    options.lazyModelRows = true;
    buildDeviceTree(model, nodes, options, &cache);
    // The second node's first element and its second model are opened, as a view opens them.
    const QModelIndex element = model.index(1, 0, model.index(1, 0));
    ASSERT_EQ(element.data(RowKindRole).toInt(), ElementRow);
    // The element row exists but its models do not yet; canFetchMore() is how the view learns that
    // there is something to fill.
    ASSERT_TRUE(model.canFetchMore(element));
    model.fetchMore(element);
    const QPersistentModelIndex changedModel = model.index(1, 0, element);
    const QPersistentModelIndex keptModel = model.index(0, 0, element);
    model.fetchMore(changedModel);
    // Makes sure that the model row really was filled, as otherwise the update below would test
    // nothing.
    ASSERT_GT(model.rowCount(changedModel), 0);

    // Its publication and subscriptions move, and so do those of a model nobody opened.
    nodes[1].elements[0].models[1].publicationAddr = 0xC009;
    nodes[1].elements[0].models[1].subscribeAddr = {0xC000, 0xC003};
    nodes[2].elements[0].models[1].publicationAddr = 0xC00A;
    {
        ModelSignals spy(model);
        const DeviceTreeResult r = buildDeviceTree(model, nodes, options, &cache);
        // Node 6 is reported as updated although none of its lazy rows exist; its new publication
        // has to show up when they are first opened.
        EXPECT_EQ(r.updatedNodes, (QList<int>{4, 6}));
        EXPECT_EQ(ModelSignals::topLevel(spy.removed), QStringList());
        // Node 2 did not change, so no cell of it may be reported.
        for (int unicast : spy.changed) EXPECT_NE(unicast, 2);
    }
    EXPECT_TRUE(changedModel.isValid());
    EXPECT_TRUE(keptModel.isValid());
    EXPECT_EQ(changedModel.data(RowAddressRole).toInt(), 0xC009);

    // Everything opened now reads as a tree built whole from the new snapshot.
    std::function<void(const QModelIndex&)> openAll = [&](const QModelIndex& parent) {
        // Fetching has to come before rowCount(), since an unopened row has no children to count
        // or walk into.
        if (model.canFetchMore(parent)) model.fetchMore(parent);
        for (int r = 0; r < model.rowCount(parent); ++r) openAll(model.index(r, 0, parent));
    };
    openAll(QModelIndex());
    QStandardItemModel fresh;
    DeviceTreeOptions whole = options;
    // The comparison tree is built with all rows at once, so it does not depend on the filler.
    whole.lazyModelRows = false;
    buildDeviceTree(fresh, nodes, whole);
    EXPECT_EQ(dump(model).join(QLatin1Char('\n')).toStdString(), dump(fresh).join(QLatin1Char('\n')).toStdString());
}
