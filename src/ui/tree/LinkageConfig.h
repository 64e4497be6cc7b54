#pragma once
// Runs the placement of each committed link change on the mesh as an assign
// run of the panel's configuration controller, one change at a time, later
// changes waiting in order; and computes which linked nodes no longer have
// the placement the floor map asks for (the map re-configuration). Keyed by
// the tree's row link keys. GUI thread only.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "storage/ConfigInputMap.h"
#include "storage/NetworkModelRecords.h"

class MeshMapLinking;
class UIConfigController;
class UiStore;
using LinkSaveStep = std::function<bool()>;

struct LinkageQueueEntry {
    QString key;
    ConfigInputTable input;
};

class LinkageConfig : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> ensureConnected;
        std::function<void(bool force)> refreshAreaKeyContext;
        std::function<int()> netKeyIndex;
        std::function<int()> appKeyIndex;
        std::function<quint64()> areaGeneration;
        // No area open, no mesh host: nothing to plan.
        std::function<bool()> areaOpen;
        std::function<const UiStore*()> uiStore;
        std::function<DeviceDefaultSettings()> defaultSettings;
        // The tree's follow-ups of a state change; each may be empty.
        std::function<void()> rebuildTree;
        std::function<void()> updateConfigureButton;
        std::function<void()> revealCurrentLinkageTarget;
        std::function<void()> updateLinkageMapTargets;
        std::function<void()> clearLinkSelection;
        std::function<void()> updateMapReconfigurationAlert;
    };

    LinkageConfig(Hooks hooks, UIConfigController* config, QWidget* dialogParent, QObject* parent = nullptr);
    void setLinking(MeshMapLinking* linking) { linking_ = linking; }

    void commitLinkChange(const QString& key, const ConfigInputTable& cfg, const LinkSaveStep& save);
    void beginBackgroundLinkageConfigure(const QString& key, const ConfigInputTable& cfg);
    void startNextQueuedLinkageConfigure();
    void abortBackgroundLinkageConfigure();
    // The assign run's end and state changes, as the panel receives them.
    void onAssignFinished(int okCount, int failCount);
    void onAssignStateChanged();

    bool buildMapReconfigurationInput(ConfigInputTable* out, QString* error);
    void recomputeMapReconfigurationPlan();
    void applyMapReconfiguration();
    void scheduleMapReconfigurationCheck() { timer_.start(); }
    // The area's operations were abandoned: no plan, no error, nothing applying.
    void resetMapReconfiguration();
    QTimer* mapReconfigurationTimer() { return &timer_; }

    bool assignActive() const;
    bool linkageBusy() const;
    QString runningKey() const { return runningKey_; }
    const QSet<QString>& activeKeys() const { return activeKeys_; }
    const QSet<QString>& failedKeys() const { return failedKeys_; }
    const QHash<QString, ConfigInputTable>& inputs() const { return inputs_; }
    const QList<LinkageQueueEntry>& queue() const { return queue_; }
    const ConfigInputTable& mapReconfigurationPlan() const { return plan_; }
    QString mapReconfigurationError() const { return planError_; }
    bool mapReconfigurationAvailable() const { return planAvailable_; }
    bool mapReconfigurationApplying() const { return applying_; }

private:
    void follow(const std::function<void()>& hook) const
    {
        if (hook) hook();
    }
    void startAssign(const ConfigInputTable& plan);

    Hooks hooks_;
    QPointer<UIConfigController> config_;
    QPointer<QWidget> dialogParent_;
    MeshMapLinking* linking_ = nullptr;

    QString runningKey_;
    QSet<QString> activeKeys_;
    QSet<QString> failedKeys_;
    QHash<QString, ConfigInputTable> inputs_;
    QList<LinkageQueueEntry> queue_;

    ConfigInputTable plan_;
    ConfigInputTable appliedPlan_;
    QString planError_;
    bool planAvailable_ = false;
    bool applying_ = false;
    QTimer timer_;
};
