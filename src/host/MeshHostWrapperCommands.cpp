// Model control requests from the device panels: Generic OnOff and Power
// OnOff, Sensor, Light Lightness, CTL, HSL and LC, and the vendor model. Each
// writes one audit record and hands the request to the host, which posts it to
// its worker; outcomes come back as the model events.
//
// Numbers are narrowed, not checked (the controllers decide what is sent),
// except for the vendor requests, which refuse out-of-range arguments with an
// "error" audit record and a log line.
#include <QDebug>
#include <QJsonObject>

#include "host/MeshHostWrapper.h"
#include "host/MeshHostWrapperText.h"
#include "host/WrapperLines.h"
#include "mesh/Formatting.h"

namespace {

// Turns calls from the device panels, which carry plain ints, into typed host requests with an
// audit trail. A call first needs a host; then its arguments are put into a JSON record, narrowed
// to the widths the host takes and handed over, without waiting for a result. Vendor requests add
// a check of the arguments before that path and a log line after it, and light control timing
// properties add a debug trace. The methods keep no state of their own between calls, so they
// share just the host pointer and the small helpers below, and no order between calls is needed
// here.
const QString kCommand = QStringLiteral("command");

// Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 0xFFFF. A caller that must refuse such
// values has to test the int before it comes through here.
uint16_t low16(int value) { return static_cast<uint16_t>(value); }

// Narrows before formatting, so the text shows the value that is sent: 0x10005 reads as 0x0005.
// Property ids, company ids and some key indexes go through it too, not just addresses.
QString addressText(int value) { return formatHex16Text(low16(value)); }

// "dst" and "app_key_index", then the request's own keys.
QJsonObject target(int dstAddr, int appKeyIndex, std::initializer_list<std::pair<QString, QJsonValue>> more = {}) {
    // The key index is recorded as received, while the destination is narrowed: an index of 65537
    // stands in the record as 65537, though 1 is what goes to the host.
    QJsonObject details{{QStringLiteral("dst"), addressText(dstAddr)}, {QStringLiteral("app_key_index"), appKeyIndex}};
    // Inserting a key that is already there replaces its value, so an extra named "dst" or
    // "app_key_index" would overwrite the common one.
    for (const auto& [key, value] : more) details.insert(key, value);
    return details;
}

// The braces pick the iterator-range constructor, because the iterators do not convert to bytes.
// An empty list gives an empty vector.
std::vector<uint8_t> toBytes(const QList<quint8>& list) { return {list.begin(), list.end()}; }

// True stands for "set". Callers whose own flag means "get" must negate it first.
QString startByteText(bool setByte) { return setByte ? QStringLiteral("set") : QStringLiteral("get"); }

}  // namespace

// ---- Generic OnOff and Generic Power OnOff ----

void MeshHostWrapper::genericOnOffGet(int dstAddr, int appKeyIndex) {
    // Without a host the call ends before the audit, so a record of a command means there was a
    // host to hand it to. The other requests keep the same order.
    if (!host_) return;
    // Written before the hand-over, so the record tells of the attempt and says nothing about its
    // outcome.
    emitAuditRecord(kCommand, QStringLiteral("generic_onoff_get"), target(dstAddr, appKeyIndex));
    host_->genericOnOffGet(low16(dstAddr), low16(appKeyIndex));
}

void MeshHostWrapper::genericOnOffSet(int dstAddr, int appKeyIndex, bool on) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("generic_onoff_set"), target(dstAddr, appKeyIndex, {{"on", on}}));
    host_->genericOnOffSet(low16(dstAddr), low16(appKeyIndex), on);
}

// The unacknowledged form asks for no status reply, so a caller cannot take silence as a failure.
// It has its own audit name to keep the two forms apart in the records.
void MeshHostWrapper::genericOnOffSetUnack(int dstAddr, int appKeyIndex, bool on) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("generic_onoff_set_unack"), target(dstAddr, appKeyIndex, {{"on", on}}));
    host_->genericOnOffSetUnack(low16(dstAddr), low16(appKeyIndex), on);
}

void MeshHostWrapper::genericOnPowerUpGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("generic_onpowerup_get"), target(dstAddr, appKeyIndex));
    host_->genericOnPowerUpGet(low16(dstAddr), low16(appKeyIndex));
}

// The state goes on as a full int, without the 16-bit narrowing used for the address and key
// index, so the record and the host get the same number.
void MeshHostWrapper::genericOnPowerUpSet(int dstAddr, int appKeyIndex, int state) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("generic_onpowerup_set"),
                    target(dstAddr, appKeyIndex, {{"on_power_up_state", state}}));
    host_->genericOnPowerUpSet(low16(dstAddr), low16(appKeyIndex), state);
}

// Takes the same state as the acknowledged form and likewise passes it unnarrowed; what differs is
// the host call and the audit name.
void MeshHostWrapper::genericOnPowerUpSetUnack(int dstAddr, int appKeyIndex, int state) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("generic_onpowerup_set_unack"),
                    target(dstAddr, appKeyIndex, {{"on_power_up_state", state}}));
    host_->genericOnPowerUpSetUnack(low16(dstAddr), low16(appKeyIndex), state);
}

// ---- Sensor ----

void MeshHostWrapper::sensorDescriptorGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("sensor_descriptor_get"), target(dstAddr, appKeyIndex));
    host_->sensorDescriptorGet(low16(dstAddr), low16(appKeyIndex));
}

// No property id is passed: the choice of property lies behind the host call. A caller with an id
// of its own uses sensorPropertyGet.
void MeshHostWrapper::sensorPresentOutputVoltageGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("sensor_present_output_voltage_get"), target(dstAddr, appKeyIndex));
    host_->sensorPresentOutputVoltageGet(low16(dstAddr), low16(appKeyIndex));
}

void MeshHostWrapper::sensorPresentOutputCurrentGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("sensor_present_output_current_get"), target(dstAddr, appKeyIndex));
    host_->sensorPresentOutputCurrentGet(low16(dstAddr), low16(appKeyIndex));
}

// The id is narrowed in the same way for the record and for the request, so the audit shows the id
// that was asked for even when the int was too wide.
void MeshHostWrapper::sensorPropertyGet(int dstAddr, int appKeyIndex, int propertyId) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("sensor_property_get"),
                    target(dstAddr, appKeyIndex, {{"property_id", addressText(propertyId)}}));
    host_->sensorPropertyGet(low16(dstAddr), low16(appKeyIndex), low16(propertyId));
}

// Both ids have the same type, so swapping them would still compile. The sensor's property comes
// first and the setting's second, here and in the host call.
void MeshHostWrapper::sensorSettingGet(int dstAddr, int appKeyIndex, int sensorPropertyId, int settingPropertyId) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("sensor_setting_get"),
                    target(dstAddr, appKeyIndex,
                           {{"sensor_property_id", addressText(sensorPropertyId)},
                            {"setting_property_id", addressText(settingPropertyId)}}));
    host_->sensorSettingGet(low16(dstAddr), low16(appKeyIndex), low16(sensorPropertyId), low16(settingPropertyId));
}

// The value is passed as raw bytes; length and byte order are the caller's to get right for the
// setting, as nothing here interprets them.
void MeshHostWrapper::sensorSettingSet(int dstAddr, int appKeyIndex, int sensorPropertyId, int settingPropertyId,
                                       QList<quint8> rawValue) {
    if (!host_) {
        // The one request that leaves a trace when there is no host. It goes to the debug output,
        // not to the audit, and gives the length of the value instead of its bytes.
        qDebug().noquote() << QStringLiteral(
                                  "[MeshHostWrapper] sensorSettingSet skipped host=null dst=%1 appKey=%2 "
                                  "sensorProperty=%3 settingProperty=%4 rawLen=%5")
                                  .arg(addressText(dstAddr))
                                  .arg(appKeyIndex)
                                  .arg(addressText(sensorPropertyId), addressText(settingPropertyId))
                                  .arg(rawValue.size());
        return;
    }
    // The record keeps the number of bytes, not the bytes, unlike the one for a light control
    // property, which holds the value itself.
    emitAuditRecord(kCommand, QStringLiteral("sensor_setting_set"),
                    target(dstAddr, appKeyIndex,
                           {{"sensor_property_id", addressText(sensorPropertyId)},
                            {"setting_property_id", addressText(settingPropertyId)},
                            {"raw_len", int(rawValue.size())}}));
    host_->sensorSettingSet(low16(dstAddr), low16(appKeyIndex), low16(sensorPropertyId), low16(settingPropertyId),
                            toBytes(rawValue));
}

// ---- Light Lightness, CTL and HSL ----

void MeshHostWrapper::lightLightnessGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_lightness_get"), target(dstAddr, appKeyIndex));
    host_->lightLightnessGet(low16(dstAddr), low16(appKeyIndex));
}

// The record holds the int as received and the host gets its low 16 bits: 70000 is recorded as
// 70000 but handed over as 4464.
void MeshHostWrapper::lightLightnessSet(int dstAddr, int appKeyIndex, int lightness) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_lightness_set"),
                    target(dstAddr, appKeyIndex, {{"lightness", lightness}}));
    host_->lightLightnessSet(low16(dstAddr), low16(appKeyIndex), low16(lightness));
}

void MeshHostWrapper::lightLightnessRangeGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_lightness_range_get"), target(dstAddr, appKeyIndex));
    host_->lightLightnessRangeGet(low16(dstAddr), low16(appKeyIndex));
}

// The two limits are not compared here: a min above max is recorded and handed on in the order
// given.
void MeshHostWrapper::lightLightnessRangeSet(int dstAddr, int appKeyIndex, int min, int max) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_lightness_range_set"),
                    target(dstAddr, appKeyIndex, {{"min", min}, {"max", max}}));
    host_->lightLightnessRangeSet(low16(dstAddr), low16(appKeyIndex), low16(min), low16(max));
}

void MeshHostWrapper::lightCtlTemperatureGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_ctl_temperature_get"), target(dstAddr, appKeyIndex));
    host_->lightCtlTemperatureGet(low16(dstAddr), low16(appKeyIndex));
}

// Temperature is cut to an unsigned 16-bit value but delta UV to a signed one, because it can lie
// below zero: -100 stays -100, where low16 would make it 65436.
void MeshHostWrapper::lightCtlTemperatureSet(int dstAddr, int appKeyIndex, int temperature, int deltaUv) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_ctl_temperature_set"),
                    target(dstAddr, appKeyIndex, {{"temperature", temperature}, {"delta_uv", deltaUv}}));
    host_->lightCtlTemperatureSet(low16(dstAddr), low16(appKeyIndex), low16(temperature),
                                  static_cast<int16_t>(deltaUv));
}

void MeshHostWrapper::lightCtlTemperatureRangeGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_ctl_temperature_range_get"), target(dstAddr, appKeyIndex));
    host_->lightCtlTemperatureRangeGet(low16(dstAddr), low16(appKeyIndex));
}

// Same shape as the lightness range, but a separate host request; changing one range does not go
// through the other.
void MeshHostWrapper::lightCtlTemperatureRangeSet(int dstAddr, int appKeyIndex, int min, int max) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_ctl_temperature_range_set"),
                    target(dstAddr, appKeyIndex, {{"min", min}, {"max", max}}));
    host_->lightCtlTemperatureRangeSet(low16(dstAddr), low16(appKeyIndex), low16(min), low16(max));
}

void MeshHostWrapper::lightCtlGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_ctl_get"), target(dstAddr, appKeyIndex));
    host_->lightCtlGet(low16(dstAddr), low16(appKeyIndex));
}

// Sends all three values in one request, where lightCtlTemperatureSet leaves lightness out. Delta
// UV again keeps its sign through the int16_t cast.
void MeshHostWrapper::lightCtlSet(int dstAddr, int appKeyIndex, int lightness, int temperature, int deltaUv) {
    if (!host_) return;
    emitAuditRecord(
        kCommand, QStringLiteral("light_ctl_set"),
        target(dstAddr, appKeyIndex, {{"lightness", lightness}, {"temperature", temperature}, {"delta_uv", deltaUv}}));
    host_->lightCtlSet(low16(dstAddr), low16(appKeyIndex), low16(lightness), low16(temperature),
                       static_cast<int16_t>(deltaUv));
}

void MeshHostWrapper::lightHslGet(int dstAddr, int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("light_hsl_get"), target(dstAddr, appKeyIndex));
    host_->lightHslGet(low16(dstAddr), low16(appKeyIndex));
}

// The order is lightness, hue, saturation, not the order of the letters in HSL. All three are
// plain ints, so a caller that puts hue first still compiles and sets the wrong values.
void MeshHostWrapper::lightHslSet(int dstAddr, int appKeyIndex, int lightness, int hue, int saturation) {
    if (!host_) return;
    emitAuditRecord(
        kCommand, QStringLiteral("light_hsl_set"),
        target(dstAddr, appKeyIndex, {{"lightness", lightness}, {"hue", hue}, {"saturation", saturation}}));
    host_->lightHslSet(low16(dstAddr), low16(appKeyIndex), low16(lightness), low16(hue), low16(saturation));
}

// ---- Light LC properties ----

void MeshHostWrapper::traceLcTimingRequest(const char* op, int dstAddr, int appKeyIndex, int propertyId,
                                           const std::vector<uint8_t>& value) {
    // Narrowed before the test, so the trace is decided by the id that will be sent and not by the
    // wider int.
    const uint16_t property = low16(propertyId);
    // Other properties pass without a trace; this affects the debug output alone, and the request
    // goes out either way.
    if (!wrapperlines::isLcTimingProperty(property)) return;
    // The bytes shown are the parameters built from the property and the value together, not the
    // bare value. All texts go into one arg call, so a percent sign inside one of them is not
    // taken for a placeholder.
    qDebug().noquote() << QStringLiteral("[LC_TIMING_TX] op=%1 dst=%2 appKey=%3 prop=%4 (%5) bytes=[%6]")
                              .arg(QLatin1String(op), addressText(dstAddr), addressText(appKeyIndex),
                                   addressText(propertyId), lcTimingPropertyName(property),
                                   bytesToHex(wrapperlines::lcPropertyParameters(property, value), ' '));
}

void MeshHostWrapper::lightLcPropertyGet(int dstAddr, int appKeyIndex, int propertyId) {
    if (!host_) return;
    // A read has no value, so an empty one is passed and the trace shows the parameters built
    // without it.
    traceLcTimingRequest("GET", dstAddr, appKeyIndex, propertyId, {});
    emitAuditRecord(kCommand, QStringLiteral("light_lc_property_get"),
                    target(dstAddr, appKeyIndex, {{"property_id", addressText(propertyId)}}));
    host_->lightLcPropertyGet(low16(dstAddr), low16(appKeyIndex), low16(propertyId));
}

void MeshHostWrapper::lightLcPropertySet(int dstAddr, int appKeyIndex, int propertyId, QList<quint8> rawValue) {
    if (!host_) return;
    // Converted once, so the trace, the audit record and the host all work from the same bytes.
    const std::vector<uint8_t> value = toBytes(rawValue);
    traceLcTimingRequest("SET", dstAddr, appKeyIndex, propertyId, value);
    // The whole value is recorded as space-separated hex, so a change of a property can be
    // followed from the audit alone.
    emitAuditRecord(kCommand, QStringLiteral("light_lc_property_set"),
                    target(dstAddr, appKeyIndex,
                           {{"property_id", addressText(propertyId)}, {"value", bytesToHex(value, ' ')}}));
    host_->lightLcPropertySet(low16(dstAddr), low16(appKeyIndex), low16(propertyId), value);
}

// Takes no address or key index, so a caller cannot narrow the cancellation to one device from
// here.
void MeshHostWrapper::cancelLiveControlRequests() {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("cancel_live_control_requests"));
    host_->cancelLiveControlRequests();
}

// ---- vendor model ----
//
// A refused request is audited with the arguments as received (numbers, and the
// MAC text unparsed), so the record shows what the caller asked for.

void MeshHostWrapper::vendorRequestStatisticsData(int dstAddr, int appKeyIndex, QString mac, int vendorCompanyId,
                                                  bool useSetDataStartByte) {
    if (!host_) return;
    // Starts as zeros and is filled by parseMac; it is used after the test below has passed, so a
    // half-parsed address does not reach the host.
    std::array<uint8_t, 6> address{};
    // The numbers are tested as ints, before low16 can hide a bad one: 65537 would otherwise
    // arrive as key index 1. The MAC text is parsed only if they pass, and either failure leads to
    // the same rejection.
    if (!wrapperlines::vendorAddressArgumentsValid(dstAddr, appKeyIndex, vendorCompanyId) || !parseMac(mac, address)) {
        // Built by hand because target() would narrow the destination: 65541 has to appear as
        // 65541 here, not as the text for 5.
        emitAuditRecord(QStringLiteral("error"), QStringLiteral("vendor_request_statistics_data_rejected"),
                        {{QStringLiteral("dst"), dstAddr},
                         {QStringLiteral("app_key_index"), appKeyIndex},
                         {QStringLiteral("vendor_company_id"), vendorCompanyId},
                         {QStringLiteral("mac"), mac},
                         {QStringLiteral("use_set_data_start_byte"), useSetDataStartByte}});
        log(QStringLiteral("[VENDOR] statistics request rejected: invalid arguments"));
        return;
    }
    // Written back from the parsed bytes, so the audit record and the log show one form of the
    // address, however the caller typed it.
    const QString macText = macToString(address);
    emitAuditRecord(kCommand, QStringLiteral("vendor_request_statistics_data"),
                    target(dstAddr, appKeyIndex,
                           {{"vendor_company_id", addressText(vendorCompanyId)},
                            {"mac", macText},
                            {"use_set_data_start_byte", useSetDataStartByte}}));
    host_->vendorRequestStatisticsData(low16(dstAddr), low16(appKeyIndex), address, low16(vendorCompanyId),
                                       useSetDataStartByte);
    // Logged after the hand-over, so the line says that the request was passed on, not that the
    // device has answered.
    log(QStringLiteral("[VENDOR] request statistics dst=%1 appKey=%2 company=%3 mac=%4 start=%5")
            .arg(addressText(dstAddr), addressText(appKeyIndex), addressText(vendorCompanyId), macText,
                 startByteText(useSetDataStartByte)));
}

// The flag has the opposite sense to the one for requesting statistics: true picks the "get" start
// byte here, while true picks "set" there. Passing one method's flag to the other swaps the start
// byte.
void MeshHostWrapper::vendorClearStatisticsData(int dstAddr, int appKeyIndex, QString mac, int vendorCompanyId,
                                                bool useGetDataStartByte) {
    if (!host_) return;
    std::array<uint8_t, 6> address{};
    if (!wrapperlines::vendorAddressArgumentsValid(dstAddr, appKeyIndex, vendorCompanyId) || !parseMac(mac, address)) {
        emitAuditRecord(QStringLiteral("error"), QStringLiteral("vendor_clear_statistics_data_rejected"),
                        {{QStringLiteral("dst"), dstAddr},
                         {QStringLiteral("app_key_index"), appKeyIndex},
                         {QStringLiteral("vendor_company_id"), vendorCompanyId},
                         {QStringLiteral("mac"), mac},
                         {QStringLiteral("use_get_data_start_byte"), useGetDataStartByte}});
        log(QStringLiteral("[VENDOR] clear statistics request rejected: invalid arguments"));
        return;
    }
    const QString macText = macToString(address);
    emitAuditRecord(kCommand, QStringLiteral("vendor_clear_statistics_data"),
                    target(dstAddr, appKeyIndex,
                           {{"vendor_company_id", addressText(vendorCompanyId)},
                            {"mac", macText},
                            {"use_get_data_start_byte", useGetDataStartByte}}));
    host_->vendorClearStatisticsData(low16(dstAddr), low16(appKeyIndex), address, low16(vendorCompanyId),
                                     useGetDataStartByte);
    // Negated because startByteText takes true for "set": a flag of false is logged as "set", a
    // flag of true as "get".
    log(QStringLiteral("[VENDOR] clear statistics dst=%1 appKey=%2 company=%3 mac=%4 start=%5")
            .arg(addressText(dstAddr), addressText(appKeyIndex), addressText(vendorCompanyId), macText,
                 startByteText(!useGetDataStartByte)));
}

void MeshHostWrapper::vendorClearAllStatisticsData(int dstAddr, int appKeyIndex, int vendorCompanyId,
                                                   bool useGetDataStartByte) {
    if (!host_) return;
    // There is no MAC to parse, as the request is not tied to one address, so the numbers alone
    // decide whether it is refused.
    if (!wrapperlines::vendorAddressArgumentsValid(dstAddr, appKeyIndex, vendorCompanyId)) {
        emitAuditRecord(QStringLiteral("error"), QStringLiteral("vendor_clear_all_statistics_data_rejected"),
                        {{QStringLiteral("dst"), dstAddr},
                         {QStringLiteral("app_key_index"), appKeyIndex},
                         {QStringLiteral("vendor_company_id"), vendorCompanyId},
                         {QStringLiteral("use_get_data_start_byte"), useGetDataStartByte}});
        log(QStringLiteral("[VENDOR] clear-all statistics request rejected: invalid arguments"));
        return;
    }
    emitAuditRecord(kCommand, QStringLiteral("vendor_clear_all_statistics_data"),
                    target(dstAddr, appKeyIndex,
                           {{"vendor_company_id", addressText(vendorCompanyId)},
                            {"use_get_data_start_byte", useGetDataStartByte}}));
    // The flag goes to the host as received; the negation is for the log text below and must not
    // be carried over to this call.
    host_->vendorClearAllStatisticsData(low16(dstAddr), low16(appKeyIndex), low16(vendorCompanyId),
                                        useGetDataStartByte);
    log(QStringLiteral("[VENDOR] clear all statistics dst=%1 appKey=%2 company=%3 start=%4")
            .arg(addressText(dstAddr), addressText(appKeyIndex), addressText(vendorCompanyId),
                 startByteText(!useGetDataStartByte)));
}

// Leaves a log line besides the audit record, which cancelLiveControlRequests does not.
void MeshHostWrapper::cancelVendorRequests() {
    if (!host_) return;
    emitAuditRecord(kCommand, QStringLiteral("cancel_vendor_requests"));
    host_->cancelVendorRequests();
    log(QStringLiteral("[VENDOR] cancel pending statistics requests"));
}

void MeshHostWrapper::vendorEnterFirmwareUpdateMode(int dstAddr, int appKeyIndex, int vendorCompanyId, int eraseBlocks,
                                                    int startBlock) {
    if (!host_) return;
    // Both numbers travel as single bytes, so 0 to 255 is accepted with both ends included.
    // Without this test the casts below would turn 256 into 0 and name a different block.
    const bool blocksValid = eraseBlocks >= 0 && eraseBlocks <= 255 && startBlock >= 0 && startBlock <= 255;
    if (!wrapperlines::vendorAddressArgumentsValid(dstAddr, appKeyIndex, vendorCompanyId) || !blocksValid) {
        emitAuditRecord(QStringLiteral("error"), QStringLiteral("vendor_enter_firmware_update_mode_rejected"),
                        {{QStringLiteral("dst"), dstAddr},
                         {QStringLiteral("app_key_index"), appKeyIndex},
                         {QStringLiteral("vendor_company_id"), vendorCompanyId},
                         {QStringLiteral("erase_blocks"), eraseBlocks},
                         {QStringLiteral("start_block"), startBlock}});
        log(QStringLiteral("[VENDOR] OTA bootloader request rejected: invalid arguments"));
        return;
    }
    emitAuditRecord(kCommand, QStringLiteral("vendor_enter_firmware_update_mode"),
                    target(dstAddr, appKeyIndex,
                           {{"vendor_company_id", addressText(vendorCompanyId)},
                            {"erase_blocks", eraseBlocks},
                            {"start_block", startBlock}}));
    // The casts lose nothing, because the range test above has already refused whatever does not
    // fit in a byte.
    host_->vendorEnterFirmwareUpdateMode(low16(dstAddr), low16(appKeyIndex), low16(vendorCompanyId),
                                         static_cast<uint8_t>(eraseBlocks), static_cast<uint8_t>(startBlock));
    // Built from the same narrowed values the host was given, so the log line and the request
    // cannot differ.
    log(wrapperlines::firmwareUpdateRequestLine(low16(dstAddr), low16(appKeyIndex), low16(vendorCompanyId),
                                                static_cast<uint8_t>(eraseBlocks), static_cast<uint8_t>(startBlock)));
}
