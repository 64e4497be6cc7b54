#pragma once
// How the network tree describes one row to the model configuration menu:
// which menu to show and the node, model, key and publication values that the
// menu's actions send. A plain value, copied into every action.
#include <QList>
#include <QPair>
#include <QString>

namespace ConfigMenuKind {
inline constexpr int ModelRow = 0;
inline constexpr int AppKeysFolder = 1;
inline constexpr int AppKeyRow = 2;
inline constexpr int CompositionRow = 3;
inline constexpr int SubscriptionsFolder = 4;
inline constexpr int SubscriptionRow = 5;
inline constexpr int PublicationFolder = 6;
inline constexpr int PublicationRow = 7;
}  // namespace ConfigMenuKind

struct ConfigMenuTarget {
    int kind = ConfigMenuKind::ModelRow;
    int nodeUnicast = 0;
    QString nodeMacText;
    int elementAddress = 0;
    quint32 modelId = 0;  // above 0xFFFF: a vendor model, company id in the upper half
    int rowAddress = 0;   // the subscription or publication address of the row itself
    int netKeyIndex = -1;
    int appKeyIndex = -1;  // AppKey rows: the key; models: the key the model uses
    int nodeAppKeyIndex = -1;
    bool nodeAppKeyBound = false;
    QString nodeName;
    QList<QPair<int, int>> compatibleAppKeys;  // (NetKey index, AppKey index)
    quint16 publishAddress = 0xC000;
    quint8 publishTtl = 3;
    quint8 publishPeriod = 0;  // resolution in the upper two bits, steps in the lower six
    quint8 publishRetransmit = 0;

    bool isVendorModel() const { return modelId > 0xFFFF; }
};
