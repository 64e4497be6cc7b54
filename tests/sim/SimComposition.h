#pragma once
// What a simulated node is made of: its elements and their models, chosen by the test.
#include <cstdint>
#include <vector>

#include "sim/SimBytes.h"

namespace sim {

namespace model {
constexpr uint32_t ConfigServer = 0x0000;
constexpr uint32_t HealthServer = 0x0002;
constexpr uint32_t GenericOnOffServer = 0x1000;
constexpr uint32_t GenericOnOffClient = 0x1001;
constexpr uint32_t GenericPowerOnOffServer = 0x1006;
constexpr uint32_t GenericPowerOnOffSetupServer = 0x1007;
constexpr uint32_t SensorServer = 0x1100;
constexpr uint32_t SensorSetupServer = 0x1101;
constexpr uint32_t LightLightnessServer = 0x1300;
constexpr uint32_t LightLightnessSetupServer = 0x1301;
constexpr uint32_t LightCtlServer = 0x1303;
constexpr uint32_t LightCtlSetupServer = 0x1304;
constexpr uint32_t LightCtlTemperatureServer = 0x1306;
constexpr uint32_t LightHslServer = 0x1307;
constexpr uint32_t LightHslSetupServer = 0x1308;
constexpr uint32_t LightHslHueServer = 0x130A;
constexpr uint32_t LightHslSaturationServer = 0x130B;
constexpr uint32_t LightLcServer = 0x130F;
constexpr uint32_t LightLcSetupServer = 0x1310;
// The vendor model of the devices: company 0x0166, model number 0x0001.
constexpr uint16_t VendorCompany = 0x0166;
constexpr uint32_t VendorServer = uint32_t(VendorCompany) << 16 | 0x0001;
} // namespace model

namespace feature {
constexpr uint16_t Relay = 0x0001;
constexpr uint16_t Proxy = 0x0002;
constexpr uint16_t Friend = 0x0004;
constexpr uint16_t LowPower = 0x0008;
} // namespace feature

struct SimElementDesc {
    uint16_t location = 0;
    // SIG model ids (at most 0xFFFF) and vendor model ids (company << 16 | model number).
    std::vector<uint32_t> models;
};

struct SimComposition {
    uint16_t cid = model::VendorCompany;
    uint16_t pid = 0;
    uint16_t vid = 1;
    uint16_t crpl = 32;
    uint16_t features = 0;
    std::vector<SimElementDesc> elements;

    // Composition Data page 0 as a node sends it (page octet first).
    Bytes page0() const;

    // A light of 1 to 4 elements: OnOff, Power OnOff (with Setup) and Lightness (with Setup) on each,
    // the Configuration Server and the vendor model on the primary element.
    static SimComposition light(int elements = 1);
    // A CTL light: primary element as light(1) plus CTL (with Setup); the CTL Temperature Server on
    // the next element. elements >= 2; further elements are plain OnOff + Lightness elements.
    static SimComposition ctlLight(int elements = 2);
    // An HSL light: HSL (with Setup) on the primary element, Hue and Saturation on two more.
    static SimComposition hslLight();
    // A light with a Light LC Server (with Setup) on its second element.
    static SimComposition lcLight();
    // A wall switch: one Generic OnOff Client per button.
    static SimComposition switchNode(int buttons = 2);
    // A sensor: Sensor Server and Sensor Setup Server on the primary element.
    static SimComposition sensor();
};

inline bool isVendorModel(uint32_t id) { return id > 0xFFFF; }

} // namespace sim
