#pragma once
// What the map reads of the groups: each group's application, its address
// and its look. The groups panel implements it; tests give a table.
#include <QColor>
#include <QString>
#include <QtGlobal>

class MapGroupDirectory {
public:
    virtual ~MapGroupDirectory() = default;

    // Application id of the group (1 when not known).
    virtual int groupApplication(const QString& groupKey) const = 0;
    // Address held by the group's row in the groups list; 0 without a row.
    virtual quint16 groupRowAddress(const QString& groupKey) const = 0;
    // Address of the group's stored record; 0 without one.
    virtual quint16 groupRecordAddress(const QString& groupKey) const = 0;
    // Colour and caption of the group's areas; an invalid colour hides them.
    virtual QColor groupColor(const QString& groupKey) const = 0;
    virtual QString groupCaption(const QString& groupKey) const = 0;
};
