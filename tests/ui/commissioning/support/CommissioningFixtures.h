#pragma once
// Shared pieces of the commissioning tests: scanned-device rows and a clock
// for the controllers' delayed steps.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

#include "host/UiBusEvent.h"
#include "host/UiRecords.h"

namespace commtest {

// A scanned device as the store receives it.
QVariantMap scanned(int index, const QString& uuid, const QString& mac, bool inDb = false, int rssi = -60,
                    const QString& name = {});
UiBusEvent upsert(const QVariantMap& device);
// A device with a 32-digit UUID made from `index` and a MAC of the same.
QVariantMap device(int index, bool inDb = false);
QString uuidFor(int index);
QString macFor(int index);

// Takes the controllers' delayed steps; runs them when the test says so.
class ManualDelays {
public:
    ManualDelays();
    ~ManualDelays();
    // Runs every step due within `ms` from now, in order; steps they schedule count too.
    void advance(int ms);
    int pending() const { return int(steps_.size()); }
    int lastDelayMs() const { return lastDelay_; }

private:
    struct Step {
        qint64 due;
        std::function<void()> run;
    };
    std::vector<Step> steps_;
    qint64 now_ = 0;
    int lastDelay_ = -1;
};

}  // namespace commtest
