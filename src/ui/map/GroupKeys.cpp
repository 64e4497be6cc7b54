#include "ui/map/GroupKeys.h"

namespace {

const QString kGroupPrefix = QStringLiteral("group_");

}  // namespace

QString groupKeyForIndex(int n) {
    if (n < 0) return {};
    return kGroupPrefix + QString::number(n);
}

QString normaliseGroupKey(const QString& key) {
    if (key.isEmpty()) return {};
    bool ok = false;
    if (key.startsWith(kGroupPrefix)) {
        const int n = QStringView(key).mid(kGroupPrefix.size()).toInt(&ok, 10);
        return ok && n >= 0 ? key : QString();
    }
    const int n = key.toInt(&ok, 10);
    if (ok) return groupKeyForIndex(n);
    return key;
}
