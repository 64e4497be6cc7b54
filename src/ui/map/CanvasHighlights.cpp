// What the map shows of the rest of the window: the card of the element
// under the pointer in the tree, the cards that may be picked as link
// targets, the hovered group, and the link drag from a controller.
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QSet>
#include <QTimer>
#include <utility>

#include "ui/map/Canvas.h"
#include "ui/map/CardProperties.h"
#include "ui/map/DeviceChannelCard.h"
#include "ui/map/DeviceClasses.h"
#include "ui/map/GroupKeys.h"
#include "ui/map/MapEntries.h"
#include "ui/map/ZoomableView.h"

namespace {

// Shows cues on the map by setting dynamic properties on the card widgets and repainting them. The
// marked widgets are remembered in topologyMarked_ and linkageMarked_, so that clearing touches
// only those. A hovered group is shown differently, by one overlay path on the scene around its
// member cards. A link drag begins in startLinkDrag, which stores the source channel;
// completeLinkToChannel or completeLinkToArea then writes that channel's publication and redraws
// the cards and lines.
const char* const kTopologyHovered = "topology_hovered_map_channel_ids";
const char* const kLinkageHighlight = "linkage_target_highlight";
const char* const kLinkageChannels = "linkage_highlighted_channel_ids";
// Holds the style sheet from before the highlight; the property exists only while a widget is
// highlighted through its style.
const char* const kOriginalStyle = "_linkage_original_style";

// The scene must not be null. The result can hold widgets that are not device cards, so callers
// filter by properties or type.
QList<QWidget*> proxiedWidgets(QGraphicsScene* scene) {
    QList<QWidget*> out;
    for (QGraphicsItem* item : scene->items()) {
        const auto* proxy = dynamic_cast<const QGraphicsProxyWidget*>(item);
        if (proxy && proxy->widget()) out.append(proxy->widget());
    }
    return out;
}

void setLinkageHighlight(QWidget* widget, bool on, const QStringList& channelIds) {
    if (!widget) return;
    const QStringList ids = on ? channelIds : QStringList();
    // An unchanged state returns early, which spares a style sheet change and a repaint.
    if (widget->property(kLinkageHighlight).toBool() == on &&
        widget->property(kLinkageChannels).toStringList() == ids) {
        return;
    }
    widget->setProperty(kLinkageHighlight, on);
    widget->setProperty(kLinkageChannels, ids);
    // A DeviceChannelCard gets only the properties; other widgets get a green background through
    // their style sheet.
    if (!qobject_cast<DeviceChannelCard*>(widget)) {
        if (on) {
            // The style is saved only once. A second highlight with other channel ids would
            // otherwise save the green sheet as the original, and the colour would stay after
            // clearing.
            if (!widget->property(kOriginalStyle).isValid()) widget->setProperty(kOriginalStyle, widget->styleSheet());
            widget->setStyleSheet(widget->property(kOriginalStyle).toString() +
                                  QLatin1String("background-color: #BBF7D0;"));
        } else if (widget->property(kOriginalStyle).isValid()) {
            widget->setStyleSheet(widget->property(kOriginalStyle).toString());
            // An invalid QVariant removes the dynamic property, so the next highlight saves the
            // style afresh.
            widget->setProperty(kOriginalStyle, QVariant());
        }
    }
    widget->update();
}

// A channel belongs to the group by its publication or by a subscription. The key must be
// normalised and not empty.
bool channelLinksTo(const MapChannel& ch, const QString& key) {
    if (entryGroupKey(ch.pub) == key) return true;
    for (const QJsonValue& entry : ch.subs) {
        if (subsEntryKey(entry) == key) return true;
    }
    return false;
}

}  // namespace

void Canvas::highlightMapNode(const QString& mapNodeId) { highlightMapLinkTarget(mapNodeId, QString()); }

void Canvas::highlightMapLinkTarget(const QString& mapNodeId, const QString& mapChannelId) {
    // A repeat is skipped only while a highlight is showing. A request that found no card clears
    // the stored ids below, so the same request can succeed later, once the card exists.
    if (highlightActive && mapNodeId == highlightedNodeId && mapChannelId == highlightedChannelId) return;
    highlightedNodeId = mapNodeId;
    highlightedChannelId = mapChannelId;
    // The marks go before the empty test, because two empty ids are the request to remove the
    // highlight.
    clearTopologyHover();
    if (mapNodeId.isEmpty() && mapChannelId.isEmpty()) {
        highlightActive = false;
        return;
    }
    highlightActive = applyTopologyHover(mapNodeId, mapChannelId);
    if (!highlightActive) {
        highlightedNodeId.clear();
        highlightedChannelId.clear();
    }
}

// A channel id decides alone when it is given, and the node id is then ignored. For a card with
// channels 10 and 11, channel 11 marks just 11, while the node id alone marks both. The result is
// false when no card was marked.
bool Canvas::applyTopologyHover(const QString& mapNodeId, const QString& mapChannelId) {
    clearTopologyHover();
    QGraphicsScene* s = scene();
    if ((mapNodeId.isEmpty() && mapChannelId.isEmpty()) || !s) return false;
    bool marked = false;
    for (QWidget* widget : proxiedWidgets(s)) {
        const QStringList ids = cardChannelIds(widget);
        const bool matches = mapChannelId.isEmpty() ? widget->property("map_node_id").toString() == mapNodeId
                                                    : ids.contains(mapChannelId);
        if (!matches || !qobject_cast<DeviceChannelCard*>(widget)) continue;
        const QStringList hovered = mapChannelId.isEmpty() ? ids : QStringList{mapChannelId};
        // An empty list would look the same as no mark to clearTopologyHover.
        if (hovered.isEmpty()) continue;
        widget->setProperty(kTopologyHovered, hovered);
        widget->update();
        topologyMarked_.append(widget);
        marked = true;
    }
    return marked;
}

// Only the widgets that were marked are unmarked: a map edit or a tree
// refresh costs the marks, not a walk over every card.
void Canvas::clearTopologyHover() {
    const QList<QPointer<QWidget>> marked = std::exchange(topologyMarked_, {});
    for (QWidget* widget : marked) {
        // The list holds guarded pointers, so a card deleted since it was marked arrives here as
        // null.
        if (!widget || widget->property(kTopologyHovered).toStringList().isEmpty()) continue;
        widget->setProperty(kTopologyHovered, QStringList());
        widget->update();
    }
}

void Canvas::setLinkageTargets(const QStringList& nodeIds, const QStringList& channelIds) {
    // The targets are kept, so applyLinkageHighlights can restore the highlights after the map
    // changes. Two empty lists clear them.
    linkageTargetNodeIds = nodeIds;
    linkageTargetChannelIds = channelIds;
    applyLinkageHighlights();
}

void Canvas::applyLinkageHighlights() {
    clearLinkageHighlights();
    QGraphicsScene* s = scene();
    if ((linkageTargetNodeIds.isEmpty() && linkageTargetChannelIds.isEmpty()) || !s) return;
    const QSet<QString> nodes(linkageTargetNodeIds.cbegin(), linkageTargetNodeIds.cend());
    const QSet<QString> channels(linkageTargetChannelIds.cbegin(), linkageTargetChannelIds.cend());
    for (QWidget* widget : proxiedWidgets(s)) {
        // A device match wins and passes no channel ids; the continue keeps the widget from being
        // remembered twice. Otherwise only the listed channels are passed: a card with 10 and 11
        // and target 11 gets just 11.
        if (nodes.contains(widget->property("map_node_id").toString())) {
            setLinkageHighlight(widget, true, {});
            linkageMarked_.append(widget);
            continue;
        }
        QStringList hit;
        for (const QString& id : cardChannelIds(widget)) {
            if (channels.contains(id)) hit.append(id);
        }
        if (!hit.isEmpty()) {
            setLinkageHighlight(widget, true, hit);
            linkageMarked_.append(widget);
        }
    }
}

void Canvas::clearLinkageHighlights() {
    const QList<QPointer<QWidget>> marked = std::exchange(linkageMarked_, {});
    for (QWidget* widget : marked) {
        if (widget && widget->property(kLinkageHighlight).toBool()) setLinkageHighlight(widget, false, {});
    }
}

// A channel id is checked against the channel targets only, even if its device is among the node
// targets; the node id counts only when the channel id is blank.
bool Canvas::isLinkTarget(const QString& mapNodeId, const QString& mapChannelId) const {
    if (!mapChannelId.trimmed().isEmpty()) return linkageTargetChannelIds.contains(mapChannelId);
    if (!mapNodeId.trimmed().isEmpty()) return linkageTargetNodeIds.contains(mapNodeId);
    return false;
}

// A card's own channel id is returned whether or not it is a target. Failing that, the first
// target among its channels is taken, then a sole channel. A card with 10 and 11 and no target
// among them gives an empty text, as the choice is ambiguous.
QString Canvas::linkTargetChannelOfCard(const DeviceChannelCard* card) const {
    if (!card) return {};
    const QString first = card->property("map_channel_id").toString();
    if (!first.trimmed().isEmpty()) return first;
    const QStringList ids = cardChannelIds(card);
    for (const QString& id : ids) {
        if (linkageTargetChannelIds.contains(id)) return id;
    }
    return ids.size() == 1 ? ids.first() : QString();
}

void Canvas::onGroupHoverChanged(const QString& groupId, const QString& groupColour, bool hovered) {
    const QString key = normaliseGroupKey(groupId);
    if (hovered) {
        hoveredGroupKey = key;
        rebuildGroupHoverOverlay(key, groupColour);
    } else if (key == hoveredGroupKey) {
        hoveredGroupKey.clear();
        removeGroupHoverOverlay();
    }
    update();
}

void Canvas::removeGroupHoverOverlay() {
    if (!groupHoverOverlay) return;
    // The scene owns the item until it is removed; after that the delete here is the one that
    // frees it.
    if (groupHoverOverlay->scene()) groupHoverOverlay->scene()->removeItem(groupHoverOverlay);
    delete groupHoverOverlay;
    groupHoverOverlay = nullptr;
}

void Canvas::rebuildGroupHoverOverlay(const QString& groupKey, const QString& colour) {
    // The old overlay goes first, so the early returns below leave no overlay and a null pointer.
    removeGroupHoverOverlay();
    const QString key = normaliseGroupKey(groupKey);
    QGraphicsScene* s = scene();
    if (key.isEmpty() || !s) return;
    const MapGroupShape* firstArea = nullptr;
    for (const MapGroupShape& shape : std::as_const(groupShapes)) {
        if (normaliseGroupKey(shape.groupKey) == key) {
            firstArea = &shape;
            break;
        }
    }
    QPainterPath outline;
    for (QGraphicsItem* item : s->items()) {
        const auto* proxy = dynamic_cast<const QGraphicsProxyWidget*>(item);
        if (!proxy || !proxy->widget() || proxy->widget() == this) continue;
        const QString nodeId = proxy->widget()->property("map_node_id").toString();
        const QString channelId = proxy->widget()->property("map_channel_id").toString();
        if (nodeId.isEmpty() && channelId.isEmpty()) continue;
        bool member = false;
        // A card with its own channel id is judged by that channel alone; a card with only a
        // device id belongs if one of the device's channels does.
        if (!channelId.isEmpty()) {
            const MapChannel* ch = findChannel(channelId);
            member = ch && channelLinksTo(*ch, key);
        } else if (const MapNode* node = findNode(nodeId)) {
            for (const MapChannel& ch : node->channels) member = member || channelLinksTo(ch, key);
        }
        // A card without a link to the group still counts when its centre lies in the group's
        // first area.
        if (!member && firstArea) member = firstArea->path.contains(proxy->sceneBoundingRect().center());
        // The outline lies 8 units outside the card on each side, so a card of 100 by 60 gets one
        // of 116 by 76.
        if (member) outline.addRoundedRect(proxy->sceneBoundingRect().adjusted(-8, -8, 8, 8), 14, 14, Qt::AbsoluteSize);
    }
    if (outline.isEmpty()) return;
    QPen pen(QColor(colour), 6, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin);
    groupHoverOverlay = s->addPath(outline, pen, Qt::NoBrush);
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(24);
    shadow->setColor(QColor(255, 200, 0, 180));
    shadow->setOffset(0, 0);
    // The overlay takes ownership of the effect, so deleting the overlay frees both.
    groupHoverOverlay->setGraphicsEffect(shadow);
    groupHoverOverlay->setZValue(1999);
    groupHoverOverlay->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
}

bool Canvas::startLinkDrag(const QString& mapNodeId, const QString& mapChannelId) {
    const MapNode* node = findNode(mapNodeId);
    if (!node || !isControllerNode(*node) || node->channels.isEmpty()) return false;
    // A drag started without a channel takes the device's first one, which is why a device without
    // channels is refused above.
    const QString id = mapChannelId.isEmpty() ? node->channels.first().mapChannelId : mapChannelId;
    bool owned = false;
    for (const MapChannel& ch : node->channels) owned = owned || ch.mapChannelId == id;
    // A channel of another device is refused before the drag state or the cursor changes.
    if (!owned) return false;
    linkSourceChannelId = id;
    if (mapView) {
        mapView->setCursor(Qt::CrossCursor);
        mapView->viewport()->setCursor(Qt::CrossCursor);
    }
    linkPreviewTimer->start();
    updateLinkPreview();
    return true;
}

// Links a controller channel to a channel of a light device. A refused target returns false with
// the publication and the drag unchanged, whereas completeLinkToArea ends the drag on a miss.
bool Canvas::completeLinkToChannel(const QString& mapChannelId) {
    MapNode* sourceNode = nullptr;
    MapNode* targetNode = nullptr;
    MapChannel* source = findChannel(linkSourceChannelId, &sourceNode);
    const MapChannel* target = findChannel(mapChannelId, &targetNode);
    if (!source || !target || !sourceNode || !targetNode || !isControllerNode(*sourceNode) ||
        !isLightServerNode(*targetNode) || target == source) {
        return false;
    }
    const QString previousGroup = entryGroupKey(source->pub);
    // The subscription to the group published to so far goes with that publication. With
    // subscriptions A, B and a publication to B, linking to channel 12 leaves A and a publication
    // to 12.
    if (!previousGroup.isEmpty()) source->removeGroupFromSubs(previousGroup);
    source->pub = mapChannelId;
    const QString sourceNodeId = sourceNode->mapNodeId;
    endLinkDrag();
    // The device is looked up again by its id, so the pointer from before endLinkDrag is not
    // relied on.
    if (const MapNode* node = findNode(sourceNodeId)) applyNodeToCards(*node);
    refreshLinkLines();
    emit nodesOnMapChanged();
    emit mapContentChanged();
    return true;
}

bool Canvas::completeLinkToArea(QPointF scenePoint) {
    if (linkSourceChannelId.isEmpty()) return false;
    const MapGroupShape* hit = nullptr;
    // The areas are searched from the last to the first, so where two overlap the later one wins.
    // Areas without a usable key or of an application not shown are passed over.
    for (qsizetype i = groupShapes.size() - 1; i >= 0 && !hit; --i) {
        const MapGroupShape& shape = groupShapes[i];
        if (normaliseGroupKey(shape.groupKey).isEmpty() || !isAreaShown(shape.groupKey)) continue;
        if (shape.path.contains(scenePoint)) hit = &shape;
    }
    if (!hit) {
        endLinkDrag();
        return false;
    }
    const QString key = normaliseGroupKey(hit->groupKey);
    // The publication stores the bounding rectangle, not the outline: an L made of a 100 by 20 bar
    // and a 20 by 100 bar from the same corner gives 100 by 100.
    const QRectF rect = hit->path.boundingRect().normalized();
    MapNode* node = nullptr;
    if (MapChannel* source = findChannel(linkSourceChannelId, &node); source && node) {
        source->setPublicationGroup(key, rect);
        applyNodeToCards(*node);
        refreshLinkLines();
        emit nodesOnMapChanged();
        emit mapContentChanged();
    }
    // The drag ends after the source channel was looked up by linkSourceChannelId. An area that
    // was hit returns true even if that channel no longer exists and nothing was linked.
    endLinkDrag();
    return true;
}
