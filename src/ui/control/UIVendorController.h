#pragma once
// Sends the vendor message that puts a node into firmware-update (bootloader)
// mode.
#include <QObject>

class ComPortController;
class MeshHostWrapper;

class UIVendorController : public QObject {
    Q_OBJECT
public:
    // The company identifier of the vendor model in the devices' firmware.
    static constexpr int defaultVendorCompanyId = 0x0166;

    UIVendorController(MeshHostWrapper* wrapper, ComPortController* connection, QObject* parent = nullptr);

    bool canQuery() const;

public slots:
    // Each returns true when the request was handed to the wrapper; the shorter
    // forms erase 64 blocks from block 7.
    bool enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex, int vendorCompanyId, int eraseBlocks,
                                 int startBlock);
    bool enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex, int vendorCompanyId, int eraseBlocks);
    bool enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex, int vendorCompanyId);
    bool enterFirmwareUpdateMode(ushort dstAddr, int appKeyIndex);

private:
    MeshHostWrapper* wrapper_;
    ComPortController* connection_;
};
