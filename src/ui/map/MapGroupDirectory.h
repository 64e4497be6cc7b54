#pragma once
// What the map reads of the groups: each group's application, its address
// and its look. The groups panel implements it; tests give a table.
#include <QColor>
#include <QList>
#include <QString>
#include <QtGlobal>

class MapGroupDirectory {
public:
    virtual ~MapGroupDirectory() = default;

    // Application id of the group (1 when not known).
    virtual int groupApplication(const QString& groupKey) const = 0;
    // Whether the open area has the group, so that its application is known.
    virtual bool hasGroup(const QString& /*groupKey*/) const { return true; }
    // Address held by the group's row in the groups list; 0 without a row.
    virtual quint16 groupRowAddress(const QString& groupKey) const = 0;
    // Address of the group's stored record; 0 without one.
    virtual quint16 groupRecordAddress(const QString& groupKey) const = 0;
    // Colour and caption of the group's areas; an invalid colour hides them.
    virtual QColor groupColor(const QString& groupKey) const = 0;
    virtual QString groupCaption(const QString& groupKey) const = 0;
    // The group row selected in the groups list, which receives drawn areas:
    // its key and its colour's name. False when no row is selected.
    virtual bool selectedGroup(QString& /*key*/, QString& /*colour*/) const { return false; }
    // The map has merged the groups' areas; the other groups' rows go.
    virtual void doneMergeGroups(const QList<int>& /*rows*/) {}
};
