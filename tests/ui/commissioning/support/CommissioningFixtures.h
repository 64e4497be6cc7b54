#pragma once
// Shared pieces of the commissioning tests: scanned-device rows and a clock
// for the controllers' delayed steps.
#include <QString>
#include <QVariantMap>

#include "host/UiBusEvent.h"
#include "host/UiRecords.h"
#include "support/ManualDelays.h"

namespace commtest {

// A scanned device as the store receives it.
QVariantMap scanned(int index, const QString& uuid, const QString& mac, bool inDb = false, int rssi = -60,
                    const QString& name = {});
UiBusEvent upsert(const QVariantMap& device);
// A device with a 32-digit UUID made from `index` and a MAC of the same.
QVariantMap device(int index, bool inDb = false);
QString uuidFor(int index);
QString macFor(int index);

// The controllers' delays on a clock the test moves.
using ManualDelays = commissioningtest::ManualDelays;

}  // namespace commtest
