#pragma once
// Stand-ins for the groups and the mesh-to-map links that a map test sets up.
#include <QApplication>
#include <QColor>
#include <QHash>
#include <QMap>
#include <QString>

#include "ui/map/GroupKeys.h"
#include "ui/map/MapGroupDirectory.h"
#include "ui/map/MapLinkStore.h"

namespace maptest {

struct FakeGroup {
    int application = 1;
    quint16 rowAddress = 0;
    quint16 recordAddress = 0;
    QColor color;
    QString caption;
};

class FakeGroups : public MapGroupDirectory {
public:
    QHash<QString, FakeGroup> groups;

    void add(const QString& key, int app, quint16 address, QColor color = QColor(0x05, 0x94, 0x67),
             const QString& caption = {}) {
        groups.insert(key, FakeGroup{app, address, 0, color, caption.isEmpty() ? key : caption});
    }
    int groupApplication(const QString& key) const override {
        const auto it = groups.constFind(normaliseGroupKey(key));
        return it == groups.cend() || it->application <= 0 ? 1 : it->application;
    }
    bool hasGroup(const QString& key) const override { return groups.contains(normaliseGroupKey(key)); }
    quint16 groupRowAddress(const QString& key) const override { return groups.value(normaliseGroupKey(key)).rowAddress; }
    quint16 groupRecordAddress(const QString& key) const override {
        return groups.value(normaliseGroupKey(key)).recordAddress;
    }
    QColor groupColor(const QString& key) const override { return groups.value(normaliseGroupKey(key)).color; }
    QString groupCaption(const QString& key) const override { return groups.value(normaliseGroupKey(key)).caption; }

    // The selected row of the groups list (none when empty) and the rows
    // handed back after each merge.
    QString selectedKey;
    QList<QList<int>> mergedRows;
    bool selectedGroup(QString& key, QString& colour) const override {
        if (selectedKey.isEmpty()) return false;
        key = selectedKey;
        colour = groups.value(normaliseGroupKey(selectedKey)).color.name();
        return true;
    }
    void doneMergeGroups(const QList<int>& rows) override { mergedRows.append(rows); }
};

// Links kept in memory; `loads` counts the reads, `loadFails` makes them fail.
class FakeLinkStore : public MapLinkStore {
public:
    struct State {
        QMap<QString, QString> devices;    // device key -> map node id
        QMap<quint16, QString> addresses;  // element address -> map channel id
        bool loadFails = false;
        int loads = 0;
        QList<QPair<QString, QList<ushort>>> removed;
    };
    explicit FakeLinkStore(State& state) : s(state) {}

    bool load() override {
        ++s.loads;
        return !s.loadFails;
    }
    quint16 addressForMapId(const QString& id) const override {
        for (auto it = s.addresses.cbegin(); it != s.addresses.cend(); ++it) {
            if (it.value() == id.trimmed()) return it.key();
        }
        return 0;
    }
    QString mapIdForAddress(quint16 address) const override { return s.addresses.value(address); }
    QString uuidForMapId(const QString& id) const override {
        for (auto it = s.devices.cbegin(); it != s.devices.cend(); ++it) {
            if (it.value() == id.trimmed()) return it.key();
        }
        return {};
    }
    bool removeLinks(const QString& key, const QList<ushort>& addresses) override {
        s.removed.append({key, addresses});
        s.devices.remove(key);
        for (ushort a : addresses) s.addresses.remove(a);
        return true;
    }

private:
    State& s;
};

}  // namespace maptest
