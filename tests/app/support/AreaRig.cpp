/*
 * Stands in for the screen, the clock and the dialogs around an AreasManager, so that tests can
 * drive it without waiting or clicking. Edits to the fake map are reported back to the manager,
 * timers fire when the test moves the clock, and prompts take their answers from a queue. The
 * AreaRig constructor connects these parts before it loads any areas.
 */
#include "support/AreaRig.h"

#include <QJsonDocument>

#include <stdexcept>

#include "support/SqliteProbe.h"

namespace apptest {

void FakeMap::showRecord(const QJsonObject& record) {
    ++shownRecords;
    // The old plan is cleared first, so a record without a floor plan does not keep the previous
    // one.
    plan = QPixmap();
    const QString text = record.value(QLatin1String("floorplan")).toString();
    if (!text.isEmpty()) plan.loadFromData(QByteArray::fromBase64(text.toLatin1()), "PNG");
    groups = record.value(QLatin1String("groups")).toArray();
    nodes = record.value(QLatin1String("devices")).toArray();
    if (manager) manager->onMapContentChanged();  // as the Canvas does while loading
}

void FakeMap::showSnapshot(const QJsonArray& g, const QJsonArray& d) {
    groups = g;
    nodes = d;
    if (manager) manager->onMapContentChanged();
}

void FakeMap::addDevice(const QString& id) {
    nodes.append(QJsonObject{{QStringLiteral("id"), id}});
    if (manager) manager->onMapContentChanged();
}

void ManualTime::startShot(int ms, std::function<void()> fire) {
    due_ = now_ + ms;
    fire_ = std::move(fire);
}

void ManualTime::advance(qint64 ms) {
    const qint64 end = now_ + ms;
    // A shot may start another while it fires, and that one also runs if it falls within the same
    // step. If a shot due at 300 sets a new one for 500 ms later, advancing from 0 to 1000 fires
    // at 300 and 800. Clearing the due time before the call keeps the new one from being erased.
    while (due_ >= 0 && due_ <= end) {
        now_ = due_;
        due_ = -1;
        fire_();
    }
    now_ = end;
}

void ScriptedPrompts::showSavingOverlay(QObject*) {
    // The time is noted before the callback, so any time that passes inside it counts towards
    // overlayMs.
    overlayShownAt = time_.nowMs();
    if (whileOverlayShown) whileOverlayShown();
}

void ScriptedPrompts::closeSavingOverlay() { overlayMs = time_.nowMs() - overlayShownAt; }

AutosaveFailedChoice ScriptedPrompts::askAutosaveFailed(QObject*) {
    ++questions;
    if (answers.empty()) return AutosaveFailedChoice::Cancel;
    const AutosaveFailedChoice next = answers.front();
    answers.pop_front();
    return next;
}

AreaRig::AreaRig() {
    projects.initialize();
    // An exception is used because gtest's ASSERT macros cannot be used in a constructor.
    if (projects.currentProjectId() != 0) throw std::runtime_error("project 0 did not open");
    auto manual = std::make_unique<ManualTime>();
    // The plain pointer is taken before the move, which leaves the unique_ptr empty.
    time = manual.get();
    manager.setTimeSource(std::move(manual));
    prompts = std::make_unique<ScriptedPrompts>(*time);
    manager.setPrompts(prompts.get());
    manager.setCanvas(&map);
    map.manager = &manager;
    manager.setAreaSwitchGuard([this](bool isDeletion) {
        guardCalls.emplace_back(isDeletion, guardAnswer);
        return guardAnswer;
    });
    manager.setProjectId(0);
    manager.loadDataFromJson();
}

QJsonObject AreaRig::storedRecord(int id) const {
    const auto payload = testsupport::rowPayload(mapDb(), "area_file_data", id);
    return payload ? QJsonDocument::fromJson(QByteArray::fromStdString(*payload)).object() : QJsonObject();
}

void AreaRig::failRecordWrites() const {
    // The trigger aborts updates, so a record must already exist for its next save to fail.
    const std::string error = testsupport::execSql(
        mapDb(), "CREATE TRIGGER test_refuse BEFORE UPDATE ON area_file_data BEGIN SELECT RAISE(ABORT,'disk full'); END;");
    if (!error.empty()) throw std::runtime_error(error);
}

int AreaRig::create(const QString& name, const QString& plan) {
    manager.createArea(name, plan);
    return manager.currentArea().id;
}

}  // namespace apptest
