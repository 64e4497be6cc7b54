// The controls at the right edge of the tree's rows: which rows get them,
// the toggle's delayed set and what a rebuild does to it, hidden containers
// of rows out of view, and a toggle against the simulated mesh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

#include "host/support/WrapperHarness.h"
#include "mesh/Formatting.h"
#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using namespace treetest;

namespace {

void publish(MeshHostWrapper& wrapper, const QList<UiNodeDetails>& nodes)
{
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(nodes);
    wrapper.uiStore()->apply(e);
}

class RowWidgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
        com.setStateForTesting(ComPortController::Open, true);
        MeshHostWrapperTestPeer::raise(*h.wrapper, UiBusEvent::NetKeyList, {{QStringLiteral("indices"), QVariantList{0}}});
        panel.resize(360, 520);
    }
    int commandCount(const QString& action)
    {
        int n = 0;
        for (const QJsonObject& r : h.audits)
            if (r.value(QStringLiteral("action")).toString() == action) ++n;
        return n;
    }
    QList<QPushButton*> buttons(const QString& name)
    {
        QList<QPushButton*> out;
        for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
            if (w)
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->accessibleName() == name || b->toolTip() == name) out.append(b);
        return out;
    }
    // The element reported its on/off state, as a status answering a Get does.
    void report(quint16 element, bool on)
    {
        GenericUiEvent ev;
        ev.op = GenericUiEvent::OnOffGet;
        ev.phase = GenericUiEvent::Done;
        ev.src = ev.dst = element;
        ev.hasOnOff = true;
        ev.presentOnOff = on;
        emit h.wrapper->genericUiEventReceived(ev);
    }
    QStringList setsSent()
    {
        QStringList sent;
        for (const QJsonObject& r : h.audits)
            if (r.value(QStringLiteral("action")).toString() == QStringLiteral("generic_onoff_set"))
                sent << r.value(QStringLiteral("details")).toObject().value(QStringLiteral("dst")).toString();
        return sent;
    }
    QPushButton* firstToggle()
    {
        for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
            if (w)
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->property("onState").isValid()) return b;
        return nullptr;
    }

    // Sixty lights of four channels in the shown panel; the tree's view.
    QTreeView* showSixtyLights(bool elementView = false)
    {
        QList<UiNodeDetails> nodes;
        for (int i = 0; i < 60; ++i) nodes.append(wideLight(quint16(2 + i * 4), 4, 3));
        panel.show();
        if (elementView) panel.setAdvancedMode(true);
        publish(*h.wrapper, nodes);
        for (const UiNodeDetails& n : nodes)
            for (const UiElementDetails& e : n.elements) report(e.unicast, false);
        QApplication::processEvents();
        return panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes"));
    }

    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    ProvPanel panel{h.wrapper.get(), &com, nullptr, nullptr};
};

}  // namespace

TEST_F(RowWidgets, channel_rows_get_a_toggle_and_open_controls_sensors_a_status_button) {
    UiNodeDetails noOnOffKey = dimmableLight(0x0020, QStringLiteral("Dim"));
    noOnOffKey.elements[0].models[1].boundAppKeys.clear();  // Generic OnOff Server without a key
    publish(*h.wrapper, {ctlLight(0x0002, QStringLiteral("Desk")), noOnOffKey, sensor(0x0030, QStringLiteral("S"))});
    ASSERT_EQ(buttons("Open Controls").size(), 2);
    EXPECT_EQ(buttons("Open Sensor Status").size(), 1);
    EXPECT_TRUE(buttons("Open Controls")[0]->isEnabled());
    EXPECT_TRUE(buttons("Open Controls")[1]->isEnabled());  // the Lightness Server has a key
    int disabledToggles = 0;
    for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->property("onState").isValid() && !b->isEnabled()) ++disabledToggles;
    EXPECT_EQ(disabledToggles, 1);
}

// A click is the node's, not the toggle's: a rebuild within its 16 ms shot
// deletes the toggle, and the Set still goes to the node.
TEST_F(RowWidgets, a_toggle_sends_after_16_ms_even_when_a_rebuild_deletes_it_first) {
    publish(*h.wrapper, {ctlLight(0x0002, QStringLiteral("Desk"))});
    report(0x0002, false);
    QPushButton* toggle = firstToggle();
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    EXPECT_EQ(commandCount("generic_onoff_set"), 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return commandCount("generic_onoff_set") == 1; }));

    report(0x0002, true);
    firstToggle()->click();
    panel.rebuildTopologyTree(true);  // deletes the toggle before its shot
    ASSERT_TRUE(uitest::pumpUntil([&] { return commandCount("generic_onoff_set") == 2; }))
        << "the click was dropped with its toggle";
    EXPECT_EQ(setsSent(), QStringList({formatHex16Text(0x0002), formatHex16Text(0x0002)}));
    EXPECT_FALSE(firstToggle()->property("onState").toBool()) << "the new toggle shows the Set in flight (off)";
}

TEST_F(RowWidgets, containers_of_rows_out_of_view_are_hidden) {
    QList<UiNodeDetails> nodes;
    for (int i = 0; i < 30; ++i) nodes.append(dimmableLight(quint16(0x0002 + i), QStringLiteral("Light %1").arg(i)));
    publish(*h.wrapper, nodes);
    panel.show();
    panel.findChild<QTreeView*>()->expandAll();
    panel.relayoutRowWidgets();
    int hidden = 0, shown = 0;
    for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting()) (w->isVisible() ? shown : hidden)++;
    EXPECT_GT(hidden, 0);
    EXPECT_GT(shown, 0);
    uitest::saveScreenshot(&panel, QStringLiteral("tree_row_widgets"));
}

namespace {

// Every container shown over the viewport must be one of the panel's and sit
// at the right edge of its row; one whose row is in view must be shown.
std::string misplacedContainers(ProvPanel& panel)
{
    QApplication::processEvents();
    auto* view = panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes"));
    QStringList faults;
    const auto& listed = panel.rowWidgetsForTesting();
    for (QWidget* w : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QPersistentModelIndex index = w->property("actionIndex").value<QPersistentModelIndex>();
        if (!w->property("actionIndex").isValid()) continue;
        const QString name = index.isValid() ? QModelIndex(index).siblingAtColumn(0).data().toString() : QStringLiteral("(gone)");
        if (!listed.contains(QPointer<QWidget>(w)) || !index.isValid()) {
            if (w->isVisible()) faults << QStringLiteral("stale container shown: ") + name;
            continue;
        }
        QRect rect = view->visualRect(index);
        if (view->isFirstColumnSpanned(index.row(), index.parent())) rect = view->visualRect(QModelIndex(index).siblingAtColumn(0));
        const bool inView = rect.isValid() && !rect.isEmpty() && view->viewport()->rect().intersects(rect);
        if (w->isVisible() != inView) {
            faults << QStringLiteral("%1: shown %2, row in view %3").arg(name).arg(w->isVisible()).arg(inView);
            continue;
        }
        const QRect expected(rect.right() - 102 - 7, rect.center().y() - 11, 102, 22);
        if (inView && w->geometry() != expected)
            faults << QStringLiteral("%1: at (%2,%3), row wants (%4,%5)")
                          .arg(name)
                          .arg(w->x())
                          .arg(w->y())
                          .arg(expected.x())
                          .arg(expected.y());
    }
    return faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace

TEST_F(RowWidgets, containers_follow_their_rows_through_show_expand_scroll_rebuild_and_filter) {
    QList<UiNodeDetails> nodes;
    quint16 next = 0x0002;
    for (int i = 0; i < 6; ++i, next += 2) nodes.append(ctlLight(next, QStringLiteral("Desk %1").arg(i)));
    for (int i = 0; i < 4; ++i, next += 2) nodes.append(wallSwitch(next, QStringLiteral("Switch %1").arg(i)));
    for (int i = 0; i < 6; ++i, ++next) nodes.append(sensor(next, QStringLiteral("Sensor %1").arg(i)));
    publish(*h.wrapper, nodes);  // built before the view is shown and polished
    panel.show();
    EXPECT_EQ(misplacedContainers(panel), "");

    auto* view = panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes"));
    QStandardItemModel* model = panel.treeModelForTesting();
    view->collapse(model->index(0, 0));
    EXPECT_EQ(misplacedContainers(panel), "") << "after a collapse";
    view->expand(model->index(0, 0));
    view->expand(model->index(7, 0));  // a switch
    EXPECT_EQ(misplacedContainers(panel), "") << "after an expand";
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    EXPECT_EQ(misplacedContainers(panel), "") << "after a scroll";

    panel.setAdvancedMode(true);
    view->expand(model->index(0, 0, model->index(0, 0)));
    EXPECT_EQ(misplacedContainers(panel), "") << "element view";
    panel.rebuildTopologyTree(false);
    EXPECT_EQ(misplacedContainers(panel), "") << "after a rebuild";
    panel.findChild<QLineEdit*>(QStringLiteral("lineEditTopologyFilter"))->setText(QStringLiteral("Sensor"));
    EXPECT_EQ(misplacedContainers(panel), "") << "filtered";
    panel.resize(300, 400);
    EXPECT_EQ(misplacedContainers(panel), "") << "after a resize";
}

TEST(RowWidgetsMesh, toggling_a_light_changes_the_simulated_node_and_the_tree_shows_it) {
    uitest::WrapperMesh m;
    const size_t light = m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 1});
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    ASSERT_TRUE(m.openDongle());
    com.setStateForTesting(ComPortController::Open, true);
    ASSERT_NE(m.commission(light), 0);
    m.wrapper().scanStop();
    auto toggle = [&]() -> QPushButton* {
        for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
            if (w)
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->property("onState").isValid() && b->isEnabled()) return b;
        return nullptr;
    };
    ASSERT_TRUE(uitest::pumpUntil([&] { return toggle() != nullptr; }));
    // Nothing reported yet: the click reads the light's state, then switches it.
    ASSERT_TRUE(toggle()->property("stateUnknown").toBool());
    bool before = true;
    m.onNodes([&] { before = m.node(light).element(0).onOff != 0; });
    toggle()->click();
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onOff == (before ? 0 : 1); }));
    ASSERT_TRUE(uitest::pumpUntil([&] { return toggle() && toggle()->property("onState").toBool() == !before; }));
}

TEST_F(RowWidgets, a_scroll_makes_the_controls_of_rows_out_of_view_over_several_passes_and_all_of_them) {
    // Element view: closed nodes' element rows, with controls, are out of view.
    QTreeView* view = showSixtyLights(true);
    auto made = [&] {
        QSet<QWidget*> out;
        for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
            if (w) out.insert(w);
        return out;
    };
    const QSet<QWidget*> atTop = made();

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const QSet<QWidget*> firstPass = made();
    EXPECT_LT((firstPass - atTop).size(), 16) << "one pass of the scroll makes a few";
    for (int pass = 0; pass < 100; ++pass) QApplication::processEvents();
    const QSet<QWidget*> settled = made();
    EXPECT_GT(settled.size(), firstPass.size());

    panel.relayoutRowWidgets();  // all at once: nothing is left to make
    EXPECT_EQ(made(), settled);
    EXPECT_EQ(misplacedContainers(panel), "");
}

// A scroll hands the controls of rows that left the view to the rows coming
// in. Such a control must act on its new row only: its toggle switches the
// new row's element, and a click made before the handover is dropped.
TEST_F(RowWidgets, a_control_handed_to_another_row_by_a_scroll_acts_on_its_new_row) {
    QTreeView* view = showSixtyLights();
    auto elementOf = [](const QWidget* container) {
        const QPersistentModelIndex index = container->property("actionIndex").value<QPersistentModelIndex>();
        return index.isValid() ? QModelIndex(index).siblingAtColumn(0).data(tree::ElementAddressRole).toInt() : 0;
    };
    auto toggleOf = [](QWidget* container) {
        for (QPushButton* b : container->findChildren<QPushButton*>())
            if (b->property("onOffElement").isValid()) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    QHash<QWidget*, int> before;
    for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
        if (w && toggleOf(w)) before.insert(w, elementOf(w));
    ASSERT_FALSE(before.isEmpty());

    // A click whose shot is still waiting when its control changes rows.
    QPushButton* pending = toggleOf(panel.rowWidgetsForTesting().first());
    ASSERT_NE(pending, nullptr);
    pending->click();
    // Far enough for the first nodes to leave the margin above the view.
    view->scrollTo(panel.treeModelForTesting()->index(24, 0), QAbstractItemView::PositionAtTop);
    for (int pass = 0; pass < 50; ++pass) QApplication::processEvents();
    uitest::pumpFor(std::chrono::milliseconds(40));
    // The click was the first row's: it is carried out there, not on the row its control serves now.
    const int clickedElement = before.value(pending->parentWidget()->parentWidget());
    EXPECT_EQ(setsSent(), QStringList{formatHex16Text(quint16(clickedElement))});
    EXPECT_TRUE(before.contains(pending->parentWidget()->parentWidget()) &&
                elementOf(pending->parentWidget()->parentWidget()) != clickedElement)
        << "the clicked control serves another row now";

    QWidget* moved = nullptr;
    for (const QPointer<QWidget>& w : panel.rowWidgetsForTesting())
        if (w && w->isVisible() && before.contains(w) && elementOf(w) != before.value(w)) moved = w;
    ASSERT_NE(moved, nullptr) << "no control of the top rows went to a row at the bottom";
    const int element = elementOf(moved);
    QPushButton* toggle = toggleOf(moved);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->property("onOffElement").toInt(), element);
    toggle->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return commandCount("generic_onoff_set") > 1; }));
    uitest::pumpFor(std::chrono::milliseconds(40));
    EXPECT_EQ(setsSent(), QStringList({formatHex16Text(quint16(clickedElement)), formatHex16Text(quint16(element))}));
    EXPECT_EQ(misplacedContainers(panel), "");
}

// A scroll step moves the pixels already painted and paints only the rows
// coming in: after many steps the window must look as a full repaint draws it.
TEST_F(RowWidgets, a_scrolled_view_looks_as_a_full_repaint_draws_it) {
    QTreeView* view = showSixtyLights();
    for (int step = 0; step < 40; ++step) {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 3);
        QApplication::processEvents();
    }
    ASSERT_GT(view->verticalScrollBar()->value(), 0);
    // The offscreen screen grabs what the window's backing store holds; only the
    // rows are compared, as the filter field's cursor blinks on its own.
    const QRect rows(view->viewport()->mapTo(&panel, QPoint(0, 0)), view->viewport()->size());
    const QImage scrolled = panel.screen()->grabWindow(panel.winId()).toImage().copy(rows);
    view->viewport()->repaint();
    const QImage repainted = panel.screen()->grabWindow(panel.winId()).toImage().copy(rows);
    ASSERT_FALSE(scrolled.isNull());
    EXPECT_TRUE(scrolled == repainted);
    EXPECT_EQ(misplacedContainers(panel), "");
    uitest::saveScreenshot(&panel, QStringLiteral("tree_channel_view_scrolled"));
}
