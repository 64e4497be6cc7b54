#pragma once
// The floor map's part of an area record ("floorplan", "groups", "devices"):
// how the area manager fills the map from a record and the record from the map.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

class ZoomableView;

// Reads an area record from its stored text. A text that is not a JSON
// object gives false and a message naming the fault, and `record` is left as it was.
bool readAreaRecordText(const QByteArray& text, QJsonObject& record, QString& error);

// Clears the map and loads the record's floor plan, group areas and devices.
void loadAreaMap(ZoomableView& view, const QJsonObject& record);
// Loads the record only when its text reads; otherwise the map stays as it is.
bool loadAreaMapText(ZoomableView& view, const QByteArray& text, QString& error);

// The record's "floorplan", "groups" and "devices" of the shown map.
void storeAreaMap(const ZoomableView& view, QJsonObject& record);
