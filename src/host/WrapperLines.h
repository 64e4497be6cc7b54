#pragma once
// The texts that the mesh host wrapper builds from stack results and from the
// requests it sends: activity-log lines, debug traces and the parsed forms of
// the texts the user interface hands in. Pure functions; any thread.
//
// Addresses and indexes read "0X" and four upper-case digits (formatHex16Text)
// except where a line says otherwise.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "access/CfgController.h"
#include "access/GenericController.h"
#include "access/LightingController.h"
#include "access/SensorController.h"
#include "access/VendorController.h"
#include "bearers/BearerRecords.h"
#include "bearers/GattMeshProxyIo.h"
#include "host/UiRecords.h"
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
QString genericEventLine(const GenericUiEvent& event);
QString sensorEventLine(const SensorUiEvent& event);
QString lightingEventLine(const LightingUiEvent& event);

// "[VENDOR] statistics ..." and "[VENDOR] clear statistics ..." of a result
// and its JSON form (which supplies the status text and the MAC text).
QString vendorStatisticsLine(const VendorController::StatisticsDataResult& result, const QJsonObject& json);
QString vendorClearStatisticsLine(const VendorController::ClearStatisticsDataResult& result, const QJsonObject& json);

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

// The live proxy advertisers of a scan, without the excluded proxies, each
// named after the node whose MAC it has: strongest first, then those with a
// node, then by address text. The map holds them by address in scan order (a
// later one of the same address wins).
struct GattProxyDevices {
    QList<UiGattProxyDevice> list;
    QHash<quint64, UiGattProxyDevice> byAddress;
};
GattProxyDevices gattProxyDeviceList(const std::vector<GattProxyDeviceInfo>& scanned,
                                     const QList<UiNodeDetails>& nodes);
// "[GATT] scan candidate #<n> mac=... rssi=... name=\"...\" node=0X...."
QString gattProxyCandidateLine(int position, const UiGattProxyDevice& device);

// The device the user picked in the unprovisioned list, from its texts; no
// value when the UUID or the MAC text cannot be read. The MAC text is written
// most significant byte first, the record holds it the other way round.
std::optional<FoundDevice> foundDeviceFromTexts(const QString& uuid, const QString& mac, const QString& name, int rssi,
                                                qlonglong rxTime, int index);

}  // namespace wrapperlines
