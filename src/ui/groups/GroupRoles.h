#pragma once
// The data roles of a groups list row.
#include <Qt>

enum GroupRole : int {
    GroupKeyRole = Qt::UserRole,
    GroupNameRole = Qt::UserRole + 1,
    GroupColorRole = Qt::UserRole + 2,
    GroupIconRole = Qt::UserRole + 3,
    GroupVirtualRole = Qt::UserRole + 4,
    GroupAddressRole = Qt::UserRole + 5,
    GroupUuidRole = Qt::UserRole + 6,
    GroupApplicationRole = Qt::UserRole + 7,
};
