/*
 * Builds node records from the bottom up: models go into elements, elements into a node, and the
 * ready-made device shapes are calls to these three builders. Everything is returned by value and
 * no state is shared, so a test may rename a node or append to it without touching another. The
 * device shapes number their elements upward from the node's unicast, so nodes in one list need
 * addresses at least as far apart as their element counts.
 */
#pragma once
// Node snapshot records of lights, switches and sensors, as the wrapper's
// snapshot lists commissioned nodes, for the tree's tests and benchmark.
#include <QList>
#include <QString>

#include <initializer_list>

#include "host/UiRecords.h"

namespace treetest {

// The defaults mean no subscription and no publication, 0 being the unassigned address in
// Bluetooth Mesh. The model is bound to app key index 0, the one that node() gives each node.
inline UiModelDetails boundModel(quint32 id, QList<quint32> subscriptions = {}, quint32 publication = 0)
{
    UiModelDetails m;
    m.modelId = id;
    m.boundAppKeys = {0};
    m.subscribeAddr = subscriptions;
    m.publicationAddr = publication;
    m.publicationTtl = 5;
    return m;
}

inline UiElementDetails element(quint16 address, const QString& side, std::initializer_list<UiModelDetails> models)
{
    UiElementDetails e;
    e.unicast = address;
    e.side = side;
    e.models = QList<UiModelDetails>(models);
    return e;
}

inline UiNodeDetails node(quint16 unicast, const QString& name, const QString& side, QList<UiElementDetails> elements)
{
    UiNodeDetails n;
    n.unicast = unicast;
    n.name = name;
    n.side = side;
    // The MAC is derived from the unicast, so different addresses give different MACs and tests
    // can spell them out: 0x0120 gives C0:FF:EE:00:01:20. toUpper is needed because arg writes hex
    // digits in lower case.
    n.mac = QStringLiteral("C0:FF:EE:00:%1:%2")
                .arg(unicast >> 8, 2, 16, QLatin1Char('0'))
                .arg(unicast & 0xFF, 2, 16, QLatin1Char('0'))
                .toUpper();
    // Counted once, here; elements that a test appends later do not change it.
    n.numElements = int(elements.size());
    n.netKeyIndexes = {0};
    n.appKeyIndexes = {UiNodeAppKey{0, 0}};
    n.elements = elements;
    return n;
}

// OnOff + Lightness + CTL (+ Setup) on the primary element, CTL Temperature on the next.
inline UiNodeDetails ctlLight(quint16 unicast, const QString& name, quint16 group = 0xC000)
{
    return node(unicast, name, QStringLiteral("server"),
                {element(unicast, QStringLiteral("server"),
                         {boundModel(0x0000), boundModel(0x1000, {group}), boundModel(0x1300, {group}),
                          boundModel(0x1303, {group}), boundModel(0x1304)}),
                 element(quint16(unicast + 1), QStringLiteral("server"), {boundModel(0x1306, {group})})});
}

inline UiNodeDetails hslLight(quint16 unicast, const QString& name, quint16 group = 0xC001)
{
    // Takes the three addresses from unicast to unicast + 2, and only model 0x1000 subscribes to
    // the group.
    return node(unicast, name, QStringLiteral("server"),
                {element(unicast, QStringLiteral("server"),
                         {boundModel(0x0000), boundModel(0x1000, {group}), boundModel(0x1300), boundModel(0x1307)}),
                 element(quint16(unicast + 1), QStringLiteral("server"), {boundModel(0x130A)}),
                 element(quint16(unicast + 2), QStringLiteral("server"), {boundModel(0x130B)})});
}

inline UiNodeDetails dimmableLight(quint16 unicast, const QString& name, quint16 group = 0xC000)
{
    return node(unicast, name, QStringLiteral("server"),
                {element(unicast, QStringLiteral("server"),
                         {boundModel(0x0000), boundModel(0x1000, {group}), boundModel(0x1300, {group})})});
}

// One Generic OnOff Client per button, each publishing to its group.
inline UiNodeDetails wallSwitch(quint16 unicast, const QString& name, int buttons = 2, quint16 group = 0xC000)
{
    QList<UiElementDetails> elements;
    // With unicast 0x30 and the default group, button 0 is element 0x30 publishing to 0xC000 and
    // button 1 is element 0x31 publishing to 0xC001.
    for (int b = 0; b < buttons; ++b)
        elements.append(element(quint16(unicast + b), QStringLiteral("client"),
                                {boundModel(0x1001, {}, quint32(group + b))}));
    // Only the primary element carries model 0x0000. first() needs a non-empty list, so `buttons`
    // must be at least 1.
    elements.first().models.prepend(boundModel(0x0000));
    return node(unicast, name, QStringLiteral("client"), elements);
}

inline UiNodeDetails sensor(quint16 unicast, const QString& name)
{
    return node(unicast, name, QStringLiteral("server"),
                {element(unicast, QStringLiteral("server"),
                         {boundModel(0x0000), boundModel(0x1100, {}, 0xC010), boundModel(0x1101)})});
}

// The benchmark's node: `elements` CTL-style elements of `models` models each.
inline UiNodeDetails wideLight(quint16 unicast, int elements, int models)
{
    static const quint32 ids[] = {0x1000, 0x1300, 0x1303, 0x1304, 0x1306, 0x1307, 0x1002, 0x1004, 0x1006, 0x1008};
    QList<UiElementDetails> list;
    for (int e = 0; e < elements; ++e) {
        UiElementDetails el;
        el.unicast = quint16(unicast + e);
        el.side = QStringLiteral("server");
        // The 10 is the length of `ids` and has to change with it. With more than ten models the
        // ids start over, so an element then holds repeated ids.
        for (int m = 0; m < models; ++m) el.models.append(boundModel(ids[m % 10], {0xC000, 0xC001}, 0xC002));
        list.append(el);
    }
    return node(unicast, QStringLiteral("Node_%1").arg(unicast), QStringLiteral("server"), list);
}

}  // namespace treetest
