#include "ui/tree/DeviceTreeBuilder.h"

#include <QBrush>
#include <QColor>
#include <QStandardItemModel>

#include <algorithm>
#include <memory>

#include "storage/NetworkModelRecords.h"
#include "ui/tree/DeviceTreeLabels.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/TreeOrder.h"

namespace tree {

namespace {

using Row = QList<QStandardItem*>;

const SensorDescriptors& noDescriptors()
{
    static const SensorDescriptors empty;
    return empty;
}

Row makeRow(const QString& text, int unicast, const QString& column1 = {})
{
    auto* first = new QStandardItem(text);
    first->setData(unicast, NodeUnicastRole);
    return {first, new QStandardItem(column1)};
}

// Rows are copied from one of these and then given their own values: a
// copy takes the roles in one step, where each role set anew costs an
// allocation or two, and a large tree makes a hundred thousand cells.
QStandardItem* cellPrototype(int kind)
{
    static std::vector<std::unique_ptr<QStandardItem>> prototypes;
    const size_t slot = size_t(kind + 1);  // kind -1: a second-column cell
    if (prototypes.size() <= slot) prototypes.resize(slot + 1);
    if (!prototypes[slot]) {
        auto item = std::make_unique<QStandardItem>(QString());
        if (kind >= 0) {
            item->setData(0, NodeUnicastRole);
            item->setData(kind, RowKindRole);
        }
        prototypes[slot] = std::move(item);
    }
    return prototypes[slot].get();
}

Row makeKindRow(const QString& text, int unicast, RowKind kind, const QString& column1 = {})
{
    QStandardItem* first = cellPrototype(int(kind))->clone();
    first->setText(text);
    first->setData(unicast, NodeUnicastRole);
    QStandardItem* second = cellPrototype(-1)->clone();
    if (!column1.isEmpty()) second->setText(column1);
    return {first, second};
}

// The model-level roles (element, model and, where given, publication).
void setModelRoles(QStandardItem* item, quint16 element, const UiModelDetails& m)
{
    item->setData(int(element), ElementAddressRole);
    item->setData(QVariant::fromValue<qulonglong>(m.modelId), ModelIdRole);
}

void setPublicationRoles(QStandardItem* item, const UiModelDetails& m)
{
    item->setData(int(quint16(m.publicationAddr)), RowAddressRole);
    item->setData(int(m.publicationTtl), PublishTtlRole);
    item->setData(int(m.publicationPeriod), PublishPeriodRole);
    item->setData(int(m.publicationRetransmit), PublishRetransmitRole);
}

void appendNoneRow(QStandardItem* parent, int unicast)
{
    parent->appendRow(makeRow(QStringLiteral("<none>"), unicast));
}

// A model row's folders: bound keys, subscriptions and publication.
void appendModelChildren(QStandardItem* parent, const UiNodeDetails& node, quint16 element, const UiModelDetails& m,
                         const QString& key)
{
    const int unicast = node.unicast;
    // Bound keys the node itself holds; all of them when it lists no pairs.
    QList<int> shownKeys;
    for (int k : m.boundAppKeys) {
        bool held = node.appKeyIndexes.isEmpty();
        for (const UiNodeAppKey& pair : node.appKeyIndexes) held = held || pair.appKeyIndex == k;
        if (held) shownKeys.append(k);
    }
    Row binds =
        makeKindRow(QStringLiteral("BindsKeys"), unicast, BindsKeysFolderRow, QString::number(shownKeys.size()));
    setModelRoles(binds[0], element, m);
    binds[0]->setData(key + QStringLiteral("/binds"), PathKeyRole);
    for (int k : shownKeys) binds[0]->appendRow(makeRow(appKeyIndexText(k), unicast));
    if (shownKeys.isEmpty()) appendNoneRow(binds[0], unicast);
    parent->appendRow(binds);

    Row subs = makeKindRow(QStringLiteral("Subscriptions"), unicast, SubscriptionsFolderRow,
                           QString::number(m.subscribeAddr.size()));
    setModelRoles(subs[0], element, m);
    subs[0]->setData(key + QStringLiteral("/subs"), PathKeyRole);
    for (quint32 address : m.subscribeAddr) {
        Row r = makeKindRow(hexAddressTextUpper(quint16(address)), unicast, SubscriptionRow);
        setModelRoles(r[0], element, m);
        r[0]->setData(int(quint16(address)), RowAddressRole);
        subs[0]->appendRow(r);
    }
    if (m.subscribeAddr.isEmpty()) appendNoneRow(subs[0], unicast);
    parent->appendRow(subs);

    const quint16 publication = quint16(m.publicationAddr);
    Row pub = makeKindRow(QStringLiteral("Publication"), unicast, PublicationFolderRow,
                          publication ? hexAddressTextUpper(publication) : QStringLiteral("(none)"));
    setModelRoles(pub[0], element, m);
    setPublicationRoles(pub[0], m);
    pub[0]->setData(key + QStringLiteral("/pub"), PathKeyRole);
    if (publication) {
        Row r = makeKindRow(hexAddressTextUpper(publication), unicast, PublicationAddressRow);
        setModelRoles(r[0], element, m);
        setPublicationRoles(r[0], m);
        pub[0]->appendRow(r);
    } else {
        appendNoneRow(pub[0], unicast);
    }
    parent->appendRow(pub);
}

using Fill = std::function<void(QStandardItem*)>;

// Two lists that share their data are equal without a look at it: a
// snapshot entry copied from the last one costs no deep comparison.
template <typename T, typename Same>
bool sameList(const QList<T>& a, const QList<T>& b, Same same)
{
    if (a.size() != b.size()) return false;
    if (a.constData() == b.constData()) return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

template <typename T>
bool sameList(const QList<T>& a, const QList<T>& b)
{
    return sameList(a, b, std::equal_to<T>());
}

bool sameModelDetails(const UiModelDetails& x, const UiModelDetails& y)
{
    return x.modelId == y.modelId && x.publicationAddr == y.publicationAddr && x.publicationTtl == y.publicationTtl &&
           x.publicationPeriod == y.publicationPeriod && x.publicationRetransmit == y.publicationRetransmit &&
           sameList(x.boundAppKeys, y.boundAppKeys) && sameList(x.subscribeAddr, y.subscribeAddr);
}

bool sameAppKeyPairs(const QList<UiNodeAppKey>& a, const QList<UiNodeAppKey>& b)
{
    return sameList(a, b, [](const UiNodeAppKey& x, const UiNodeAppKey& y) {
        return x.netKeyIndex == y.netKeyIndex && x.appKeyIndex == y.appKeyIndex;
    });
}

// The same elements with the same models in the same order, and the same
// application keys (which a model's bound-key folder reads): rows differ
// only in what the models hold.
bool sameNodeShape(const UiNodeDetails& a, const UiNodeDetails& b)
{
    if (a.unicast != b.unicast || a.elements.isEmpty() || a.elements.size() != b.elements.size() ||
        !sameAppKeyPairs(a.appKeyIndexes, b.appKeyIndexes))
        return false;
    for (int i = 0; i < a.elements.size(); ++i) {
        const UiElementDetails& x = a.elements[i];
        const UiElementDetails& y = b.elements[i];
        if (x.unicast != y.unicast || x.models.size() != y.models.size()) return false;
        for (int j = 0; j < x.models.size(); ++j)
            if (x.models[j].modelId != y.models[j].modelId) return false;
    }
    return true;
}

void updateItem(QStandardItem* item, const QStandardItem* fresh);

// A model row; `lazy`: its folders wait until a view opens it.
void appendModelRow(QStandardItem* parent, const UiNodeDetails& node, quint16 element, const UiModelDetails& m,
                    const QString& elementKey, bool lazy)
{
    const int unicast = node.unicast;
    const QString key = QStringLiteral("%1/model:%2").arg(elementKey).arg(m.modelId);
    Row row = makeKindRow(QString::fromStdString(modelDisplayName(m.modelId)), unicast, ModelRow);
    setModelRoles(row[0], element, m);
    setPublicationRoles(row[0], m);
    row[0]->setData(key, PathKeyRole);
    row[0]->setData(QVariant::fromValue<qlonglong>(m.boundAppKeys.size()), BoundKeyCountRole);
    if (lazy) row[0]->setData(true, ChildrenPendingRole);
    else appendModelChildren(row[0], node, element, m, key);
    parent->appendRow(row);
}

QString elementPathKey(int unicast, quint16 element)
{
    return nodePathKey(unicast) + QLatin1String("/elem:") + QString::number(element);
}

class Builder {
public:
    Builder(const DeviceTreeOptions& options)
        : options_(options), descriptors_(options.descriptors ? *options.descriptors : noDescriptors())
    {
    }

    QString decorate(const QString& label, const QString& key) const
    {
        return options_.decorateRowLabel ? options_.decorateRowLabel(label, key) : label;
    }

    // `lazy`: model rows wait for their folders (see DeviceTreeModel).
    Row nodeRow(const UiNodeDetails& node, const QString& label, bool lazy = false)
    {
        lazy_ = lazy;
        const int unicast = node.unicast;
        Row row = nodeItems(node, label);
        if (options_.advancedMode) {
            appendAppKeys(row[0], node);
            if (node.elements.isEmpty()) {
                Row r = makeKindRow(QStringLiteral("Composition: <not read>"), unicast, CompositionNotReadRow);
                r[0]->setData(nodePathKey(unicast) + QStringLiteral("/composition-not-read"), PathKeyRole);
                row[0]->appendRow(r);
            }
            for (const UiElementDetails& e : node.elements) appendElement(row[0], node, e);
        } else {
            appendChannels(row[0], node);
        }
        return row;
    }

    // The node row's own cells, without the rows below it.
    Row nodeItems(const UiNodeDetails& node, const QString& label) const
    {
        const int unicast = node.unicast;
        Row row = makeKindRow(options_.decorateRowLabel ? decorate(label, nodeLinkKey(unicast)) : label, unicast, NodeRow);
        row[0]->setData(nodePathKey(unicast), PathKeyRole);
        row[0]->setData(label, PlainLabelRole);
        return row;
    }

    // An element row's own cells; its model rows wait when `lazy` (and it has any).
    Row elementItems(const UiNodeDetails& node, const UiElementDetails& e, bool lazy) const
    {
        const int unicast = node.unicast;
        const QString label = elementRowLabel(e);
        Row row = makeKindRow(options_.decorateRowLabel ? decorate(label, elementLinkKey(e.unicast)) : label, unicast,
                              ElementRow);
        row[0]->setData(int(e.unicast), ElementAddressRole);
        row[0]->setData(elementPathKey(unicast, e.unicast), PathKeyRole);
        row[0]->setData(label, PlainLabelRole);
        if (lazy && !e.models.isEmpty()) row[0]->setData(true, ChildrenPendingRole);
        return row;
    }

    static void highlightCells(const Row& cells)
    {
        const QBrush background(QColor(255, 197, 87, 110));
        const QBrush foreground(QColor(17, 24, 39));
        for (QStandardItem* item : cells) {
            if (!item) continue;
            item->setBackground(background);
            item->setForeground(foreground);
        }
    }

    void highlight(const Row& nodeRow)
    {
        highlightCells(nodeRow);
        for (int r = 0; r < nodeRow[0]->rowCount(); ++r)
            if (nodeRow[0]->child(r, 0)->data(RowKindRole).toInt() == ElementRow)
                highlightCells({nodeRow[0]->child(r, 0), nodeRow[0]->child(r, 1)});
    }

    // Updates the rows of a node of the element view in place where only
    // the contents of its models changed since `before` (what the rows show):
    // the node and element cells are set again, model rows only where their
    // model changed, and model rows nobody opened are left to be made later.
    // False (nothing changed) when the node's shape differs.
    bool updateChangedModels(const Row& rows, const UiNodeDetails& before, const UiNodeDetails& node,
                             const QString& label, bool lazy, bool highlighted, const Fill& fill) const
    {
        QStandardItem* nodeItem = rows.value(0);
        if (!options_.advancedMode || !nodeItem || rows.size() < 2 || !sameNodeShape(before, node) ||
            nodeItem->rowCount() != 1 + node.elements.size())
            return false;
        for (int i = 0; i < node.elements.size(); ++i) {
            const QStandardItem* child = nodeItem->child(1 + i, 0);
            if (!child || child->data(RowKindRole).toInt() != ElementRow ||
                child->data(ElementAddressRole).toInt() != int(node.elements[i].unicast) ||
                (child->rowCount() != 0 && child->rowCount() != node.elements[i].models.size()))
                return false;
        }
        auto setCells = [&](const Row& mine, const Row& fresh) {
            if (highlighted) highlightCells(fresh);
            for (int c = 0; c < mine.size() && c < fresh.size(); ++c)
                if (mine[c] && fresh[c]) updateItem(mine[c], fresh[c]);
            qDeleteAll(fresh);
        };
        setCells(rows, nodeItems(node, label));
        for (int i = 0; i < node.elements.size(); ++i) {
            const UiElementDetails& e = node.elements[i];
            const Row element = {nodeItem->child(1 + i, 0), nodeItem->child(1 + i, 1)};
            setCells(element, elementItems(node, e, lazy));
            QStandardItem* elementItem = element[0];
            if (elementItem->rowCount() == 0) continue;  // its model rows were never made
            for (int j = 0; j < e.models.size(); ++j) {
                if (sameModelDetails(before.elements[i].models[j], e.models[j])) continue;
                QStandardItem scratch;
                appendModelRow(&scratch, node, e.unicast, e.models[j], elementPathKey(node.unicast, e.unicast), lazy);
                const Row fresh = scratch.takeRow(0);
                updateRowInPlace({elementItem->child(j, 0), elementItem->child(j, 1)}, fresh, fill);
                qDeleteAll(fresh);
            }
        }
        return true;
    }

private:
    void appendAppKeys(QStandardItem* parent, const UiNodeDetails& node)
    {
        const int unicast = node.unicast;
        Row folder = makeKindRow(QStringLiteral("AppKeys"), unicast, AppKeysFolderRow,
                                 QString::number(node.appKeyIndexes.size()));
        folder[0]->setData(nodePathKey(unicast) + QStringLiteral("/appkeys"), PathKeyRole);
        for (const UiNodeAppKey& pair : node.appKeyIndexes) {
            Row r = makeKindRow(appKeyIndexText(pair.appKeyIndex), unicast, NodeAppKeyRow);
            r[0]->setData(int(pair.netKeyIndex), NetKeyIndexRole);
            r[0]->setData(int(pair.appKeyIndex), AppKeyIndexRole);
            folder[0]->appendRow(r);
        }
        if (node.appKeyIndexes.isEmpty()) appendNoneRow(folder[0], unicast);
        parent->appendRow(folder);
    }

    void appendElement(QStandardItem* parent, const UiNodeDetails& node, const UiElementDetails& e)
    {
        // Lazy: the model rows are made when a view opens the element.
        Row row = elementItems(node, e, lazy_);
        if (!lazy_)
            for (const UiModelDetails& m : e.models)
                appendModelRow(row[0], node, e.unicast, m, elementPathKey(node.unicast, e.unicast), false);
        parent->appendRow(row);
    }

    void appendChannels(QStandardItem* parent, const UiNodeDetails& node)
    {
        int made = 0;
        for (const UiElementDetails& e : node.elements) {
            if (!elementQualifiesAsChannel(e) && !elementHasModel(e, model::GenericOnOffClient)) continue;
            const QString label = QStringLiteral("Channel %1").arg(made + 1);
            Row row = makeKindRow(decorate(label, elementLinkKey(e.unicast)), node.unicast, ElementRow);
            row[0]->setData(int(e.unicast), ElementAddressRole);
            row[0]->setData(QStringLiteral("%1/channel:%2").arg(nodePathKey(node.unicast)).arg(made), PathKeyRole);
            row[0]->setData(label, PlainLabelRole);
            parent->appendRow(row);
            ++made;
        }
    }

    const DeviceTreeOptions& options_;
    const SensorDescriptors& descriptors_;
    bool lazy_ = false;
};

}  // namespace

void setDeviceTreeHeader(QStandardItemModel& model)
{
    model.setHorizontalHeaderLabels({QStringLiteral("Devices"), QString()});
}

QString nodeLabelFor(const UiNodeDetails& node, bool advancedMode, const SensorDescriptors& descriptors)
{
    return advancedMode ? elementViewNodeLabel(node, descriptors) : channelViewNodeLabel(node, descriptors);
}

bool sameNodeDetails(const UiNodeDetails& a, const UiNodeDetails& b)
{
    auto sameElement = [](const UiElementDetails& x, const UiElementDetails& y) {
        return x.unicast == y.unicast && x.side == y.side && sameList(x.models, y.models, sameModelDetails);
    };
    return a.unicast == b.unicast && a.name == b.name && a.side == b.side && a.mac == b.mac &&
           a.numElements == b.numElements && sameList(a.netKeyIndexes, b.netKeyIndexes) &&
           sameAppKeyPairs(a.appKeyIndexes, b.appKeyIndexes) && sameList(a.elements, b.elements, sameElement);
}

// One node's rows and what they were made from.
struct DeviceTreeCache::Entry {
    UiNodeDetails node;
    UiNodeDetails shownNode;  // what the rows in the model were last made from
    QList<QList<quint16>> descriptors;  // of the node's elements, which its labels read
    bool advancedMode = false;
    NodeSortKey key;
    QString label;
    Row row;               // both null while no rows are kept
    bool inModel = false;  // the rows were handed to the model
    bool highlighted = false;
    bool rowsStale = false;  // kept in the model for an update in place

    ~Entry() { dropRows(); }
    void dropRows()
    {
        if (!inModel) qDeleteAll(row);
        row.clear();
        inModel = false;
        rowsStale = false;
    }
};

DeviceTreeCache::DeviceTreeCache() = default;
DeviceTreeCache::~DeviceTreeCache()
{
    qDeleteAll(entries_);
}

namespace {

QList<QList<quint16>> descriptorsOf(const UiNodeDetails& node, const SensorDescriptors& descriptors)
{
    QList<QList<quint16>> lists;
    if (descriptors.isEmpty()) return lists;
    for (const UiElementDetails& e : node.elements) lists.append(descriptors.value(e.unicast));
    return lists;
}

// Kept rows shed what the panel's markers and highlights put on every cell of
// node, element and channel rows, as rows made anew would not have it. The
// panel cannot clear them itself: its indexes die when the row moves.
void clearRowMarks(std::initializer_list<QStandardItem*> cells)
{
    for (QStandardItem* item : cells)
        if (item)
            for (int role : {int(HoverOutlineRole), int(MarkerOutlineRole), int(LinkTargetOutlineRole)})
                if (item->data(role).isValid()) item->setData(QVariant(), role);
}

// The roles a tree row may carry: the item roles the views read and the
// tree's own.
const QList<int>& rowRoles()
{
    static const QList<int> roles = [] {
        QList<int> list = {Qt::DisplayRole,    Qt::DecorationRole, Qt::ToolTipRole,      Qt::StatusTipRole,
                           Qt::FontRole,       Qt::TextAlignmentRole, Qt::BackgroundRole, Qt::ForegroundRole,
                           Qt::CheckStateRole, Qt::AccessibleTextRole, Qt::SizeHintRole};
        for (int role = Qt::UserRole + 1; role <= Qt::UserRole + 48; ++role) list.append(role);
        return list;
    }();
    return roles;
}

void updateItem(QStandardItem* item, const QStandardItem* fresh)
{
    for (int role : rowRoles()) {
        const QVariant value = fresh->data(role);
        if (item->data(role) != value) item->setData(value, role);
    }
    if (item->flags() != fresh->flags()) item->setFlags(fresh->flags());
}

bool sameRowIdentity(const QStandardItem* a, const QStandardItem* b)
{
    return a && b && a->data(RowKindRole) == b->data(RowKindRole) && a->data(PathKeyRole) == b->data(PathKeyRole);
}

void updateChildren(QStandardItem* parent, QStandardItem* fresh, const Fill& fill)
{
    const int count = fresh->rowCount();
    const int columns = std::max(parent->columnCount(), fresh->columnCount());
    // Rows moved over are taken from `fresh` whole (takeChild leaves a
    // detached item its parent), so its later rows move up by `taken`.
    int taken = 0;
    for (int r = 0; r < count; ++r) {
        const int f = r - taken;
        if (r < parent->rowCount() && sameRowIdentity(parent->child(r, 0), fresh->child(f, 0))) {
            QStandardItem* mine = parent->child(r, 0);
            QStandardItem* theirs = fresh->child(f, 0);
            updateItem(mine, theirs);
            // Folders a view has opened are compared with new ones.
            if (fill && rowChildrenPending(theirs) && mine->rowCount() > 0) fill(theirs);
            updateChildren(mine, theirs, fill);
            for (int c = 1; c < columns; ++c) {
                QStandardItem* cell = parent->child(r, c);
                const QStandardItem* other = fresh->child(f, c);
                if (cell && other) updateItem(cell, other);
                else if (cell || other) parent->setChild(r, c, other ? other->clone() : nullptr);
            }
            continue;
        }
        const QList<QStandardItem*> items = fresh->takeRow(f);
        ++taken;
        if (r < parent->rowCount()) parent->removeRow(r);
        parent->insertRow(r, items);
    }
    if (parent->rowCount() > count) parent->removeRows(count, parent->rowCount() - count);
}

bool keptRowsStillRead(const DeviceTreeCache::Entry& entry, const DeviceTreeOptions& options)
{
    QStandardItem* nodeItem = entry.row.value(0);
    if (!nodeItem) return false;
    const bool marks = options.rowsMayCarryMarks;
    const bool decorated = bool(options.decorateRowLabel);
    auto listed = [&](const QString& key) { return !options.decoratedKeys || options.decoratedKeys->contains(key); };
    if (marks) clearRowMarks({nodeItem, entry.row.value(1)});
    if (!marks && !decorated) return true;
    const QString nodeKey = nodeLinkKey(entry.node.unicast);
    if (decorated && listed(nodeKey) && nodeItem->text() != options.decorateRowLabel(entry.label, nodeKey))
        return false;
    if (!marks && options.decoratedKeys && options.decoratedKeys->isEmpty()) return true;
    for (int r = 0; r < nodeItem->rowCount(); ++r) {
        QStandardItem* child = nodeItem->child(r);
        if (child->data(RowKindRole).toInt() != ElementRow) continue;
        if (marks) clearRowMarks({child, nodeItem->child(r, 1)});
        if (!decorated) continue;
        const QString key = elementLinkKey(quint16(child->data(ElementAddressRole).toInt()));
        if (listed(key) && child->text() != options.decorateRowLabel(child->data(PlainLabelRole).toString(), key))
            return false;
    }
    return true;
}

}  // namespace

void updateRowInPlace(const Row& row, const Row& fresh, const Fill& fill)
{
    for (int c = 0; c < row.size() && c < fresh.size(); ++c)
        if (row[c] && fresh[c]) updateItem(row[c], fresh[c]);
    if (!row.isEmpty() && !fresh.isEmpty() && row[0] && fresh[0]) updateChildren(row[0], fresh[0], fill);
}

QStandardItem* nodeRowItem(const DeviceTreeCache& cache, int unicast)
{
    const DeviceTreeCache::Entry* entry = cache.entries_.value(unicast);
    return entry && entry->inModel ? entry->row.value(0) : nullptr;
}

bool rowChildrenPending(const QStandardItem* item)
{
    return item && item->rowCount() == 0 && item->data(ChildrenPendingRole).toBool();
}

void fillPendingRow(QStandardItem* item, const DeviceTreeCache& cache)
{
    if (!rowChildrenPending(item)) return;
    const DeviceTreeCache::Entry* entry = cache.entries_.value(item->data(NodeUnicastRole).toInt());
    if (!entry) return;
    const quint16 element = quint16(item->data(ElementAddressRole).toUInt());
    const bool elementRow = item->data(RowKindRole).toInt() == ElementRow;
    const quint32 modelId = quint32(item->data(ModelIdRole).toULongLong());
    for (const UiElementDetails& e : entry->node.elements) {
        if (e.unicast != element) continue;
        if (elementRow) {
            for (const UiModelDetails& m : e.models)
                appendModelRow(item, entry->node, element, m, item->data(PathKeyRole).toString(), true);
            return;
        }
        for (const UiModelDetails& m : e.models)
            if (m.modelId == modelId) {
                appendModelChildren(item, entry->node, element, m, item->data(PathKeyRole).toString());
                return;
            }
    }
}

DeviceTreeResult buildDeviceTree(QStandardItemModel& model, const QList<UiNodeDetails>& nodes,
                                 const DeviceTreeOptions& options, DeviceTreeCache* cache)
{
    using Entry = DeviceTreeCache::Entry;
    const SensorDescriptors& descriptors = options.descriptors ? *options.descriptors : noDescriptors();
    DeviceTreeCache scratch;
    DeviceTreeCache& rows = cache ? *cache : scratch;
    if (!cache) {
        model.clear();
        setDeviceTreeHeader(model);
    }

    // Which entry each top-level row of the model belongs to; rows the model
    // no longer holds were deleted with it and are forgotten here.
    QStandardItem* root = model.invisibleRootItem();
    QHash<QStandardItem*, int> rowOfItem;
    for (int r = 0; r < root->rowCount(); ++r) rowOfItem.insert(root->child(r, 0), r);
    QHash<QStandardItem*, Entry*> owner;
    for (Entry* e : std::as_const(rows.entries_)) {
        if (!e->inModel) continue;
        const int r = rowOfItem.value(e->row.value(0), -1);
        if (r < 0 || root->child(r, 1) != e->row.value(1)) {
            e->row.clear();
            e->inModel = false;
        } else {
            owner.insert(e->row[0], e);
        }
    }

    DeviceTreeResult result;
    result.nodeCount = int(nodes.size());
    QHash<int, Entry*> current;
    std::vector<std::unique_ptr<Entry>> extras;
    std::vector<std::pair<NodeSortKey, Entry*>> ordered;
    ordered.reserve(size_t(nodes.size()));
    for (const UiNodeDetails& node : nodes) {
        // A repeated unicast keeps its first entry; later ones get rows made
        // anew, which the model owns and the next rebuild deletes.
        if (current.contains(node.unicast)) {
            auto& extra = extras.emplace_back(std::make_unique<Entry>());
            extra->node = node;
            extra->key = nodeSortKey(node, descriptors);
            extra->label = nodeLabelFor(node, options.advancedMode, descriptors);
            ordered.emplace_back(extra->key, extra.get());
            continue;
        }
        Entry* e = rows.entries_.take(node.unicast);
        if (!e) e = new Entry;
        QList<QList<quint16>> nodeDescriptors = descriptorsOf(node, descriptors);
        const bool sameView = e->advancedMode == options.advancedMode;
        const bool same = !e->row.isEmpty() && !e->rowsStale && sameView && e->descriptors == nodeDescriptors &&
                          sameNodeDetails(e->node, node);
        if (!same) {
            // Rows in the model of the same view are updated where they stand;
            // others go (rows still in the model with its row below).
            if (e->inModel && sameView) e->rowsStale = true;
            else e->dropRows();
            e->node = node;
            e->descriptors = std::move(nodeDescriptors);
            e->advancedMode = options.advancedMode;
            e->key = nodeSortKey(node, descriptors);
            e->label = nodeLabelFor(node, options.advancedMode, descriptors);
        }
        current.insert(node.unicast, e);
        ordered.emplace_back(e->key, e);
    }
    // Nodes that left the snapshot go with their rows.
    qDeleteAll(rows.entries_);
    rows.entries_ = current;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return sortKeyLess(a.first, b.first); });

    // The rows to show, and which of them are kept as they are.
    struct Shown {
        Entry* entry;
        bool build;
    };
    std::vector<Shown> shown;
    QSet<Entry*> keptInModel;
    for (const auto& [key, e] : ordered) {
        if (!nodeLabelPassesFilter(e->label, options.filterText)) continue;
        const bool focused = options.focusUnicast != 0 && e->node.unicast == options.focusUnicast;
        const bool build = focused || e->highlighted || e->rowsStale || !keptRowsStillRead(*e, options);
        // Rows in the model stay for an update in place; detached ones are made again.
        if (build && !e->inModel) e->dropRows();
        if (e->inModel) keptInModel.insert(e);
        e->highlighted = focused;
        shown.push_back({e, build});
    }

    const QList<Entry*> liveList = rows.entries_.values();
    const QSet<Entry*> live(liveList.begin(), liveList.end());
    auto ownerOf = [&](QStandardItem* item) -> Entry* {
        Entry* e = owner.value(item);
        return e && live.contains(e) && e->inModel && e->row.value(0) == item ? e : nullptr;
    };
    if (keptInModel.size() * 2 < qsizetype(shown.size())) {
        // Most rows change: the few kept ones step out, the rest go at once,
        // and all come back in one insertion.
        for (int r = root->rowCount() - 1; r >= 0; --r) {
            Entry* e = ownerOf(root->child(r, 0));
            if (e && keptInModel.contains(e)) root->takeRow(r);
        }
        for (Entry* e : live) {
            if (e->inModel && !keptInModel.contains(e)) e->row.clear();
            e->inModel = false;
        }
        model.clear();
        setDeviceTreeHeader(model);
        root = model.invisibleRootItem();
        result.rowsReplaced = true;
    } else {
        // Few rows change: those leave one by one (hidden nodes keep theirs
        // for later), the kept ones stay where they are.
        for (int r = root->rowCount() - 1; r >= 0; --r) {
            Entry* e = ownerOf(root->child(r, 0));
            if (e && keptInModel.contains(e)) continue;
            if (e) {
                root->takeRow(r);
                e->inModel = false;
            } else {
                root->removeRow(r);
            }
        }
        // The kept rows must already stand in their new order; otherwise they
        // leave too and come back in order.
        int next = 0;
        bool inOrder = true;
        for (const Shown& sh : shown) {
            if (!keptInModel.contains(sh.entry)) continue;
            if (root->child(next, 0) != sh.entry->row[0]) inOrder = false;
            ++next;
        }
        if (!inOrder) {
            for (int r = root->rowCount() - 1; r >= 0; --r) root->takeRow(r);
            for (Entry* e : std::as_const(keptInModel)) e->inModel = false;
            result.rowsReplaced = true;
        }
    }
    if (model.columnCount() < 2) setDeviceTreeHeader(model);

    const bool appendAll = root->rowCount() == 0;
    Builder builder(options);
    QList<QStandardItem*> firstColumn, secondColumn;
    for (int position = 0; position < int(shown.size()); ++position) {
        Entry* e = shown[size_t(position)].entry;
        if (shown[size_t(position)].build) {
            // Rows of a repeated unicast are made whole: the cache cannot fill them.
            const bool lazy = options.lazyModelRows && cache && rows.entries_.value(e->node.unicast) == e;
            const Fill fill = [&rows](QStandardItem* item) { fillPendingRow(item, rows); };
            ++result.builtNodes;
            if (e->highlighted) result.focusHighlighted = true;
            if (e->inModel &&
                builder.updateChangedModels(e->row, e->shownNode, e->node, e->label, lazy, e->highlighted, fill)) {
                e->rowsStale = false;
                result.updatedNodes.append(e->node.unicast);
            } else {
                Row fresh = builder.nodeRow(e->node, e->label, lazy);
                if (e->highlighted) builder.highlight(fresh);
                if (e->inModel) {
                    updateRowInPlace(e->row, fresh, fill);
                    qDeleteAll(fresh);
                    e->rowsStale = false;
                    result.updatedNodes.append(e->node.unicast);
                } else {
                    e->dropRows();
                    e->row = fresh;
                }
            }
            e->shownNode = e->node;
        }
        if (!e->inModel) result.insertedNodes.append(e->node.unicast);
        if (appendAll) {
            firstColumn.append(e->row[0]);
            secondColumn.append(e->row[1]);
        } else if (!e->inModel) {
            root->insertRow(position, e->row);
        }
        e->inModel = true;
    }
    if (!firstColumn.isEmpty()) {
        root->appendRows(firstColumn);
        // appendRows fills column 0 only; the second column's items follow.
        for (int r = 0; r < secondColumn.size(); ++r) root->setChild(r, 1, secondColumn[r]);
    }
    result.shownNodes = int(shown.size());
    return result;
}

}  // namespace tree
