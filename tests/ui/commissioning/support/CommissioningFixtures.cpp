#include "support/CommissioningFixtures.h"

#include <algorithm>

#include "ui/commissioning/DelayedCall.h"

namespace commtest {

QVariantMap scanned(int index, const QString& uuid, const QString& mac, bool inDb, int rssi, const QString& name)
{
    return {{"index", index}, {"uuid", uuid}, {"mac", mac}, {"inDb", inDb},
            {"rssi", rssi},   {"rxTime", 1000 + index}, {"name", name}};
}

UiBusEvent upsert(const QVariantMap& device) { return UiBusEvent{UiBusEvent::UnprovUpsert, device, {}}; }

QString uuidFor(int index) { return QStringLiteral("%1").arg(index, 32, 16, QLatin1Char('0')).toUpper(); }
QString macFor(int index) { return QStringLiteral("AA:BB:CC:00:00:%1").arg(index, 2, 16, QLatin1Char('0')).toUpper(); }

QVariantMap device(int index, bool inDb) { return scanned(index, uuidFor(index), macFor(index), inDb); }

ManualDelays::ManualDelays()
{
    commissioning::setDelayedCallSchedulerForTesting([this](int ms, QObject*, std::function<void()> step) {
        lastDelay_ = ms;
        steps_.push_back(Step{now_ + ms, std::move(step)});
    });
}

ManualDelays::~ManualDelays() { commissioning::setDelayedCallSchedulerForTesting({}); }

void ManualDelays::advance(int ms)
{
    const qint64 until = now_ + ms;
    for (;;) {
        auto next = std::min_element(steps_.begin(), steps_.end(),
                                     [](const Step& a, const Step& b) { return a.due < b.due; });
        if (next == steps_.end() || next->due > until) break;
        now_ = next->due;
        auto run = std::move(next->run);
        steps_.erase(next);
        run();
    }
    now_ = until;
}

}  // namespace commtest
