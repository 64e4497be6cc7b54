#pragma once
// What can be controlled through one channel or element row of the tree:
// the control target record, built from the node snapshot, and the small key
// and node look-ups that the row controls and the floor map share.
#include <optional>
#include <tuple>

#include "host/UiRecords.h"
#include "ui/commissioning/ConfigMenuTarget.h"
#include "ui/control/UICommandTarget.h"
#include "ui/tree/NodeClassification.h"

namespace tree {

// The area's Lighting AppKey when the model is bound to it, else its first
// bound key; -1 when none or no model.
int appKeyIndexForModel(const UiModelDetails* model);
// The area's (NetKey, Lighting AppKey) pair when the node has it, else the
// node's first pair, else the first bound key of any model; -1 when none.
int appKeyIndexForNode(const UiNodeDetails* node);

// The model-row menu target of the node's first vendor model (identifier
// above 0xFFFF, elements and models in order); false when it has none.
bool buildVendorModelMenuTarget(const UiNodeDetails& node, ConfigMenuTarget& out);

// The element test of the element view (differs from the channel test).
bool elementQualifiesAsElementTarget(const UiElementDetails& element);

// The empty target (elementAddress 0) when the index is outside the node or
// the element does not qualify.
UICommandTarget buildChannelTarget(const UiNodeDetails& node, int index, const SensorDescriptors& descriptors);
UICommandTarget buildElementTarget(const UiNodeDetails& node, int index, const SensorDescriptors& descriptors);

// Every field of the target, in order. The binding names each field once:
// a field added to the record stops this from compiling until it is named
// here too, so no comparison of targets can leave it out.
inline auto commandTargetFields(const UICommandTarget& t)
{
    const auto& [macText, nodeLabel, title, hasLightness, hasCtl, hasPowerOnOffSetup, lightnessWithoutCtl, hasHsl,
                 onOffElement, onOffAppKeyIndex, ctlElement, ctlAppKeyIndex, lightnessElement, lightnessAppKeyIndex,
                 hslElement, hslAppKeyIndex, ctlTemperatureElement, ctlTemperatureAppKeyIndex, sensorElement,
                 sensorAppKeyIndex, powerOnOffSetupElement, powerOnOffSetupAppKeyIndex, lcSetupElement,
                 lcSetupAppKeyIndex, nextSensorElement, nextSensorAppKeyIndex, sensorPropertyIds, elementAddress] = t;
    return std::tie(macText, nodeLabel, title, hasLightness, hasCtl, hasPowerOnOffSetup, lightnessWithoutCtl, hasHsl,
                    onOffElement, onOffAppKeyIndex, ctlElement, ctlAppKeyIndex, lightnessElement, lightnessAppKeyIndex,
                    hslElement, hslAppKeyIndex, ctlTemperatureElement, ctlTemperatureAppKeyIndex, sensorElement,
                    sensorAppKeyIndex, powerOnOffSetupElement, powerOnOffSetupAppKeyIndex, lcSetupElement,
                    lcSetupAppKeyIndex, nextSensorElement, nextSensorAppKeyIndex, sensorPropertyIds, elementAddress);
}

// Whether two targets act on the same elements, keys and properties with the same texts.
inline bool sameCommandTarget(const UICommandTarget& a, const UICommandTarget& b)
{
    return commandTargetFields(a) == commandTargetFields(b);
}

// The first node owning an element with this address; none for address 0.
std::optional<UiNodeDetails> findNodeByElementAddress(const QList<UiNodeDetails>& nodes, quint16 address);

}  // namespace tree
