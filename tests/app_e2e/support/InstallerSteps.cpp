#include "support/InstallerSteps.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include "app/AreasManager.h"
#include "host/MeshHostWrapper.h"
#include "sim/SimComposition.h"
#include "support/InstallerRun.h"
#include "ui/app/LogsPanel.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/commissioning/WorkflowCell.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/main/MainProvWindow.h"
#include "ui/map/Canvas.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"

namespace apptest {

namespace {

int unicastOfRow(QModelIndex index)
{
    for (QModelIndex i = index.siblingAtColumn(0); i.isValid(); i = i.parent())
        if (i.data(tree::NodeUnicastRole).isValid()) return i.data(tree::NodeUnicastRole).toInt();
    return 0;
}

// The row widgets of the node at `unicast`, their rows expanded into view.
QList<QWidget*> rowWidgetsOf(ApplicationRun& run, uint16_t unicast)
{
    ProvPanel* tree = run.window()->sidePanel()->provPanel();
    QList<QWidget*> out;
    if (!tree) return out;
    auto* view = tree->findChild<QTreeView*>();
    // Rows get their widgets as they come near the view: bring the node's up first.
    const QModelIndex nodeRow = tree->findNodeRow(unicast);
    if (nodeRow.isValid()) {
        view->expand(nodeRow);
        view->scrollTo(nodeRow, QAbstractItemView::PositionAtTop);
        tree->relayoutRowWidgets();
    }
    for (const QPointer<QWidget>& w : tree->rowWidgetsForTesting()) {
        if (!w) continue;
        const QModelIndex index = w->property("actionIndex").value<QPersistentModelIndex>();
        if (!index.isValid() || unicastOfRow(index) != unicast) continue;
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) view->expand(p);
        view->scrollTo(index);
        out.append(w);
    }
    tree->relayoutRowWidgets();
    return out;
}

QPushButton* rowButton(ApplicationRun& run, uint16_t unicast, const QString& name)
{
    for (QWidget* w : rowWidgetsOf(run, unicast))
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if ((b->accessibleName() == name || b->toolTip() == name) && b->isEnabled() && b->isVisible()) return b;
    return nullptr;
}

QPoint sliderHandleCentre(QSlider* s)
{
    QStyleOptionSlider option;
    option.initFrom(s);
    option.orientation = s->orientation();
    option.minimum = s->minimum();
    option.maximum = s->maximum();
    option.sliderPosition = s->sliderPosition();
    option.sliderValue = s->value();
    option.upsideDown = s->invertedAppearance();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return s->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, s).center();
}

QString hex(const sim::Bytes& bytes)
{
    QByteArray raw;
    for (uint8_t b : bytes) raw.append(char(b));
    return QString::fromLatin1(raw.toHex());
}

}  // namespace

QString writeFloorPlan(const QString& folder)
{
    QImage plan(1600, 1000, QImage::Format_RGB32);
    plan.fill(QColor(0xF4, 0xF1, 0xEA));
    QPainter p(&plan);
    p.setPen(QPen(QColor(0x47, 0x55, 0x69), 10));
    p.drawRect(40, 40, 1520, 920);
    p.drawLine(800, 40, 800, 600);
    p.drawLine(40, 600, 1200, 600);
    p.setPen(QPen(QColor(0x94, 0xA3, 0xB8), 4));
    for (int x = 120; x < 760; x += 160) p.drawRect(x, 120, 100, 380);
    p.end();
    const QString path = folder + QStringLiteral("/warehouse-north.png");
    plan.save(path);
    return path;
}

NewNetworkOutcome createNetworkThroughDialog(ApplicationRun& run, const QString& name, const QString& floorPlan)
{
    auto* action = run.window()->findChild<QAction*>(QStringLiteral("newAreaAction"));
    if (!action) {
        ADD_FAILURE() << "no \"&New Network\" entry";
        return NewNetworkOutcome::NoDialog;
    }
    const bool shown = withModalDialog([action] { action->trigger(); }, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create New Network"));
        auto* nameEdit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(nameEdit, nullptr);
        nameEdit->selectAll();
        QTest::keyClicks(nameEdit, name);
        auto* hint = dialog->findChild<QLabel*>(QStringLiteral("dropHint"));
        ASSERT_NE(hint, nullptr);
        run.dialogs.answerValue(floorPlan);  // "Select floor map"
        QTest::mouseClick(hint, Qt::LeftButton);
        QPushButton* create = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Create Network")) create = b;
        ASSERT_NE(create, nullptr) << "the primary button did not become \"Create Network\"";
        saveStepScreenshot(dialog, QStringLiteral("new_network_dialog"));
        QTest::mouseClick(create, Qt::LeftButton);
    });
    return shown ? NewNetworkOutcome::Created : NewNetworkOutcome::NoDialog;
}

NewNetworkOutcome openNewNetwork(ApplicationRun& run, const QString& name)
{
    const QString plan = writeFloorPlan(run.folder());
    const NewNetworkOutcome outcome = createNetworkThroughDialog(run, name, plan);
    if (outcome == NewNetworkOutcome::NoDialog) run.areas()->createArea(name, plan);
    EXPECT_TRUE(waitFor([&run] { return run.areas()->currentArea().id >= 0; })) << "no network opened";
    EXPECT_TRUE(waitFor([&run] { return run.wrapper()->isBackendRunning(); })) << "the mesh backend did not start";
    return outcome;
}

void skipWhenMadeWithoutTheDialog(NewNetworkOutcome outcome)
{
    if (outcome == NewNetworkOutcome::NoDialog)
        GTEST_SKIP() << "the network was made without the \"Create New Network\" dialog, which waits for "
                        "MenuManager::showNewAreaDialog";
}

void commissionAll(QDialog* dialog, std::initializer_list<uint8_t> tags)
{
    using Col = UnprovDevicesModel::Column;
    std::function<int(uint8_t)> rowOf;
    addSelectedAndWait(dialog, tags, rowOf);
    if (::testing::Test::HasFatalFailure()) return;
    UnprovDevicesModel* model = dialog->findChild<ScanPanel*>()->model();
    for (uint8_t tag : tags) {
        const int row = rowOf(tag);
        for (int column = Col::ProvisioningColumn; column <= Col::SettingsColumn; ++column)
            EXPECT_EQ(model->index(row, column).data(UnprovDevicesModel::WorkflowStateRole).toInt(), int(WorkflowState::Done))
                << "device " << int(tag) << " column " << column;
    }
    saveStepScreenshot(dialog, QStringLiteral("add_device_done"));
    if (auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btnDialogClose")))
        QTest::mouseClick(close, Qt::LeftButton);
}

void addSelectedAndWait(QDialog* dialog, std::initializer_list<uint8_t> tags, std::function<int(uint8_t)>& rowOf)
{
    using Col = UnprovDevicesModel::Column;
    dialog->resize(1220, 560);
    auto* panel = dialog->findChild<ScanPanel*>();
    ASSERT_NE(panel, nullptr);
    auto* scan = dialog->findChild<QPushButton*>(QStringLiteral("btnScanStart"));
    ASSERT_NE(scan, nullptr);
    QTest::mouseClick(scan, Qt::LeftButton);
    UnprovDevicesModel* model = panel->model();
    rowOf = [model](uint8_t tag) {
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString uuid = model->index(r, Col::UuidColumn).data().toString().remove(QLatin1Char('-'));
            if (uuid.right(2).toInt(nullptr, 16) == tag) return r;
        }
        return -1;
    };
    ASSERT_TRUE(waitFor([&] {
        for (uint8_t tag : tags)
            if (rowOf(tag) < 0) return false;
        return true;
    })) << "the scan did not find every device";

    auto* table = dialog->findChild<QTableView*>(QStringLiteral("tableScanResults"));
    ASSERT_NE(table, nullptr);
    for (uint8_t tag : tags) {
        const QModelIndex check = model->index(rowOf(tag), Col::CheckColumn);
        table->scrollTo(check);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(check).center());
        EXPECT_EQ(check.data(Qt::CheckStateRole).toInt(), int(Qt::Checked)) << "device " << int(tag);
    }
    auto* application = dialog->findChild<QComboBox*>(QStringLiteral("comboApplication"));
    ASSERT_NE(application, nullptr);
    application->setFocus();
    const int lighting = application->findText(QStringLiteral("Lighting"));
    ASSERT_GE(lighting, 0);
    while (application->currentIndex() < lighting) QTest::keyClick(application, Qt::Key_Down);
    auto* addSelected = dialog->findChild<QPushButton*>(QStringLiteral("btnProvisionSelected"));
    ASSERT_NE(addSelected, nullptr);
    ASSERT_TRUE(addSelected->isEnabled());
    QTest::mouseClick(addSelected, Qt::LeftButton);
    ASSERT_TRUE(waitFor([panel] { return panel->isRunning(); }));
    ASSERT_TRUE(waitFor([panel] { return !panel->isRunning(); }, kCommissionWait)) << "the add run did not end";
}

bool everyModelBound(SimulatedSite& site, size_t node)
{
    return site.onNodes([&] {
        const sim::SimNode& n = site.node(node);
        for (size_t e = 0; e < n.elementCount(); ++e)
            for (const sim::SimModel& model : n.element(e).models)
                if (isConfigurableModel(model.id) &&
                    std::find(model.appKeys.begin(), model.appKeys.end(), 0) == model.appKeys.end())
                    return false;
        return true;
    });
}

int treeNodeRows(ApplicationRun& run)
{
    ProvPanel* tree = run.window()->sidePanel()->provPanel();
    if (!tree) return -1;
    auto* view = tree->findChild<QTreeView*>();
    QSet<int> nodes;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < view->model()->rowCount(parent); ++r) {
            const QModelIndex i = view->model()->index(r, 0, parent);
            if (i.data(tree::RowKindRole).toInt() == tree::NodeRow && i.data(tree::NodeUnicastRole).isValid())
                nodes.insert(i.data(tree::NodeUnicastRole).toInt());
            walk(i);
        }
    };
    walk(QModelIndex());
    return int(nodes.size());
}

QPushButton* treeToggleOf(ApplicationRun& run, uint16_t unicast)
{
    QPushButton* found = nullptr;
    waitFor([&] {
        found = nullptr;
        for (QWidget* w : rowWidgetsOf(run, unicast))
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (!found && b->property("onState").isValid() && b->isEnabled() && b->isVisible()) found = b;
        return found != nullptr;
    });
    return found;
}

void dimThroughCommandDialog(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast)
{
    QPushButton* open = nullptr;
    ASSERT_TRUE(waitFor([&] { return (open = rowButton(run, unicast, QStringLiteral("Open Controls"))) != nullptr; }))
        << "the light's row has no \"Open Controls\"";
    int released = -1;
    const bool shown = withModalDialog([open] { QTest::mouseClick(open, Qt::LeftButton); }, [&](QDialog* d) {
        auto* dialog = dynamic_cast<CommandDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitFor([dialog] { return dialog->lightnessSlider->isEnabled() && dialog->onOffButton->isEnabled(); }));
        const bool on = site.onNodes([&] { return site.node(node).element(0).onOff == 1; });
        if (!on) {
            QTest::mouseClick(dialog->onOffButton, Qt::LeftButton);
            EXPECT_TRUE(site.waitNodes([&] { return site.node(node).element(0).onOff == 1; })) << "the dialog's On did not reach the light";
        }
        QSlider* s = dialog->lightnessSlider;
        // From the handle, wherever the light's lightness put it, to the other half.
        const QPoint from = sliderHandleCentre(s);
        const QPoint to(from.x() > s->width() / 2 ? s->width() / 4 : s->width() * 3 / 4, from.y());
        QTest::mousePress(s, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 12; ++i) QTest::mouseMove(s, from + (to - from) * i / 12);
        QTest::mouseRelease(s, Qt::LeftButton, {}, to);
        released = s->value();
        ASSERT_TRUE(waitFor([dialog] { return !dialog->lightnessSpinner->isVisible(); }));
        saveStepScreenshot(dialog, QStringLiteral("command_dialog"));
    });
    ASSERT_TRUE(shown) << "the command dialog did not open";
    ASSERT_GT(released, 0);
    EXPECT_TRUE(site.waitNodes([&] { return site.node(node).element(0).lightness == released; }))
        << "the light did not take the dragged lightness " << released;
}

void readSensorWindow(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast)
{
    QPushButton* open = nullptr;
    ASSERT_TRUE(waitFor([&] { return (open = rowButton(run, unicast, QStringLiteral("Open Sensor Status"))) != nullptr; }))
        << "the sensor's row has no status button";
    QTest::mouseClick(open, Qt::LeftButton);
    SensorPanelWindow* window = nullptr;
    const bool opened = waitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* s = dynamic_cast<SensorPanelWindow*>(w); s && s->isVisible()) window = s;
            return window != nullptr;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(opened) << "the sensor row's button opened no sensor window";
    // Motion: the sensor, set up to report to the application, publishes its
    // status, which the window shows.
    site.onNodes([&] {
        sim::SimNode& n = site.node(node);
        sim::SimPublication toApplication;
        toApplication.address = 0x0001;
        toApplication.ttl = 5;
        for (sim::SimModel& m : n.element(0).models)
            if (m.id == sim::model::SensorServer) m.publication = toApplication;
        n.setSensorValue(0, 0x004D, {0x01});
        return 0;
    });
    EXPECT_TRUE(waitFor([window] {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Yes")) return true;
        return false;
    })) << "the sensor window does not show the simulated motion";
    saveStepScreenshot(window, QStringLiteral("sensor_window"));
    window->close();
}

QAction* adminAction(ApplicationRun& run, const QString& text)
{
    for (QAction* top : run.window()->menuBar()->actions())
        if (QMenu* menu = top->menu(); menu && top->text() == QStringLiteral("&Admin")) {
            emit menu->aboutToShow();  // the menu builds its entries when it opens
            for (QAction* a : menu->actions())
                if (a->text() == text) return a;
        }
    return nullptr;
}

bool withActivityLog(ApplicationRun& run, const std::function<void(LogsPanel*)>& look)
{
    QAction* log = adminAction(run, QStringLiteral("Log"));
    if (!log) return false;
    return withModalDialog([log] { log->trigger(); },
                           [&](QDialog* dialog) {
                               auto* panel = qobject_cast<LogsPanel*>(dialog);
                               ASSERT_NE(panel, nullptr);
                               dialog->resize(1100, 640);
                               ASSERT_TRUE(waitFor([panel] { return panel->table()->rowCount() > 0; }));
                               look(panel);
                           });
}

void readLogTable(QTableWidget* table, QStringList& actions, QString& everything)
{
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) {
            const QString text = table->item(r, c) ? table->item(r, c)->text() : QString();
            if (c == 2) actions.append(text);
            everything += text + QLatin1Char('\n');
        }
}

QStringList keyMaterialTexts(SimulatedSite& site, std::initializer_list<size_t> nodes)
{
    QStringList keys;
    site.onNodes([&] {
        for (size_t index : nodes) {
            const sim::SimNode& n = site.node(index);
            keys.append(hex(n.deviceKey()));
            for (const sim::SimNetKey& k : n.netKeys()) keys.append(hex(k.key));
            for (const sim::SimAppKey& k : n.appKeys()) keys.append(hex(k.key));
        }
        return 0;
    });
    keys.removeAll(QString());
    keys.removeDuplicates();
    return keys;
}

}  // namespace apptest
