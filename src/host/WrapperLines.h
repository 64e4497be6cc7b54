#pragma once
// The texts that the mesh host wrapper builds from stack results and from the
// requests it sends: activity-log lines, debug traces and the parsed forms of
// the texts the user interface hands in. Pure functions; any thread.
//
// Addresses and indexes read "0X" and four upper-case digits (formatHex16Text)
// except where a line says otherwise.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "access/CfgController.h"
#include "access/LightingController.h"
#include "access/SensorController.h"
#include "bearers/BearerRecords.h"
#include "storage/NetworkModelRecords.h"

namespace wrapperlines {

// "START", "DONE", "FAIL", or "?" for the three-phase model events.
QString modelPhaseName(uint8_t phase);
// "START", "PROG", "DONE", "FAIL", or "?" for configuration events.
QString cfgPhaseName(uint8_t phase);

// "ProvDone" with " WAIT", " OK", " TIMEOUT", " ERROR" for the flags set, in that order.
QString provDoneText(uint8_t flags);
// The MAC of a found device (held least significant byte first) as AA:BB:CC:DD:EE:FF.
QString foundDeviceMacText(const std::array<uint8_t, 6>& mac);

// "[CFG] <phase> op=<op> uni=0x<4 upper digits> st=0x<2 lower digits> <detail>".
QString cfgEventLine(const CfgUiEvent& event, const QString& detail);
QString batchTtlFinishedLine(int total, int successful, int failed);
QString sensorEventLine(const SensorUiEvent& event);
QString lightingEventLine(const LightingUiEvent& event);

// Vendor requests: the argument ranges the slots accept before anything is sent.
bool vendorAddressArgumentsValid(int dstAddr, int appKeyIndex, int vendorCompanyId);
QString firmwareUpdateRequestLine(uint16_t dst, uint16_t appKeyIndex, uint16_t companyId, uint8_t eraseBlocks,
                                  uint8_t startBlock);
// Light LC timing properties (0x0036..0x003C without 0x0039) are traced on the debug output.
bool isLcTimingProperty(uint16_t propertyId);
// The parameters of a Light LC Property Get or Set as they go on air: the
// property id low byte first, then the value.
std::vector<uint8_t> lcPropertyParameters(uint16_t propertyId, const std::vector<uint8_t>& value);

// The next free group address after the highest one in 0xC000..0xFEFF, as
// four upper-case digits without prefix; "C000" when none is in use, empty
// when 0xFEFF is taken. Gaps below the highest are not reused.
QString nextGroupAddressText(const std::vector<GroupRecord>& groups);

// The device the user picked in the unprovisioned list, from its texts; no
// value when the UUID or the MAC text cannot be read. The MAC text is written
// most significant byte first, the record holds it the other way round.
std::optional<FoundDevice> foundDeviceFromTexts(const QString& uuid, const QString& mac, const QString& name, int rssi,
                                                qlonglong rxTime, int index);

}  // namespace wrapperlines
