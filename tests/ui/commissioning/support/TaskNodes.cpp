/*
 * Builds node records and configuration events for tests and hands them to the store or the
 * wrapper, with no mesh behind them. makeNode() turns short model lists into full records,
 * setSnapshot() applies such records as a bus event, and emitCfgReport() raises the wrapper's
 * signal directly.
 */
#include "support/TaskNodes.h"

#include "host/UiBusEvent.h"

namespace commissioningtest {

UiNodeDetails makeNode(quint16 unicast, std::initializer_list<QList<ModelSpec>> elements, QList<UiNodeAppKey> keys) {
    UiNodeDetails node;
    node.unicast = unicast;
    node.appKeyIndexes = keys;
    node.netKeyIndexes = {0};
    quint16 address = unicast;
    for (const QList<ModelSpec>& models : elements) {
        UiElementDetails e;
        // With unicast 0x10, three lists give elements at 0x10, 0x11 and 0x12; an empty list still
        // takes an address.
        e.unicast = address++;
        for (const ModelSpec& m : models) {
            UiModelDetails d;
            d.modelId = m.id;
            d.boundAppKeys = m.bound;
            d.subscribeAddr = m.subscriptions;
            d.publicationAddr = m.publication;
            e.models.append(d);
        }
        node.elements.append(e);
    }
    node.numElements = int(node.elements.size());
    return node;
}

void setSnapshot(UiStore& store, const QList<UiNodeDetails>& nodes) {
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    store.apply(e);
}

void emitCfgReport(MeshHostWrapper& wrapper, const CfgReport& r) {
    CfgUiEvent ev;
    ev.op = r.op;
    ev.phase = r.phase;
    ev.unicast = r.unicast;
    ev.elementAddress = r.element;
    ev.modelId = r.model;
    ev.address = r.address;
    ev.status = r.status;
    ev.appKeyIndex = r.appKeyIndex;
    emit wrapper.cfgUiEventReceived(ev);
}

}  // namespace commissioningtest
