// The one floating sensor window of the tree: the last known value of every
// property the node's Sensor Servers describe, and for motion sensors the
// sensitivity slider.
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include "host/MeshHostWrapper.h"
#include "ui/control/ControlTargetSupport.h"
#include "ui/control/ControlWiring.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/UISensorController.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/SensorTexts.h"

namespace {

// Null means the element has no Sensor Server; the loops below use that to pass over such
// elements.
const UiModelDetails* firstSensorServer(const UiElementDetails& element)
{
    return tree::findModel(element, tree::model::SensorServer);
}

// Centred on the frame of `over`, then kept inside its screen.
void centreWithinScreen(QWidget* window, QWidget* over)
{
    const QRect frame = over->frameGeometry();
    // QRect::center() is half of left plus right: a frame from 100 to 499 has its centre at 299,
    // so a window 200 wide starts at 199.
    QPoint at(frame.center().x() - window->width() / 2, frame.center().y() - window->height() / 2);
    QScreen* screen = over->screen() ? over->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect a = screen->availableGeometry();
        // QRect::right() is left plus width minus 1, hence the 1 added back. On a screen from 0 to
        // 1919 a window 300 wide may start at 1620 at most. One 2500 wide would give -580, which
        // the inner max lifts to 0, so an oversized window keeps its left edge in view.
        at.setX(std::max(a.left(), std::min(std::max(a.left(), a.right() + 1 - window->width()), at.x())));
        at.setY(std::max(a.top(), std::min(std::max(a.top(), a.bottom() + 1 - window->height()), at.y())));
    }
    window->move(at);
}

}  // namespace

bool ProvPanel::sensorHostReady() const
{
    return sensorController_ && sensorController_->canQuery();
}

void ProvPanel::hideSensorWindow()
{
    // Without the key shownSensorNode finds nothing, so a late port opening or a refresh leaves
    // the window alone. The window object is kept and filled again at the next opening.
    sensorWindowNodeKey_.clear();
    sensorWindowDescriptorsOwed_ = false;
    if (sensorWindow_) sensorWindow_->hide();
}

// Every opening asks again; what the closed connection kept from asking, or
// cut off, is asked when it opens.
void ProvPanel::askSensorDescriptors(const UiNodeDetails& node)
{
    // Cleared first and set again below for an element that has to wait, so the flag speaks for
    // this node only and not for one shown before.
    sensorWindowDescriptorsOwed_ = false;
    if (!sensorController_) return;
    for (const UiElementDetails& e : node.elements) {
        const UiModelDetails* server = firstSensorServer(e);
        if (!server) continue;
        const int key = tree::appKeyIndexForModel(server);
        // An element without a usable AppKey, or with the unassigned address 0, is not owed
        // either: an open connection would not make it askable.
        if (key < 0 || e.unicast == 0) continue;
        if (!sensorHostReady()) {
            sensorWindowDescriptorsOwed_ = true;
            continue;
        }
        host_->sensorDescriptorGet(int(e.unicast), key);
        // The old failure goes and the request is marked pending, so the fill that follows shows
        // the waiting row and not the last status.
        descriptorFailures_.remove(e.unicast);
        pendingDescriptorGets_.insert(e.unicast);
        sensorWindowDescriptorGets_.insert(e.unicast);
    }
}

// Returns a copy, so the caller can go on using it after the host's snapshot changes. The window
// must be visible as well as keyed, because one closed by other means than hideSensorWindow still
// has its key.
std::optional<UiNodeDetails> ProvPanel::shownSensorNode() const
{
    if (sensorWindowNodeKey_.isEmpty() || !sensorWindow_ || !sensorWindow_->isVisible() || !host_) return std::nullopt;
    for (const UiNodeDetails& n : host_->nodesSnapshot())
        if (tree::meshNodeKey(n) == sensorWindowNodeKey_) return n;
    return std::nullopt;
}

// A descriptor request of the shown node that the tool itself ended (the
// port closed under it) is owed like one the closed port kept from going.
void ProvPanel::oweSensorWindowDescriptor(ushort element)
{
    const std::optional<UiNodeDetails> node = shownSensorNode();
    if (!node) return;
    for (const UiElementDetails& e : node->elements)
        if (e.unicast == element && firstSensorServer(e)) sensorWindowDescriptorsOwed_ = true;
}

void ProvPanel::onSensorWindowPortOpened()
{
    // With nothing owed an opening port sends no request. Otherwise askSensorDescriptors takes the
    // flag down, and the refill turns the placeholder row into the waiting one.
    if (!sensorWindowDescriptorsOwed_) return;
    if (const std::optional<UiNodeDetails> node = shownSensorNode()) {
        askSensorDescriptors(*node);
        populateSensorWindowForNode(*node);
    }
}

// The order matters: asking marks the requests as pending, the fill reads those marks and makes
// the window if there is none, and only then is it placed and shown. A node that is not
// sensor-only closes the window, even if it was showing another node.
void ProvPanel::openSensorWindow(const UiNodeDetails& node, QWidget* anchor)
{
    if (!tree::isSensorOnlyNode(node)) {
        hideSensorWindow();
        return;
    }
    askSensorDescriptors(node);
    populateSensorWindowForNode(node);
    if (!sensorWindow_) return;
    // Without an anchor only a hidden window is centred; a visible one stays where the user has
    // moved it and just changes its content.
    if (anchor)
        positionPopupNearAnchor(sensorWindow_, anchor);
    else if (!sensorWindow_->isVisible())
        centreWithinScreen(sensorWindow_, window());
    sensorWindow_->show();
    sensorWindow_->raise();
    sensorWindow_->activateWindow();
    // From here on refreshSensorWindow and the port handler find this node through the key.
    sensorWindowNodeKey_ = tree::meshNodeKey(node);
}

// Fills the window from what the panel has stored: descriptors, pending requests, failures and
// values. It sends no descriptor request itself, so it can run again whenever one of these
// changes.
void ProvPanel::populateSensorWindowForNode(const UiNodeDetails& node)
{
    if (!tree::isSensorOnlyNode(node)) return;
    QList<SensorPanelRow> rows;
    bool waiting = false, motion = false, writable = false, targetChosen = false;
    std::optional<int> failure;
    // The element, AppKey and motion property whose Sensor Gain the slider sets.
    controlwiring::MotionSensitivityTarget target;
    for (const UiElementDetails& e : node.elements) {
        const UiModelDetails* server = firstSensorServer(e);
        if (!server) continue;
        const QList<quint16> ids = sensorDescriptors_.value(e.unicast);
        if (pendingDescriptorGets_.contains(e.unicast)) waiting = true;
        if (!failure && descriptorFailures_.contains(e.unicast)) failure = descriptorFailures_.value(e.unicast);
        // An element without descriptors adds no rows, but its waiting and failure marks above
        // still count for the placeholder.
        if (ids.isEmpty()) continue;
        if (tree::hasMotionProperty(ids)) {
            motion = true;
            const int key = tree::appKeyIndexForModel(server);
            // The last motion element decides; the exchange follows the connection.
            writable = key >= 0;
            if (!targetChosen) {
                targetChosen = true;
                target.element = e.unicast;
                target.appKeyIndex = key;
                target.sensorPropertyId = pickMotionPropertyId(ids);
            }
        }
        const QHash<quint16, SensorValueText> values = sensorValues_.value(e.unicast);
        for (quint16 id : ids) {
            const SensorValueText v = values.value(id);
            // The row key joins element and property, so the same property on two elements gives
            // two rows, such as elem:5/prop:77 and elem:6/prop:77. A described property without a
            // value yet shows "--".
            rows.append({QStringLiteral("elem:%1/prop:%2").arg(e.unicast).arg(id),
                         tree::sensorPropertyDisplayName(id, v.name),
                         v.value.isEmpty() ? QStringLiteral("--") : v.value});
        }
    }
    // One placeholder stands in when no element gave a row. Waiting comes before failure: with one
    // request pending and another failed with status 2, the window still says it is waiting. Of
    // several failures the first in element order is shown.
    if (rows.isEmpty()) {
        if (waiting)
            rows.append({QStringLiteral("waiting"), QStringLiteral("Waiting for sensor descriptor"), QStringLiteral("--")});
        else if (!failure)
            rows.append({QStringLiteral("descriptor-unavailable"), QStringLiteral("Sensor descriptor unavailable"),
                         QStringLiteral("--")});
        else
            rows.append({QStringLiteral("descriptor-failed"), QStringLiteral("Sensor descriptor request failed"),
                         QStringLiteral("Status %1").arg(*failure)});
    }

    if (!sensorWindow_) {
        sensorWindow_ = new SensorPanelWindow({}, window());
        // The window is a child of the top-level window and can be destroyed from outside.
        // Dropping the pointer here lets the next fill make a new one.
        connect(sensorWindow_, &QObject::destroyed, this, [this] {
            sensorWindow_ = nullptr;
            sensorWindowNodeKey_.clear();
            sensorWindowDescriptorsOwed_ = false;
        });
        if (host_)
            connect(host_, &MeshHostWrapper::ioStateChanged, sensorWindow_, [this](bool open) {
                if (open) onSensorWindowPortOpened();
            });
    }
    SensorPanelWindow* w = sensorWindow_;
    if (w->titleLabel) w->titleLabel->setText(QStringLiteral("Sensor Status"));
    w->setWindowTitle(node.name.isEmpty() ? node.mac : node.name);
    if (w->statusLabel) {
        w->statusLabel->setText(node.mac.isEmpty() ? QStringLiteral("(unknown)") : node.mac);
        w->statusLabel->setVisible(!w->statusLabel->text().trimmed().isEmpty());
    }
    w->setSections({{QStringLiteral("sensor-status"), QString(), rows}});
    // The exchange with the sensor outlives this fill; a reopened window asks again.
    controlwiring::showMotionSensitivity(w, sensorController_, motion ? target : controlwiring::MotionSensitivityTarget{},
                                         writable, !w->isVisible());
}

void ProvPanel::refreshSensorWindow()
{
    // These tests come first so that an empty result from shownSensorNode can only mean that the
    // node has left the snapshot, which is when the window is hidden.
    if (sensorWindowNodeKey_.isEmpty() || !sensorWindow_ || !sensorWindow_->isVisible() || !host_) return;
    if (const std::optional<UiNodeDetails> node = shownSensorNode())
        populateSensorWindowForNode(*node);
    else
        hideSensorWindow();
}

// Tries the key linked to the map node first, then the addresses linked to it, each of which may
// belong to any element of its owner. Nodes that are not sensor-only are passed over in both
// steps.
std::optional<UiNodeDetails> ProvPanel::findSensorNodeForMapNode(const QString& mapNodeId)
{
    const QString id = mapNodeId.trimmed();
    if (id.isEmpty() || !host_ || !linking_) return std::nullopt;
    const QString nodeKey = linking_->meshToMap().uuidForMapId(id).trimmed();
    if (!nodeKey.isEmpty())
        for (const UiNodeDetails& n : host_->nodesSnapshot())
            if (tree::meshNodeKey(n) == nodeKey && tree::isSensorOnlyNode(n)) return n;
    for (ushort address : linking_->addressesLinkedToMapNode(id)) {
        const std::optional<UiNodeDetails> owner = findNodeByElementAddress(address);
        if (owner && tree::isSensorOnlyNode(*owner)) return owner;
    }
    return std::nullopt;
}

void ProvPanel::openSensorWindowForMapNode(const QString& mapNodeId)
{
    const std::optional<UiNodeDetails> node =
        mapNodeId.trimmed().isEmpty() ? std::nullopt : findSensorNodeForMapNode(mapNodeId);
    if (node)
        openSensorWindow(*node, nullptr);
    else
        hideSensorWindow();
}

void ProvPanel::openSensorWindowForNode(int unicast, QWidget* anchor)
{
    if (host_)
        for (const UiNodeDetails& n : host_->nodesSnapshot())
            if (int(n.unicast) == unicast && tree::isSensorOnlyNode(n)) {
                openSensorWindow(n, anchor);
                return;
            }
    hideSensorWindow();
}

SensorPanelWindow* ProvPanel::sensorWindow() const
{
    return sensorWindow_;
}
