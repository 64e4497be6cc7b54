#pragma once
// The add-device panel in an add run, with the wrapper's reports played by
// the test: provisioning results, the first recovery record, configuration,
// generic and sensor events, node snapshots, all on the test's clock.
#include <QComboBox>
#include <QPushButton>
#include <QTableView>

#include <memory>

#include "support/PanelRig.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"

namespace commtest {

struct WorkflowRig {
    WorkflowRig();
    // Devices 1..n scanned and checked, Lighting chosen, Add Selected clicked.
    void startRun(int devices);
    // Device `idx` provisioned as `unicast`, its first record reported written.
    void provisioned(int idx, int unicast);
    // Composition and AppKey Add of `unicast` answered; false: the key is refused.
    void preconfigure(int unicast, bool keyOk = true);
    void snapshot(const QList<UiNodeDetails>& nodes) { commissioningtest::setSnapshot(*rig.w().uiStore(), nodes); }
    void cfg(quint8 op, quint8 phase, quint16 unicast, quint16 element = 0, quint32 model = 0, quint8 status = 0);
    void generic(quint8 phase, quint16 dst, int status = 0);
    void sensor(quint8 op, quint8 phase, quint16 dst, std::vector<uint16_t> descriptors = {}, quint16 property = 0);
    WorkflowCell cell(int idx, int column) const { return panel->model()->workflowCell(idx, column); }
    QTableView* table() const { return panel->findChild<QTableView*>(QStringLiteral("tableScanResults")); }
    // The widget in a row's cell (a Retry widget), or null.
    QWidget* cellWidget(int idx, int column) const;
    QString status() const;
    // The audit records of one action, in order: the wrapper's direct requests.
    QList<QJsonObject> audits(const QString& action) const;

    PanelRig rig;
    AreaKeys keys{true, 0, 0};
    std::unique_ptr<ScanPanel> panel;
};

}  // namespace commtest
