// First: the simulated controller names a parameter `emit`, a keyword of Qt.
#include "sim/SimOtaDongle.h"

#include "support/SimulatedOta.h"

#include <list>

namespace apptest {

struct SimulatedOta::Parts {
    std::list<sim::SimOtaDevice> devices;  // outlive the dongle, which holds them by address
    sim::SimOtaDongle dongle;
};

SimulatedOta::SimulatedOta() : parts_(std::make_unique<Parts>()) {}
SimulatedOta::~SimulatedOta() = default;

QString SimulatedOta::portPath() const { return QString::fromStdString(parts_->dongle.slavePath()); }

void SimulatedOta::addUpdateReadyDevice(const std::array<uint8_t, 6>& address)
{
    parts_->devices.emplace_back(address);
    parts_->dongle.addDevice(&parts_->devices.back());
}

std::vector<uint8_t> SimulatedOta::receivedImage() const
{
    return parts_->devices.empty() ? std::vector<uint8_t>{} : parts_->devices.back().receivedImage();
}

bool SimulatedOta::rebooted() const { return !parts_->devices.empty() && parts_->devices.back().rebooted(); }

}  // namespace apptest
