#pragma once
// The data roles and row kinds of the network tree's model. Every role lives on
// the column-0 item of a row; column-1 items carry only their display text.
#include <Qt>

namespace tree {

enum DeviceTreeRole : int {
    NodeUnicastRole = Qt::UserRole + 1,  // 257
    RowKindRole,                         // 258
    ElementAddressRole,                  // 259
    ModelIdRole,                         // 260
    RowAddressRole,                      // 261
    PublishTtlRole,                      // 262
    PublishPeriodRole,                   // 263
    PublishRetransmitRole,               // 264
    PathKeyRole,                         // 265
    BoundKeyCountRole,                   // 266
    HoverOutlineRole,                    // 267
    MarkerOutlineRole,                   // 268
    LinkTargetOutlineRole,               // 269
    PlainLabelRole,                      // 270
    NetKeyIndexRole,                     // 271
    AppKeyIndexRole,                     // 272
    ChildrenPendingRole,                 // 273: an element or model row whose rows below are made when first opened
};

enum RowKind : int {
    NodeRow = 0,
    ElementRow = 1,  // element rows of the element view, channel rows of the channel view
    ModelRow = 2,
    AppKeysFolderRow = 3,
    NodeAppKeyRow = 4,
    CompositionNotReadRow = 5,
    BindsKeysFolderRow = 6,
    SubscriptionRow = 7,
    PublicationAddressRow = 8,
    SubscriptionsFolderRow = 9,
    PublicationFolderRow = 10,
};

}  // namespace tree
