// The Electrical block of the command dialog follows the target's Sensor Servers.
#include <QLabel>
#include <QTimer>

#include <memory>

#include "ui/control/CommandDialog.h"
#include "ui/control/ControlWiring.h"
#include "ui/control/ElectricalTelemetry.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UISensorController.h"

namespace controlwiring {

namespace {

constexpr int kElectricalPollMs = 5000;

void refreshElectricalLabels(CommandDialog* d, const ElectricalTelemetry& e) {
    d->currentValueLabel->setText(e.currentText());
    d->voltageValueLabel->setText(e.voltageText());
    d->powerValueLabel->setText(e.powerText());
}

void showElectricalUpdateTime(CommandDialog* d, qint64 ms) {
    const QString text = electricalUpdateTimeText(ms);
    if (!d->electricalUpdatedLabel || text.isEmpty()) return;
    d->electricalUpdatedLabel->setText(QStringLiteral("at %1").arg(text));
    d->electricalUpdatedLabel->show();
}

}  // namespace

void wireElectricalTelemetry(CommandDialog& dialog, const UICommandTarget& t, const Controllers& c) {
    CommandDialog* d = &dialog;
    auto* timer = d->findChild<QTimer*>(QStringLiteral("telemetryTimer"));
    auto e = std::make_shared<ElectricalTelemetry>(t, [timer](int ms) {
        if (timer) timer->start(ms);
    });
    // A light whose Sensor Server does not publish is asked: at the first
    // shot, and a round every few seconds while the dialog is open.
    if (timer && c.sensor) {
        QObject::connect(timer, &QTimer::timeout, d, [e, s = c.sensor] {
            switch (e->nextRequest()) {
            case ElectricalTelemetry::Request::Voltage: s->requestVoltage(e->currentElement, e->currentAppKeyIndex); break;
            case ElectricalTelemetry::Request::Current: s->requestCurrent(e->currentElement, e->currentAppKeyIndex); break;
            case ElectricalTelemetry::Request::None: break;
            }
        });
    }
    const auto refresh = [d, e, timer](bool changed) {
        if (changed) refreshElectricalLabels(d, *e);
        if (timer && e->roundFinished() && !timer->isActive()) timer->start(kElectricalPollMs);
    };
    const auto refreshWithTime = [d, e](bool changed) {
        if (!changed) return;
        refreshElectricalLabels(d, *e);
        showElectricalUpdateTime(d, 0);
    };
    if (UISensorController* s = c.sensor) {
        QObject::connect(s, &UISensorController::descriptorRequestFinished, d,
                         [e](ushort el, bool ok, int status) { e->onDescriptorFinished(el, ok, status); });
        QObject::connect(s, &UISensorController::voltageUpdated, d,
                         [e, refreshWithTime](ushort el, const SensorUiEvent& ev) {
                             refreshWithTime(e->onVoltageUpdated(el, ev));
                         });
        QObject::connect(s, &UISensorController::voltageRequestFinished, d,
                         [e, refresh](ushort el, bool ok, int status) { refresh(e->onVoltageFinished(el, ok, status)); });
        QObject::connect(s, &UISensorController::currentUpdated, d,
                         [e, refreshWithTime](ushort el, const SensorUiEvent& ev) {
                             refreshWithTime(e->onCurrentUpdated(el, ev));
                         });
        QObject::connect(s, &UISensorController::currentRequestFinished, d,
                         [e, refresh](ushort el, bool ok, int status) { refresh(e->onCurrentFinished(el, ok, status)); });
    }
    if (c.sniffer) {
        QObject::connect(c.sniffer, &SniffManager::sensorStatusReceived, d, [d, e](const SniffResp& resp) {
            const std::optional<qint64> at = e->onObservedStatus(resp);
            if (!at) return;
            refreshElectricalLabels(d, *e);
            showElectricalUpdateTime(d, *at);
        });
    }
}

}  // namespace controlwiring
