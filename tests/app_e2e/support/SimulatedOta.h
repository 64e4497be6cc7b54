#pragma once
// The firmware-update side of the simulated site: a second simulated dongle
// on its own pseudo-terminal, in HCI pass-through with its simulated
// controller, and the devices that wait there for an update. Kept apart from
// InstallerRun.h: the simulated controller's header must come before Qt's.
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace apptest {

class SimulatedOta {
public:
    SimulatedOta();
    ~SimulatedOta();
    QString portPath() const;
    // A device in firmware-update mode at this Bluetooth address joins the air.
    void addUpdateReadyDevice(const std::array<uint8_t, 6>& address);
    // What the device last added received, and whether it rebooted into the image.
    std::vector<uint8_t> receivedImage() const;
    bool rebooted() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace apptest
