/*
 * Builds scanned-device rows, with device() deriving UUID and MAC from one index so that a test
 * can name a device by number.
 */
#include "support/CommissioningFixtures.h"


namespace commtest {

QVariantMap scanned(int index, const QString& uuid, const QString& mac, bool inDb, int rssi, const QString& name)
{
    return {{"index", index}, {"uuid", uuid}, {"mac", mac}, {"inDb", inDb},
            {"rssi", rssi},   {"rxTime", 1000 + index}, {"name", name}};
}

UiBusEvent upsert(const QVariantMap& device) { return UiBusEvent{UiBusEvent::UnprovUpsert, device, {}}; }

// Upper-case hexadecimal, padded with zeros: index 26 gives thirty zeros and 1A, and the MAC below
// ends in :1A.
QString uuidFor(int index) { return QStringLiteral("%1").arg(index, 32, 16, QLatin1Char('0')).toUpper(); }
QString macFor(int index) { return QStringLiteral("AA:BB:CC:00:00:%1").arg(index, 2, 16, QLatin1Char('0')).toUpper(); }

QVariantMap device(int index, bool inDb) { return scanned(index, uuidFor(index), macFor(index), inDb); }

}  // namespace commtest
