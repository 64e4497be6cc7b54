#pragma once
// Turns the wanted state of nodes into an ordered list of configuration
// tasks. Pure functions of their arguments: they read the store's node
// snapshot, send nothing and keep no state.
#include <QList>

#include <string>

#include "host/UiRecords.h"
#include "storage/ConfigInputMap.h"
#include "storage/NetworkModelRecords.h"
#include "ui/commissioning/ProfileTask.h"

class UiStore;

// Every configuration of the profile for the nodes of `unicasts` that the
// snapshot holds, in snapshot order; only what the node does not hold yet.
QList<ProfileTask> buildProfileTasks(const UiStore* store, const QList<quint16>& unicasts, const MeshProfile& profile,
                                     int netKeyIndex, int appKeyIndex);
// Brings the nodes of `placement` to the wanted subscriptions and publications.
QList<ProfileTask> buildPlacementTasks(const UiStore* store, const ConfigInputTable& placement,
                                       const DeviceDefaultSettings& settings, int netKeyIndex, int appKeyIndex);
// The profile applied to each target as given, whatever the model holds.
QList<ProfileTask> buildModelTargetTasks(const UiStore* store, const QList<ModelTarget>& targets,
                                         const MeshProfile& profile, int netKeyIndex, int appKeyIndex);

// Only these models get tasks: the Configuration Client is secured with the
// device key, the foundation servers and vendor models are left alone.
bool isConfigurableModel(quint32 modelId);
// Whether the element begins a channel of its node, judged by its models.
bool isChannelStartElement(const UiElementDetails& element);
// The elements from `elementAddress` up to the next element that begins a
// channel, in element order, that hold `modelId`; empty for an unknown element.
QList<const UiElementDetails*> channelElementsWithModel(const UiNodeDetails& node, quint16 elementAddress,
                                                        quint32 modelId);
// Whether the snapshot lists the node with at least one model: without one a
// node cannot be configured, and that counts as a failed configuration.
bool nodeHasModels(const QList<UiNodeDetails>& nodes, int unicast);
// The reason recorded for such a node.
QString noModelsReason();
// First-occurrence order, no 0, no repeats.
QList<quint16> uniqueNonZeroAddresses(const QList<quint16>& addresses);
