#include "ui/map/AreaMap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "app/FloorPlanText.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"

namespace {

// A member that must be an array when present.
bool arrayOrMissing(const QJsonObject& record, const char* key, QString& error) {
    const QJsonValue value = record.value(QLatin1String(key));
    if (value.isUndefined() || value.isArray()) return true;
    error = QStringLiteral("The area record's \"%1\" is not an array.").arg(QLatin1String(key));
    return false;
}

}  // namespace

bool readAreaRecordText(const QByteArray& text, QJsonObject& record, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("The area record is not valid JSON: %1 at offset %2.")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        error = QStringLiteral("The area record is not a JSON object.");
        return false;
    }
    const QJsonObject obj = doc.object();
    if (!arrayOrMissing(obj, "groups", error) || !arrayOrMissing(obj, "devices", error)) return false;
    record = obj;
    return true;
}

void loadAreaMap(ZoomableView& view, const QJsonObject& record) {
    Canvas& canvas = *view.canvas;
    canvas.clearNodes();
    view.clearMap();
    view.removeNodeItems();
    canvas.floorPlan = QPixmap::fromImage(floorPlanFromBase64(record.value(QLatin1String("floorplan")).toString()));
    emit canvas.mapContentChanged();
    canvas.update();
    canvas.loadGroupShapes(record.value(QLatin1String("groups")).toArray());
    canvas.loadNodes(record.value(QLatin1String("devices")).toArray());
}

bool loadAreaMapText(ZoomableView& view, const QByteArray& text, QString& error) {
    QJsonObject record;
    if (!readAreaRecordText(text, record, error)) return false;
    loadAreaMap(view, record);
    return true;
}

void storeAreaMap(const ZoomableView& view, QJsonObject& record) {
    const Canvas& canvas = *view.canvas;
    record.insert(QLatin1String("floorplan"), floorPlanToBase64(canvas.floorPlan.toImage()));
    record.insert(QLatin1String("groups"), canvas.groupShapesToJson());
    record.insert(QLatin1String("devices"), canvas.nodesToJson());
}
