#include "ui/tree/LinkageConfig.h"

#include <algorithm>

#include "host/HostMetaTypes.h"
#include "storage/MeshToMapStore.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/Dialogs.h"
#include "ui/tree/MeshMapLinking.h"

namespace {

constexpr int kMapReconfigurationDelayMs = 150;
const QString kUnknownGroup =
    QStringLiteral("A linked map channel contains an unknown group and cannot be re-configured.");
const QString kLedNotInMesh = QStringLiteral("The linked LED must already be part of the mesh network.");

bool isPlacementChange(int type)
{
    return type == ProfileTaskType::SubAdd || type == ProfileTaskType::PubSet || type == ProfileTaskType::SubDel ||
           type == ProfileTaskType::PubClear;
}

}  // namespace

LinkageConfig::LinkageConfig(Hooks hooks, UIConfigController* config, QWidget* dialogParent, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), config_(config), dialogParent_(dialogParent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(kMapReconfigurationDelayMs);
    connect(&timer_, &QTimer::timeout, this, &LinkageConfig::recomputeMapReconfigurationPlan);
}

bool LinkageConfig::assignActive() const { return config_ && config_->isAssignActive(); }

bool LinkageConfig::linkageBusy() const
{
    return !runningKey_.isEmpty() || !activeKeys_.isEmpty() || !queue_.isEmpty();
}

void LinkageConfig::startAssign(const ConfigInputTable& plan)
{
    if (hooks_.refreshAreaKeyContext) hooks_.refreshAreaKeyContext(true);
    config_->startAssign(plan, hooks_.ensureConnected, hooks_.netKeyIndex ? hooks_.netKeyIndex() : 0,
                         hooks_.appKeyIndex ? hooks_.appKeyIndex() : 0);
}

void LinkageConfig::commitLinkChange(const QString& key, const ConfigInputTable& cfg, const LinkSaveStep& save)
{
    if (key.isEmpty() || !config_) return;
    const bool idle = !assignActive() && runningKey_.isEmpty();
    if (idle && !(hooks_.ensureConnected && hooks_.ensureConnected())) return;
    if (save && !save()) {
        ui::critical(dialogParent_ ? dialogParent_->window() : nullptr, QStringLiteral("Mesh-to-map link failed"),
                     QStringLiteral("Unable to save _mesh_to_map_data.json."));
        return;
    }
    failedKeys_.remove(key);
    inputs_.insert(key, cfg);
    follow(hooks_.clearLinkSelection);
    if (!assignActive() && runningKey_.isEmpty()) {
        beginBackgroundLinkageConfigure(key, cfg);
        return;
    }
    auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const LinkageQueueEntry& e) { return e.key == key; });
    if (queued != queue_.end()) {
        queued->input = cfg;
    } else {
        queue_.append({key, cfg});
    }
    follow(hooks_.rebuildTree);
    follow(hooks_.updateLinkageMapTargets);
}

void LinkageConfig::beginBackgroundLinkageConfigure(const QString& key, const ConfigInputTable& cfg)
{
    if (key.isEmpty() || !config_) return;
    activeKeys_.insert(key);
    runningKey_ = key;
    follow(hooks_.updateConfigureButton);
    follow(hooks_.rebuildTree);
    follow(hooks_.revealCurrentLinkageTarget);
    follow(hooks_.updateLinkageMapTargets);
    const quint64 generation = hooks_.areaGeneration ? hooks_.areaGeneration() : 0;
    QTimer::singleShot(0, this, [this, key, cfg, generation] {
        const quint64 now = hooks_.areaGeneration ? hooks_.areaGeneration() : 0;
        if (now != generation || !config_) return;
        startAssign(cfg);
        if (assignActive() || runningKey_ != key) return;
        // The run did not start (no connection, nothing to do).
        activeKeys_.remove(key);
        runningKey_.clear();
        failedKeys_.insert(key);
        follow(hooks_.rebuildTree);
        follow(hooks_.updateLinkageMapTargets);
        startNextQueuedLinkageConfigure();
    });
}

void LinkageConfig::startNextQueuedLinkageConfigure()
{
    if (!config_ || assignActive() || !runningKey_.isEmpty()) return;
    while (!queue_.isEmpty()) {
        const LinkageQueueEntry next = queue_.takeFirst();
        if (next.key.isEmpty() || next.input.isEmpty()) continue;
        beginBackgroundLinkageConfigure(next.key, next.input);
        return;
    }
    follow(hooks_.rebuildTree);
    follow(hooks_.updateLinkageMapTargets);
}

void LinkageConfig::abortBackgroundLinkageConfigure()
{
    QSet<QString> keys = activeKeys_;
    for (const LinkageQueueEntry& e : queue_) {
        if (!e.key.isEmpty()) keys.insert(e.key);
    }
    if (!runningKey_.isEmpty()) keys.insert(runningKey_);
    for (const QString& k : keys) {
        activeKeys_.remove(k);
        failedKeys_.remove(k);
        inputs_.remove(k);
    }
    runningKey_.clear();
    queue_.clear();
    follow(hooks_.rebuildTree);
    follow(hooks_.updateLinkageMapTargets);
    follow(hooks_.updateConfigureButton);
}

void LinkageConfig::onAssignFinished(int /*okCount*/, int failCount)
{
    if (!runningKey_.isEmpty()) {
        const QString key = runningKey_;
        activeKeys_.remove(key);
        runningKey_.clear();
        if (failCount == 0) {
            failedKeys_.remove(key);
            inputs_.remove(key);
        } else {
            failedKeys_.insert(key);
        }
    }
    if (applying_) {
        applying_ = false;
        if (failCount == 0 && linking_) {
            for (auto it = appliedPlan_.cbegin(); it != appliedPlan_.cend(); ++it) {
                storeConfigInputEntry(linking_->configInputMap(), it.key(), it.value());
            }
        }
        appliedPlan_.clear();
    }
    follow(hooks_.rebuildTree);
    startNextQueuedLinkageConfigure();
    timer_.start();
}

void LinkageConfig::onAssignStateChanged()
{
    if (assignActive()) return;
    if (runningKey_.isEmpty() && !queue_.isEmpty()) startNextQueuedLinkageConfigure();
    if (!applying_) return;
    QTimer::singleShot(0, this, [this] {
        if (!applying_ || assignActive()) return;
        applying_ = false;
        appliedPlan_.clear();
        timer_.start();
        follow(hooks_.updateMapReconfigurationAlert);
    });
}

bool LinkageConfig::buildMapReconfigurationInput(ConfigInputTable* out, QString* error)
{
    if (out) out->clear();
    if (error) error->clear();
    if (!linking_) return true;
    const MeshToMapStore& store = linking_->meshToMap();
    const QList<UiNodeDetails> nodes = linking_->snapshot();
    QMap<quint16, ConfigInputMap> recorded;
    const auto& links = store.addressLinks();
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        const QString channelId = it.value().trimmed();
        if (it.key() == 0 || channelId.isEmpty()) continue;
        const MapChannelInfo* channel = nullptr;
        for (const MapNodeInfo& m : linking_->mapNodes()) {
            for (const MapChannelInfo& c : m.channels) {
                if (!channel && c.channelId.trimmed() == channelId) channel = &c;
            }
        }
        if (!channel) continue;
        if (!channel->resolved) {
            if (error) *error = kUnknownGroup;
            return false;
        }
        const std::optional<UiNodeDetails> node = tree::findNodeByElementAddress(nodes, it.key());
        if (!node) continue;
        ConfigInputEntry entry;
        entry.subscriptions =
            QList<quint16>(channel->subscriptionAddresses.cbegin(), channel->subscriptionAddresses.cend());
        entry.publication = channel->publishAddress;
        if (!channel->publishChannelId.trimmed().isEmpty()) {
            entry.publication = store.addressForMapId(channel->publishChannelId.trimmed());
            if (entry.publication == 0) {
                if (error) *error = kLedNotInMesh;
                return false;
            }
        }
        recorded[node->unicast].insert(it.key(), entry);
    }
    if (out) {
        for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) setConfigInputEntry(*out, it.key(), it.value());
    }
    return true;
}

void LinkageConfig::recomputeMapReconfigurationPlan()
{
    plan_.clear();
    planError_.clear();
    planAvailable_ = false;
    if (!linking_ || !linking_->hasHost() || !(hooks_.areaOpen && hooks_.areaOpen())) {
        follow(hooks_.updateMapReconfigurationAlert);
        return;
    }
    ConfigInputTable input;
    if (!buildMapReconfigurationInput(&input, &planError_)) {
        planAvailable_ = !planError_.isEmpty();
        follow(hooks_.updateMapReconfigurationAlert);
        return;
    }
    const UiStore* store = hooks_.uiStore ? hooks_.uiStore() : nullptr;
    if (!input.isEmpty() && store) {
        if (hooks_.refreshAreaKeyContext) hooks_.refreshAreaKeyContext(false);
        const QList<ProfileTask> tasks =
            buildPlacementTasks(store, input, hooks_.defaultSettings ? hooks_.defaultSettings() : DeviceDefaultSettings{},
                                hooks_.netKeyIndex ? hooks_.netKeyIndex() : 0,
                                hooks_.appKeyIndex ? hooks_.appKeyIndex() : 0);
        for (const ProfileTask& t : tasks) {
            if (isPlacementChange(t.type) && input.contains(t.unicast)) {
                setConfigInputEntry(plan_, t.unicast, input.value(t.unicast));
            }
        }
    }
    planAvailable_ = !plan_.isEmpty();
    follow(hooks_.updateMapReconfigurationAlert);
}

void LinkageConfig::resetMapReconfiguration()
{
    timer_.stop();
    plan_.clear();
    appliedPlan_.clear();
    planError_.clear();
    planAvailable_ = false;
    applying_ = false;
    follow(hooks_.updateMapReconfigurationAlert);
}

void LinkageConfig::applyMapReconfiguration()
{
    timer_.stop();
    recomputeMapReconfigurationPlan();
    if (!planError_.isEmpty()) {
        ui::critical(dialogParent_ ? dialogParent_->window() : nullptr,
                     QStringLiteral("Mesh re-configuration unavailable"), planError_);
        return;
    }
    if (!planAvailable_ || plan_.isEmpty() || !config_ || assignActive()) return;
    applying_ = true;
    appliedPlan_ = plan_;
    follow(hooks_.updateMapReconfigurationAlert);
    startAssign(appliedPlan_);
    if (assignActive()) return;
    applying_ = false;
    appliedPlan_.clear();
    follow(hooks_.updateMapReconfigurationAlert);
}
