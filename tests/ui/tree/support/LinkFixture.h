#pragma once
// The link model of the tree over a snapshot the test sets, with a real
// configuration controller that has no mesh (so every run ends at once
// without starting), and the map devices the link tests share.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "storage/DataFolders.h"
#include "storage/JsonFile.h"
#include "storage/support/TempExecutableDir.h"
#include "support/TreeNodes.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"

namespace treetest {

inline MapChannelInfo channel(const QString& id, QList<ushort> subs, ushort pub = 0, const QString& target = {},
                              bool resolved = true)
{
    MapChannelInfo c;
    c.channelId = id;
    c.subscriptionAddresses = subs;
    c.publishAddress = pub;
    c.publishChannelId = target;
    c.resolved = resolved;
    return c;
}

inline MapNodeInfo device(const QString& id, const QString& type, QStringList models, QList<MapChannelInfo> channels)
{
    MapNodeInfo m;
    m.mapNodeId = id;
    m.type = type;
    m.lightModels = models;
    m.numberOfChannels = int(channels.size());
    m.channels = channels;
    return m;
}

inline QJsonObject stored(const QString& name)
{
    JsonFile file(name);
    if (!loadJsonFile(file)) return {};
    return file.document.object();
}

class LinkFixture : public ::testing::Test {
protected:
    testsupport::TempExecutableDir exe;
    QList<UiNodeDetails> nodes;
    UIConfigController config{nullptr, nullptr};
    bool connected = true;
    LinkageConfig linkage{linkageHooks(), &config, nullptr};
    MeshMapLinking linking{linkingHooks(), &linkage, nullptr};

    LinkageConfig::Hooks linkageHooks()
    {
        LinkageConfig::Hooks h;
        h.ensureConnected = [this] { return connected; };
        h.areaOpen = [] { return true; };
        return h;
    }
    MeshMapLinking::Hooks linkingHooks()
    {
        MeshMapLinking::Hooks h;
        h.snapshot = [this] { return nodes; };
        return h;
    }

    // A dimmer (0x0010), a CTL lamp (0x0020) and a sensor (0x0030) beside a
    // light channel, one that publishes to it, one with an unknown group and
    // a two-channel device.
    void SetUp() override
    {
        currentAreaId = 2;
        linkage.setLinking(&linking);
        nodes = {dimmableLight(0x0010, "Dimmer"), ctlLight(0x0020, "Lamp"), sensor(0x0030, "Sensor")};
        linking.setMapNodes({
            device("led-1", "LightServer", {"OnOff", "Lightness"}, {channel("ch-1", {0xC000}, 0xC001)}),
            device("led-2", "LightServer", {"OnOff", "Lightness"}, {channel("ch-2", {0xC002}, 0, "ch-1")}),
            device("bad", "LightServer", {"OnOff", "Lightness"}, {channel("ch-bad", {}, 0, {}, false)}),
            device("pair", "LightServer", {"Lightness"}, {channel("p-1", {}), channel("p-2", {})}),
        });
    }
};

}  // namespace treetest
