#include "ui/ota/OtaFailureSentences.h"

#include <initializer_list>

namespace {

struct Sentence {
    std::initializer_list<const char*> texts;
    const char* sentence;
};

const Sentence kUpload[] = {
    {{"timeout"},
     "Upload timed out while waiting for the device to respond. Keep the device powered and try again closer to "
     "the dongle."},
    {{"set data length failed"}, "Upload could not start because the BLE link could not be configured for OTA transfer."},
    {{"enable indication failed"}, "Upload could not start because the device did not enable OTA indications."},
    {{"start upload failed"}, "Upload could not start because the device rejected the OTA start command."},
    {{"data write failed"},
     "Upload started, but the device stopped accepting firmware data before the transfer completed."},
    {{"finish upload failed"}, "Firmware data was sent, but the device rejected the OTA finish command."},
    {{"confirm indication failed"},
     "Firmware transfer finished, but the final reboot confirmation was not acknowledged by the device."},
};

const Sentence kConnection[] = {
    {{"timeout"},
     "The OTA process timed out while waiting for the device. Make sure the device stays powered and in OTA mode, "
     "then try again."},
    {{"gapdisconnected"}, "The device disconnected before the upload completed. Move closer to the dongle and try again."},
    {{"connected failed", "connect failed"},
     "Could not connect to the device in OTA mode. Make sure it is still advertising for DFU and try again."},
    {{"connect report parse failed"},
     "The device connected, but the OTA session could not read the connection details needed to continue."},
    {{"no services found", "service discovery start failed", "service parse failed", "service discovery error",
      "char discovery start failed", "char parse failed", "char discovery error", "descriptors discovery start failed",
      "descript parse failed", "descript discovery error", "ota service not found"},
     "The device connected, but its OTA GATT service could not be discovered. Verify that the device is in the "
     "correct OTA bootloader mode."},
    {{"reset failed", "gatt init failed", "gap init failed", "set tx power failed"},
     "The OTA dongle could not be initialized correctly. Reconnect the dongle and try again."},
    {{"disconnect failed"}, "The OTA session failed and the device did not disconnect cleanly afterward."},
    {{"not any firmware found"}, "The firmware image is empty. Choose another firmware file and try again."},
    {{"upload could not start"},
     "The device is connected, but the upload could not start. Close the dialog, then try again."},
};

template <std::size_t N>
const char* lookUp(const Sentence (&table)[N], const QString& key)
{
    for (const Sentence& s : table)
        for (const char* text : s.texts)
            if (key == QLatin1String(text)) return s.sentence;
    return nullptr;
}

}  // namespace

QString otaUploadFailureSentence(const QString& reason)
{
    const QString trimmed = reason.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("Upload failed for an unknown reason.");
    if (const char* s = lookUp(kUpload, trimmed.toLower())) return QString::fromLatin1(s);
    return QStringLiteral("Upload failed: %1").arg(trimmed);
}

QString otaConnectionFailureSentence(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("The OTA session failed for an unknown reason.");
    if (const char* s = lookUp(kConnection, trimmed.toLower())) return QString::fromLatin1(s);
    return QStringLiteral("The OTA session failed: %1").arg(trimmed);
}
