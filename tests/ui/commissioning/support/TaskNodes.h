#pragma once
// Node snapshots for the planning, runner and recovery tests.
#include <QList>

#include <initializer_list>
#include <utility>

#include "host/MeshHostWrapper.h"
#include "host/UiRecords.h"
#include "host/UiStore.h"

namespace commissioningtest {

struct ModelSpec {
    ModelSpec(quint32 id, QList<int> bound = {}, QList<quint32> subscriptions = {}, quint32 publication = 0)
        : id(id), bound(std::move(bound)), subscriptions(std::move(subscriptions)), publication(publication) {}
    quint32 id;
    QList<int> bound;
    QList<quint32> subscriptions;
    quint32 publication;
};

// One element per list of models, at unicast, unicast + 1, ...
UiNodeDetails makeNode(quint16 unicast, std::initializer_list<QList<ModelSpec>> elements,
                       QList<UiNodeAppKey> keys = {{0, 0}});
// Replaces the store's snapshot, as the wrapper does.
void setSnapshot(UiStore& store, const QList<UiNodeDetails>& nodes);

// A configuration report as the wrapper relays it.
struct CfgReport {
    quint8 op = 0;
    quint8 phase = 0;
    quint16 unicast = 0;
    quint16 element = 0;
    quint32 model = 0;
    quint32 address = 0;
    quint8 status = 0;
    quint16 appKeyIndex = 0;
};
void emitCfgReport(MeshHostWrapper& wrapper, const CfgReport& r);

}  // namespace commissioningtest
