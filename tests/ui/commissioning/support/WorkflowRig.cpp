/*
 * Plays a commissioning run against the panel, with the test in the place of the mesh. startRun()
 * presses the real button, provisioned() and preconfigure() then deliver the answers of the first
 * steps in that order, and cfg(), generic() and sensor() raise single reports on the wrapper.
 * Delayed steps wait until the rig's clock is advanced, so each answer arrives at a fixed point of
 * the run. cellWidget(), status() and audits() read the outcome.
 */
#include "support/WorkflowRig.h"

#include <QLabel>

namespace commtest {

WorkflowRig::WorkflowRig()
    : panel(std::make_unique<ScanPanel>(rig.harness.wrapper.get(), &rig.com, &rig.prov, &rig.recovery, nullptr)) {
    panel->resize(1180, 420);
}

void WorkflowRig::startRun(int devices) {
    for (int i = 1; i <= devices; ++i) rig.scan(device(i));
    // The rows must exist before they can be checked, and the application is chosen before the
    // click that starts the run.
    panel->model()->setAllChecked(true);
    panel->findChild<QComboBox*>(QStringLiteral("comboApplication"))->setCurrentIndex(1);
    panel->findChild<QPushButton*>(QStringLiteral("btnProvisionSelected"))->click();
}

void WorkflowRig::provisioned(int idx, int unicast) {
    rig.result(QStringLiteral("ProvDone OK"), idx, unicast);
    emit rig.w().provisionRecoveryWriteFinished(unicast, 0, true, false);
}

void WorkflowRig::preconfigure(int unicast, bool keyOk) {
    // Lets the delayed request fall due before its answer arrives; the 2000 ms below do the same
    // for the key.
    rig.delays.advance(300);
    cfg(CfgOp::CompositionGet, CfgPhase::Done, quint16(unicast));
    rig.delays.advance(2000);
    cfg(CfgOp::AppKeyAdd, keyOk ? CfgPhase::Done : CfgPhase::Fail, quint16(unicast), 0, 0, keyOk ? 0 : 0x04);
}

void WorkflowRig::cfg(quint8 op, quint8 phase, quint16 unicast, quint16 element, quint32 model, quint8 status) {
    commissioningtest::emitCfgReport(rig.w(), {op, phase, unicast, element, model, 0, status, 0});
}

void WorkflowRig::generic(quint8 phase, quint16 dst, int status) {
    GenericUiEvent ev;
    ev.op = GenericUiEvent::OnPowerUpSet;
    ev.phase = phase;
    ev.dst = dst;
    ev.status = status;
    emit rig.w().genericUiEventReceived(ev);
}

void WorkflowRig::sensor(quint8 op, quint8 phase, quint16 dst, std::vector<uint16_t> descriptors, quint16 property) {
    SensorUiEvent ev;
    ev.op = op;
    ev.phase = phase;
    ev.dst = dst;
    ev.descriptors = std::move(descriptors);
    ev.propertyId = property;
    emit rig.w().sensorUiEventReceived(ev);
}

QWidget* WorkflowRig::cellWidget(int idx, int column) const {
    UnprovDevicesModel* model = panel->model();
    // Row and scan index need not agree, so the row is found by column 1. Null means either no
    // such row or a cell without a widget.
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 1).data().toInt() == idx) return table()->indexWidget(model->index(row, column));
    return nullptr;
}

QString WorkflowRig::status() const { return panel->findChild<QLabel*>(QStringLiteral("labelStatus"))->text(); }

QList<QJsonObject> WorkflowRig::audits(const QString& action) const {
    QList<QJsonObject> out;
    for (const QJsonObject& record : rig.harness.audits)
        if (record.value(QStringLiteral("action")).toString() == action)
            out << record.value(QStringLiteral("details")).toObject();
    return out;
}

}  // namespace commtest
