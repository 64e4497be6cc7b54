#pragma once
// The area manager on project 0 of a temporary data folder, with a map that
// holds plain JSON arrays, a clock the test moves, and prompts that record
// what was shown and answer from a script.
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "support/ProjectFixture.h"

namespace apptest {

class FakeMap : public AreaMapSurface {
public:
    void showRecord(const QJsonObject& record) override;
    void showSnapshot(const QJsonArray& groups, const QJsonArray& devices) override;
    QPixmap floorPlan() const override { return plan; }
    QJsonArray groupShapes() const override { return groups; }
    QJsonArray devices() const override { return nodes; }

    // A map edit as the Canvas reports it.
    void addDevice(const QString& id);

    AreasManager* manager = nullptr;
    QPixmap plan;
    QJsonArray groups;
    QJsonArray nodes;
    int shownRecords = 0;
};

class ManualTime : public AreaTimeSource {
public:
    void startShot(int ms, std::function<void()> fire) override;
    void stopShot() override { due_ = -1; }
    bool shotActive() const override { return due_ >= 0; }
    qint64 nowMs() const override { return now_; }
    void sleep(int ms) override { now_ += ms; }

    // Moves the clock on, firing the shot when it falls due.
    void advance(qint64 ms);
    qint64 dueAt() const { return due_; }

private:
    qint64 now_ = 0;
    qint64 due_ = -1;
    std::function<void()> fire_;
};

class ScriptedPrompts : public AreaPrompts {
public:
    explicit ScriptedPrompts(const ManualTime& time) : time_(time) {}
    void warn(QObject*, const QString& title, const QString& text) override { warnings << title + ": " + text; }
    void showSavingOverlay(QObject*) override;
    void closeSavingOverlay() override;
    AutosaveFailedChoice askAutosaveFailed(QObject*) override;

    QStringList warnings;
    int questions = 0;
    std::deque<AutosaveFailedChoice> answers;
    std::function<void()> whileOverlayShown;  // runs once the overlay is up
    qint64 overlayShownAt = -1;
    qint64 overlayMs = -1;  // how long the last overlay stood

private:
    const ManualTime& time_;
};

class AreaRig : public ProjectFixture {
public:
    // Opens project 0 and loads its (empty) area list.
    AreaRig();

    // The map database of project 0.
    std::filesystem::path mapDb() const { return project(0) / "map_db.sqlite"; }
    // The stored record of an area, parsed; empty when there is none.
    QJsonObject storedRecord(int id) const;
    // Makes every later write of area records fail inside SQLite.
    void failRecordWrites() const;
    // Creates an area through the manager, which opens it.
    int create(const QString& name, const QString& plan = {});

    ProjectsManager projects;
    AreasManager manager;
    FakeMap map;
    ManualTime* time = nullptr;  // owned by the manager
    std::unique_ptr<ScriptedPrompts> prompts;
    std::vector<std::pair<bool, bool>> guardCalls;  // (isDeletion, answer)
    bool guardAnswer = true;
};

}  // namespace apptest
