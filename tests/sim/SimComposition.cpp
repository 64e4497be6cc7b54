#include "sim/SimComposition.h"

namespace sim {

Bytes SimComposition::page0() const
{
    Bytes out{0x00};
    putLe16(out, cid);
    putLe16(out, pid);
    putLe16(out, vid);
    putLe16(out, crpl);
    putLe16(out, features);
    for (const SimElementDesc& e : elements) {
        std::vector<uint32_t> sig, vendor;
        for (uint32_t m : e.models)
            (isVendorModel(m) ? vendor : sig).push_back(m);
        putLe16(out, e.location);
        out.push_back(uint8_t(sig.size()));
        out.push_back(uint8_t(vendor.size()));
        for (uint32_t m : sig)
            putLe16(out, uint16_t(m));
        for (uint32_t m : vendor) {
            putLe16(out, uint16_t(m >> 16));
            putLe16(out, uint16_t(m));
        }
    }
    return out;
}

static SimElementDesc lightElement(uint16_t location)
{
    return SimElementDesc{location,
                          {model::GenericOnOffServer, model::GenericPowerOnOffServer, model::GenericPowerOnOffSetupServer,
                           model::LightLightnessServer, model::LightLightnessSetupServer}};
}

static void makePrimary(SimElementDesc& e)
{
    e.models.insert(e.models.begin(), {model::ConfigServer, model::HealthServer});
    e.models.push_back(model::VendorServer);
}

SimComposition SimComposition::light(int elements)
{
    SimComposition c;
    c.pid = 0x0100;
    c.features = feature::Relay | feature::Proxy;
    for (int i = 0; i < (elements < 1 ? 1 : elements); ++i)
        c.elements.push_back(lightElement(uint16_t(0x0100 + i)));
    makePrimary(c.elements[0]);
    return c;
}

SimComposition SimComposition::ctlLight(int elements)
{
    SimComposition c = light(elements < 2 ? 2 : elements);
    c.pid = 0x0200;
    c.elements[0].models.insert(c.elements[0].models.end() - 1, {model::LightCtlServer, model::LightCtlSetupServer});
    c.elements[1].models = {model::LightCtlTemperatureServer};
    return c;
}

SimComposition SimComposition::hslLight()
{
    SimComposition c = light(3);
    c.pid = 0x0300;
    c.elements[0].models.insert(c.elements[0].models.end() - 1, {model::LightHslServer, model::LightHslSetupServer});
    c.elements[1].models = {model::LightHslHueServer};
    c.elements[2].models = {model::LightHslSaturationServer};
    return c;
}

SimComposition SimComposition::lcLight()
{
    SimComposition c = light(2);
    c.pid = 0x0400;
    c.elements[1].models = {model::LightLcServer, model::LightLcSetupServer, model::GenericOnOffServer};
    return c;
}

SimComposition SimComposition::switchNode(int buttons)
{
    SimComposition c;
    c.pid = 0x0500;
    for (int i = 0; i < (buttons < 1 ? 1 : buttons); ++i)
        c.elements.push_back(SimElementDesc{uint16_t(0x0100 + i), {model::GenericOnOffClient}});
    makePrimary(c.elements[0]);
    return c;
}

SimComposition SimComposition::sensor()
{
    SimComposition c;
    c.pid = 0x0600;
    c.elements.push_back(SimElementDesc{0x0100, {model::SensorServer, model::SensorSetupServer}});
    makePrimary(c.elements[0]);
    return c;
}

} // namespace sim
