#pragma once
// A map view with its canvas, fake groups and fake mesh-to-map links.
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <memory>

#include "support/MapFakes.h"
#include "ui/map/Canvas.h"
#include "ui/map/NodeOnMapProxy.h"
#include "ui/map/ZoomableView.h"

namespace maptest {

class MapFixture : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<ZoomableView>();
        canvas = view->canvas;
        canvas->setLinkStore(std::make_unique<FakeLinkStore>(links));
        canvas->groupsManager = &groups;
    }
    void TearDown() override {
        view.reset();
        // Cards removed from the scene are deleted through the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    MapNode place(const QString& type, const QString& profile, int channels, int x, int y,
                  const QStringList& models = {}) {
        DeviceCardData data;
        data.type = type;
        MapNode node = canvas->addNode(data, models, channels, x, y, profile);
        if (MapNode* stored = canvas->findNode(node.mapNodeId)) canvas->createNodeCard(*stored);
        return node;
    }
    MapNode placeLight(int x, int y) { return place("LightServer", "Led", 1, x, y, {"OnOff"}); }
    MapNode placeSwitch(int x, int y, int channels = 1) { return place("LightEncoder", "Switch", channels, x, y, {"OnOff"}); }

    // Drags the node's card so that its centre lies on (x, y), as a user would.
    void moveCard(const QString& nodeId, int x, int y) {
        NodeOnMapProxy* card = nullptr;
        for (QGraphicsItem* item : view->scene()->items()) {
            auto* proxy = dynamic_cast<NodeOnMapProxy*>(item);
            if (proxy && proxy->mapNodeId == nodeId) card = proxy;
        }
        // Moving redraws link lines, so not while walking the scene's items.
        if (card) card->moveBy(x - card->sceneBoundingRect().center().x(), y - card->sceneBoundingRect().center().y());
    }
    void addArea(const QString& key, const QRectF& rect) {
        MapGroupShape shape;
        shape.groupKey = key;
        shape.path.addRect(rect);
        canvas->groupShapes.append(shape);
    }
    MapChannel& channelOf(const QString& nodeId, int index = 0) { return canvas->findNode(nodeId)->channels[index]; }

    static QJsonArray array(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).array(); }

    FakeLinkStore::State links;
    FakeGroups groups;
    std::unique_ptr<ZoomableView> view;
    Canvas* canvas = nullptr;
};

}  // namespace maptest
