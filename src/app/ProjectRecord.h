#pragma once
// One entry of the project catalogue.
#include <QDateTime>
#include <QString>

struct ProjectRecord {
    int id = -1;
    QString name;
    QString description;
    QDateTime created;  // UTC
    bool available = true;
    QDateTime deleted;  // UTC; null while the project is available
};
