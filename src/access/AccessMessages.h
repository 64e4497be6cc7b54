/*
 * Models each outgoing message as a small object that yields its opcode and its parameters as
 * separate octet vectors. Two interfaces divide the messages by the key that secures them; the
 * model side also names its application key index. Constructors store the values unchecked, and
 * the encoders read the public fields on every call, so a field changed later shows in the next
 * encoding. Messages with the same layout share a template or a base class and differ in their
 * opcode. Short encoders are inline, the others are defined in the source file.
 */
#pragma once
// The access messages the system sends. Each message knows its opcode octets
// and encodes its own parameters; multi-octet fields are little-endian.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

using ByteVector = std::vector<uint8_t>;

// Company identifier of our own devices; the fallback when a vendor model id
// gives no other clue which of its halves is the company.
inline constexpr uint16_t kOwnCompanyId = 0x0166;

// Brings a vendor model id into (company id << 16) | model number form.
// A SIG id (<= 0xFFFF) is returned unchanged. A non-zero hint that matches
// one half decides; otherwise our own company id does; otherwise the value
// stands as given.
uint32_t canonicalModelId(uint32_t modelId, uint16_t hintCompanyId = 0);

// 2 octets for a SIG model, 4 (company id, then model number) for a vendor one.
ByteVector encodeModelId(uint32_t modelId);

// Two 12-bit key indexes in 3 octets, NetKey index first.
ByteVector packKeyIndexPair(uint16_t netKeyIndex, uint16_t appKeyIndex);
// One 12-bit key index in 2 octets.
ByteVector packKeyIndex(uint16_t keyIndex);

// Configuration messages: secured with the destination's device key.
class IConfigMessageTx {
public:
    // Virtual, so that a message may be deleted through a pointer to this interface.
    virtual ~IConfigMessageTx() = default;
    // Octets in sending order, one to three of them, the form AccessTxContext::opcode holds.
    virtual ByteVector opcodeBytes() const = 0;
    // The parameters without the opcode, built anew on each call. An empty vector is a valid
    // result for a message that has none.
    virtual ByteVector paramBytes() const = 0;
    // No configuration message below overrides this, so they report false.
    virtual bool forceSegmented() const { return false; }
    // False selects the device key, which corresponds to useAppKey 0 in AccessTxContext.
    virtual bool usesAppKey() const { return false; }
};

// Model messages: secured with an application key.
class IAccessMessageTx {
public:
    // Lets a model message be deleted through the interface, as for configuration messages.
    virtual ~IAccessMessageTx() = default;
    virtual ByteVector opcodeBytes() const = 0;
    virtual ByteVector paramBytes() const = 0;
    virtual bool forceSegmented() const { return false; }
    // True corresponds to useAppKey 1 in AccessTxContext, where appKeyIndex then names the key.
    virtual bool usesAppKey() const { return true; }
    // Pure virtual because an application key cannot be chosen without its index. ModelMessageTx
    // answers it for the messages below.
    virtual uint16_t appKeyIndexValue() const = 0;
    // Opaque reference the sender carries along; no model message has one.
    virtual const void* extraValue() const { return nullptr; }
};

// ---- configuration messages ----

struct CompositionDataGetMessage final : IConfigMessageTx {
    // Sent as one octet without a check.
    uint8_t page = 0;
    // The parameter hides the member of the same name; in the initializer the outer name is the
    // member and the inner one the argument. Explicit keeps a bare integer from turning into a
    // message.
    explicit CompositionDataGetMessage(uint8_t page = 0) : page(page) {}
    // A first octet from 0x80 to 0xBF announces a 2-octet opcode; parseAccessOpcode turns these
    // two into 0x8008.
    ByteVector opcodeBytes() const override { return {0x80, 0x08}; }
    ByteVector paramBytes() const override;
};

// With its opcode this message has 20 octets, more than the 11 an unsegmented mesh access message
// can carry, so it has to travel in segments.
struct AppKeyAddMessage final : IConfigMessageTx {
    uint16_t netKeyIndex = 0;
    uint16_t appKeyIndex = 0;
    // The array type fixes the length at 16, so the encoder needs no length check. The octets are
    // sent in stored order.
    std::array<uint8_t, 16> appKey{};
    AppKeyAddMessage(uint16_t netKeyIndex, uint16_t appKeyIndex, const std::array<uint8_t, 16>& appKey)
        : netKeyIndex(netKeyIndex), appKeyIndex(appKeyIndex), appKey(appKey) {}
    // First octets below 0x7F are complete 1-octet opcodes, so zero here is a real opcode and not
    // a missing one.
    ByteVector opcodeBytes() const override { return {0x00}; }
    ByteVector paramBytes() const override;
};

// Names the key by both indexes and carries no key octets: 3 parameter octets against 19 for
// AppKeyAddMessage, with the same packing.
struct ConfigAppKeyDeleteMessage final : IConfigMessageTx {
    uint16_t netKeyIndex = 0;
    uint16_t appKeyIndex = 0;
    ConfigAppKeyDeleteMessage(uint16_t netKeyIndex, uint16_t appKeyIndex)
        : netKeyIndex(netKeyIndex), appKeyIndex(appKeyIndex) {}
    ByteVector opcodeBytes() const override { return {0x80, 0x00}; }
    ByteVector paramBytes() const override;
};

// Asks about one network key at a time. The single index takes 2 octets, not the 3-octet pair used
// when adding or deleting.
struct ConfigAppKeyGetMessage final : IConfigMessageTx {
    uint16_t netKeyIndex = 0;
    explicit ConfigAppKeyGetMessage(uint16_t netKeyIndex) : netKeyIndex(netKeyIndex) {}
    ByteVector opcodeBytes() const override { return {0x80, 0x01}; }
    ByteVector paramBytes() const override;
};

namespace access_detail {
// Declared here because the template below calls it from an inline body; the definition can then
// stay in the source file with its append helpers.
ByteVector modelAppParams(uint16_t elementAddress, uint16_t appKeyIndex, uint32_t modelId);
// Both addresses have the same type, so swapping them compiles and yields a wrong message: the
// element comes first, the subscribed address second.
ByteVector modelSubscriptionParams(uint16_t elementAddress, uint16_t address, uint32_t modelId);
// Serves LightRangeSetMessage; two 16-bit values give 4 octets.
ByteVector rangeParams(uint16_t rangeMin, uint16_t rangeMax);
}  // namespace access_detail

// Model App Bind and Unbind differ only in the opcode.
template <uint8_t Op1>
struct ConfigModelAppMessage : IConfigMessageTx {
    // The element that holds the model. It is part of the parameters and is separate from the
    // address the message is sent to.
    uint16_t elementAddress = 0;
    uint16_t appKeyIndex = 0;
    // A value up to 0xFFFF is a SIG model. For a vendor model of another company the company id
    // must be in the upper half, since encodeModelId gets no hint to correct it.
    uint32_t modelId = 0;
    ConfigModelAppMessage(uint16_t elementAddress, uint16_t appKeyIndex, uint32_t modelId)
        : elementAddress(elementAddress), appKeyIndex(appKeyIndex), modelId(modelId) {}
    // The template argument is the second opcode octet: 0x3D yields 80 3D.
    ByteVector opcodeBytes() const override { return {0x80, Op1}; }
    ByteVector paramBytes() const override {
        return access_detail::modelAppParams(elementAddress, appKeyIndex, modelId);
    }
};

// The node must already hold the application key, so AppKeyAddMessage has to succeed before a bind
// can.
struct ConfigModelAppBindMessage final : ConfigModelAppMessage<0x3D> {
    using ConfigModelAppMessage::ConfigModelAppMessage;
};

// 0x3F and not 0x3E, because 0x803E is the status message that answers both requests.
struct ConfigModelAppUnbindMessage final : ConfigModelAppMessage<0x3F> {
    using ConfigModelAppMessage::ConfigModelAppMessage;
};

// Model Subscription Add and Delete differ only in the opcode.
template <uint8_t Op1>
struct ConfigModelSubscriptionMessage : IConfigMessageTx {
    // The element whose model changes its subscription list, not the address being subscribed to.
    uint16_t elementAddress = 0;
    // A group address in its plain 16-bit form. Virtual addresses are subscribed to by label under
    // other opcodes, so they do not belong here.
    uint16_t address = 0;
    uint32_t modelId = 0;
    ConfigModelSubscriptionMessage(uint16_t elementAddress, uint16_t address, uint32_t modelId)
        : elementAddress(elementAddress), address(address), modelId(modelId) {}
    ByteVector opcodeBytes() const override { return {0x80, Op1}; }
    // Inline because the opcode is a template argument, yet the encoding does not depend on it;
    // both instances reach the same function.
    ByteVector paramBytes() const override {
        return access_detail::modelSubscriptionParams(elementAddress, address, modelId);
    }
};

// Adds one address to the list and leaves the existing entries in place.
struct ConfigModelSubscriptionAddMessage final : ConfigModelSubscriptionMessage<0x1B> {
    using ConfigModelSubscriptionMessage::ConfigModelSubscriptionMessage;
};

// Takes the same three arguments as the add, so the message that undoes an add is built from the
// same values.
struct ConfigModelSubscriptionDeleteMessage final : ConfigModelSubscriptionMessage<0x1C> {
    using ConfigModelSubscriptionMessage::ConfigModelSubscriptionMessage;
};

// Replaces the whole publication state of one model: there is no way to change a single field, so
// the caller must supply the values it wants to keep as well.
struct ConfigModelPublicationSetMessage final : IConfigMessageTx {
    uint16_t elementAddress = 0;
    // The unassigned address 0x0000 switches publication off. A virtual address needs
    // PublicationVirtualAddressSetMessage, which sends the label.
    uint16_t publishAddress = 0;
    // Masked to 12 bits when encoded, which also leaves the credential flag bit above it at zero.
    uint16_t appKeyIndex = 0;
    uint8_t publishTtl = 0;
    // One packed octet, prepared by the caller: the step count in the low six bits, the step
    // resolution in the high two.
    uint8_t publishPeriod = 0;
    // Already packed by the caller, count in the low three bits and interval steps in the high
    // five. Count 2 with 3 steps is 0x1A, the octet the virtual address form computes from its two
    // separate fields.
    uint8_t publishRetransmit = 0;
    uint32_t modelId = 0;
    // Several neighbouring parameters share a type, so the compiler does not notice an exchange of
    // the two addresses or of TTL and period.
    ConfigModelPublicationSetMessage(uint16_t elementAddress, uint16_t publishAddress, uint16_t appKeyIndex,
                                     uint8_t publishTtl, uint8_t publishPeriod, uint8_t publishRetransmit,
                                     uint32_t modelId)
        : elementAddress(elementAddress), publishAddress(publishAddress), appKeyIndex(appKeyIndex),
          publishTtl(publishTtl), publishPeriod(publishPeriod), publishRetransmit(publishRetransmit),
          modelId(modelId) {}
    ByteVector opcodeBytes() const override { return {0x03}; }
    ByteVector paramBytes() const override;
};

// The same publication state, but for a destination known by its 16-octet label. Here the
// credential flag can be set and the retransmission parts are given apart.
struct PublicationVirtualAddressSetMessage final : IConfigMessageTx {
    uint16_t elementAddress = 0;
    uint32_t modelId = 0;
    std::array<uint8_t, 16> labelUuid{};
    uint16_t appKeyIndex = 0;
    // Only the lowest bit is encoded, so 2 counts as 0.
    uint8_t credentialFlag = 0;
    uint8_t publishTtl = 0;
    uint8_t publishPeriod = 0;
    uint8_t retransmitCount = 0;          // 3 bits
    uint8_t retransmitIntervalSteps = 0;  // 5 bits
    // The model id is the second argument here but the last one in
    // ConfigModelPublicationSetMessage, although both encode it at the end.
    PublicationVirtualAddressSetMessage(uint16_t elementAddress, uint32_t modelId,
                                        const std::array<uint8_t, 16>& labelUuid, uint16_t appKeyIndex,
                                        uint8_t credentialFlag, uint8_t publishTtl, uint8_t publishPeriod,
                                        uint8_t retransmitCount, uint8_t retransmitIntervalSteps)
        : elementAddress(elementAddress), modelId(modelId), labelUuid(labelUuid), appKeyIndex(appKeyIndex),
          credentialFlag(credentialFlag), publishTtl(publishTtl), publishPeriod(publishPeriod),
          retransmitCount(retransmitCount), retransmitIntervalSteps(retransmitIntervalSteps) {}
    ByteVector opcodeBytes() const override { return {0x80, 0x1A}; }
    ByteVector paramBytes() const override;
};

// The opcode is the whole message; the empty parameter vector is intended.
struct ConfigGattProxyGetMessage final : IConfigMessageTx {
    ByteVector opcodeBytes() const override { return {0x80, 0x12}; }
    ByteVector paramBytes() const override { return {}; }
};

// State 0 turns the proxy off and 1 turns it on; the octet is sent as given.
struct ConfigGattProxySetMessage final : IConfigMessageTx {
    uint8_t state = 0;
    explicit ConfigGattProxySetMessage(uint8_t state) : state(state) {}
    ByteVector opcodeBytes() const override { return {0x80, 0x13}; }
    ByteVector paramBytes() const override { return {state}; }
};

// Makes the receiving node leave the network. There is no parameter to narrow it down, so the
// destination address alone decides which node is reset.
struct ConfigNodeResetMessage final : IConfigMessageTx {
    ByteVector opcodeBytes() const override { return {0x80, 0x49}; }
    ByteVector paramBytes() const override { return {}; }
};

// ---- model messages ----

// Every model message starts with the AppKey index it is secured with.
struct ModelMessageTx : IAccessMessageTx {
    // Chooses the key that secures the message; it is not among the parameter octets of any
    // message below.
    uint16_t appKeyIndex = 0;
    explicit ModelMessageTx(uint16_t appKeyIndex) : appKeyIndex(appKeyIndex) {}
    // Returned as stored, without the 12-bit mask that packKeyIndex applies to indexes inside
    // parameters.
    uint16_t appKeyIndexValue() const override { return appKeyIndex; }
};

// A message with no parameters and a fixed 2-octet opcode.
template <uint8_t Op0, uint8_t Op1>
struct EmptyModelMessage : ModelMessageTx {
    using ModelMessageTx::ModelMessageTx;
    // Both octets come from the template arguments, so a Get message below needs no more than a
    // name, its opcode and the inherited constructor.
    ByteVector opcodeBytes() const override { return {Op0, Op1}; }
    ByteVector paramBytes() const override { return {}; }
};

// Optional transition time and delay (the Set messages): the two octets follow
// the TID only when hasTransition is set, and then always together.

// Light Lightness Range Set and Light CTL Temperature Range Set differ only in the opcode.
template <uint8_t Op1>
struct LightRangeSetMessage : ModelMessageTx {
    uint16_t rangeMin = 0;
    uint16_t rangeMax = 0;
    // The key index comes first and is handed to the base. All three arguments are 16-bit numbers,
    // so their order has to be watched.
    LightRangeSetMessage(uint16_t appKeyIndex, uint16_t rangeMin, uint16_t rangeMax)
        : ModelMessageTx(appKeyIndex), rangeMin(rangeMin), rangeMax(rangeMax) {}
    ByteVector opcodeBytes() const override { return {0x82, Op1}; }
    // The bounds 0x0320 and 0x4E20 give 20 03 20 4E.
    ByteVector paramBytes() const override { return access_detail::rangeParams(rangeMin, rangeMax); }
};

struct GenericOnOffGetMessage final : EmptyModelMessage<0x82, 0x01> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Not final, because the unacknowledged form derives from it.
struct GenericOnOffSetMessage : ModelMessageTx {
    uint8_t onOff = 0;
    // Transaction number chosen by the caller. A receiver takes a repeated number from the same
    // source within a few seconds as a retransmission, so a new command needs a new number and a
    // repeat keeps the old one.
    uint8_t tid = 0;
    // Decides the length: 2 parameter octets when false, 4 when true.
    bool hasTransition = false;
    // Packed octet with the step count in the low six bits and the resolution in the high two.
    // 0x0A is ten steps of 100 ms, one second.
    uint8_t transitionTime = 0;
    // Counted in steps of 5 ms, so 20 means 100 ms.
    uint8_t delay = 0;
    GenericOnOffSetMessage(uint16_t appKeyIndex, uint8_t onOff, uint8_t tid, bool hasTransition = false,
                           uint8_t transitionTime = 0, uint8_t delay = 0)
        : ModelMessageTx(appKeyIndex), onOff(onOff), tid(tid), hasTransition(hasTransition),
          transitionTime(transitionTime), delay(delay) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x02}; }
    ByteVector paramBytes() const override;
};

struct GenericOnOffSetUnackMessage final : GenericOnOffSetMessage {
    using GenericOnOffSetMessage::GenericOnOffSetMessage;
    // Replaces the opcode alone; the parameters come from the base. Receivers send no status for
    // this form, so the sender cannot wait for one.
    ByteVector opcodeBytes() const override { return {0x82, 0x03}; }
};

struct GenericOnPowerUpGetMessage final : EmptyModelMessage<0x82, 0x11> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Kept open for derivation, since the unacknowledged form reuses its field and its encoder.
struct GenericOnPowerUpSetMessage : ModelMessageTx {
    // 0 stays off, 1 takes the default state and 2 restores the last state after power returns.
    // Other values are not rejected here.
    uint8_t onPowerUp = 0;
    GenericOnPowerUpSetMessage(uint16_t appKeyIndex, uint8_t onPowerUp)
        : ModelMessageTx(appKeyIndex), onPowerUp(onPowerUp) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x13}; }
    ByteVector paramBytes() const override { return {onPowerUp}; }
};

struct GenericOnPowerUpSetUnackMessage final : GenericOnPowerUpSetMessage {
    using GenericOnPowerUpSetMessage::GenericOnPowerUpSetMessage;
    ByteVector opcodeBytes() const override { return {0x82, 0x14}; }
};

struct LightLightnessGetMessage final : EmptyModelMessage<0x82, 0x4B> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Lightness 0x8000 with TID 5 and no transition gives 00 80 05.
struct LightLightnessSetMessage final : ModelMessageTx {
    uint16_t lightness = 0;
    uint8_t tid = 0;
    bool hasTransition = false;
    uint8_t transitionTime = 0;
    uint8_t delay = 0;
    LightLightnessSetMessage(uint16_t appKeyIndex, uint16_t lightness, uint8_t tid, bool hasTransition = false,
                             uint8_t transitionTime = 0, uint8_t delay = 0)
        : ModelMessageTx(appKeyIndex), lightness(lightness), tid(tid), hasTransition(hasTransition),
          transitionTime(transitionTime), delay(delay) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x4C}; }
    ByteVector paramBytes() const override;
};

struct LightLightnessRangeGetMessage final : EmptyModelMessage<0x82, 0x57> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Bounds are lightness values here; the layout is that of the temperature range.
struct LightLightnessRangeSetMessage final : LightRangeSetMessage<0x5B> {
    using LightRangeSetMessage::LightRangeSetMessage;
};

struct LightCtlTemperatureGetMessage final : EmptyModelMessage<0x82, 0x61> {
    using EmptyModelMessage::EmptyModelMessage;
};

struct LightCtlTemperatureSetMessage final : ModelMessageTx {
    uint16_t temperature = 0;
    // Signed: a negative offset is sent as its two's complement in 2 octets.
    int16_t deltaUv = 0;
    uint8_t tid = 0;
    bool hasTransition = false;
    uint8_t transitionTime = 0;
    uint8_t delay = 0;
    // The temperature is unsigned and the offset signed, but the compiler converts between them,
    // so an exchange may go unnoticed.
    LightCtlTemperatureSetMessage(uint16_t appKeyIndex, uint16_t temperature, int16_t deltaUv, uint8_t tid,
                                  bool hasTransition = false, uint8_t transitionTime = 0, uint8_t delay = 0)
        : ModelMessageTx(appKeyIndex), temperature(temperature), deltaUv(deltaUv), tid(tid),
          hasTransition(hasTransition), transitionTime(transitionTime), delay(delay) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x64}; }
    ByteVector paramBytes() const override;
};

struct LightCtlTemperatureRangeGetMessage final : EmptyModelMessage<0x82, 0x62> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Bounds are colour temperatures in kelvin; a lightness range passed by mistake would be encoded
// just the same.
struct LightCtlTemperatureRangeSetMessage final : LightRangeSetMessage<0x6B> {
    using LightRangeSetMessage::LightRangeSetMessage;
};

struct LightCtlGetMessage final : EmptyModelMessage<0x82, 0x5D> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Sets lightness and colour temperature in one message. With a transition it has 9 parameter
// octets, which together with the opcode exactly fill the 11 octets of an unsegmented access
// message.
struct LightCtlSetMessage final : ModelMessageTx {
    uint16_t lightness = 0;
    uint16_t temperature = 0;
    int16_t deltaUv = 0;
    uint8_t tid = 0;
    bool hasTransition = false;
    uint8_t transitionTime = 0;
    uint8_t delay = 0;
    LightCtlSetMessage(uint16_t appKeyIndex, uint16_t lightness, uint16_t temperature, int16_t deltaUv,
                       uint8_t tid, bool hasTransition = false, uint8_t transitionTime = 0, uint8_t delay = 0)
        : ModelMessageTx(appKeyIndex), lightness(lightness), temperature(temperature), deltaUv(deltaUv),
          tid(tid), hasTransition(hasTransition), transitionTime(transitionTime), delay(delay) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x5E}; }
    ByteVector paramBytes() const override;
};

struct LightHslGetMessage final : EmptyModelMessage<0x82, 0x6D> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Encoded as lightness, hue, saturation, not in the order the name suggests. It is as long as
// LightCtlSetMessage: 7 octets, or 9 with a transition.
struct LightHslSetMessage final : ModelMessageTx {
    uint16_t lightness = 0;
    uint16_t hue = 0;
    uint16_t saturation = 0;
    uint8_t tid = 0;
    bool hasTransition = false;
    uint8_t transitionTime = 0;
    uint8_t delay = 0;
    LightHslSetMessage(uint16_t appKeyIndex, uint16_t lightness, uint16_t hue, uint16_t saturation, uint8_t tid,
                       bool hasTransition = false, uint8_t transitionTime = 0, uint8_t delay = 0)
        : ModelMessageTx(appKeyIndex), lightness(lightness), hue(hue), saturation(saturation), tid(tid),
          hasTransition(hasTransition), transitionTime(transitionTime), delay(delay) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x76}; }
    ByteVector paramBytes() const override;
};

struct LightLcPropertyGetMessage final : ModelMessageTx {
    uint16_t propertyId = 0;
    LightLcPropertyGetMessage(uint16_t appKeyIndex, uint16_t propertyId)
        : ModelMessageTx(appKeyIndex), propertyId(propertyId) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x9D}; }
    ByteVector paramBytes() const override;
};

// The opcode has one octet, unlike the 2-octet opcode of the matching Get, which leaves one more
// octet for the value.
struct LightLcPropertySetMessage final : ModelMessageTx {
    uint16_t propertyId = 0;
    // Raw value whose length and octet order depend on the property; it is neither converted nor
    // checked.
    ByteVector value;
    // The vector is taken by value and moved into the member, so a caller that passes a temporary
    // avoids a copy.
    LightLcPropertySetMessage(uint16_t appKeyIndex, uint16_t propertyId, ByteVector value)
        : ModelMessageTx(appKeyIndex), propertyId(propertyId), value(std::move(value)) {}
    ByteVector opcodeBytes() const override { return {0x62}; }
    ByteVector paramBytes() const override;
};

struct SensorDescriptorGetMessage final : EmptyModelMessage<0x82, 0x30> {
    using EmptyModelMessage::EmptyModelMessage;
};

// Always carries the property id: the system never asks for all properties.
struct SensorGetMessage final : ModelMessageTx {
    uint16_t propertyId = 0;
    SensorGetMessage(uint16_t appKeyIndex, uint16_t propertyId)
        : ModelMessageTx(appKeyIndex), propertyId(propertyId) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x31}; }
    ByteVector paramBytes() const override;
};

// Addresses a setting by two ids, the sensor's property first and then the setting's own. Both are
// 16-bit, so an exchange compiles.
struct SensorSettingGetMessage final : ModelMessageTx {
    uint16_t sensorPropertyId = 0;
    uint16_t settingPropertyId = 0;
    SensorSettingGetMessage(uint16_t appKeyIndex, uint16_t sensorPropertyId, uint16_t settingPropertyId)
        : ModelMessageTx(appKeyIndex), sensorPropertyId(sensorPropertyId), settingPropertyId(settingPropertyId) {}
    ByteVector opcodeBytes() const override { return {0x82, 0x36}; }
    ByteVector paramBytes() const override;
};

// The caller builds the whole parameter block (property ids and raw value).
struct SensorSettingSetMessage final : ModelMessageTx {
    // Sent unchanged, so the ids in it must already be little-endian, as SensorSettingGetMessage
    // writes them.
    ByteVector params;
    SensorSettingSetMessage(uint16_t appKeyIndex, ByteVector params)
        : ModelMessageTx(appKeyIndex), params(std::move(params)) {}
    ByteVector opcodeBytes() const override { return {0x59}; }
    ByteVector paramBytes() const override { return params; }
};

// Any vendor message with free content: the company id and the opcode go into the opcode octets,
// and the payload alone forms the parameters.
struct VendorSetMessage final : ModelMessageTx {
    // Sent low octet first in the second and third opcode octets.
    uint16_t companyId = 0;
    ByteVector payload;
    uint8_t opcode = 0;  // 6 bits; the 3-octet form sets the two top bits
    // The opcode is the last argument here although it is sent first.
    VendorSetMessage(uint16_t appKeyIndex, uint16_t companyId, ByteVector payload, uint8_t opcode)
        : ModelMessageTx(appKeyIndex), companyId(companyId), payload(std::move(payload)), opcode(opcode) {}
    ByteVector opcodeBytes() const override;
    // Returns a copy, so the message can be encoded again; an empty payload is allowed.
    ByteVector paramBytes() const override { return payload; }
};
