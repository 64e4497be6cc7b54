#pragma once
// The 16-byte Label UUID of a group as a Qt value, so that a groups list row
// can carry it in an item data role.
#include <QMetaType>

#include "storage/NetworkModelRecords.h"

struct GroupUuid {
    Key128 bytes{};  // all zero for a standard group

    bool operator==(const GroupUuid&) const = default;
};

Q_DECLARE_METATYPE(GroupUuid)
