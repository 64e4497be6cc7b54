// Switching between two areas of a project through the real mesh host
// wrapper on the project's storage, with nodes commissioned over the
// simulated dongle and devices on the real floor map.
#include <gtest/gtest.h>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "host/support/HostHarness.h"
#include "sim/SimComposition.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/DataFolders.h"
#include "storage/ProjectSqliteDb.h"
#include "ui/main/CanvasAreaMap.h"
#include "support/ProjectFixture.h"
#include "ui/map/Canvas.h"
#include "uisupport/WrapperMesh.h"

namespace {

// Members are built top to bottom and destroyed in reverse, so the order here matters: map is
// built from view, and areas, whose guard calls into the wrapper, goes before mesh does.
struct SwitchRig {
    apptest::ProjectFixture files;  // first: everything below works in its data folder
    ProjectsManager projects;
    uitest::WrapperMesh mesh;
    ZoomableView view;
    CanvasAreaMap map{view};
    AreasManager areas;

    SwitchRig() {
        projects.initialize();
        // The mesh's wrapper again, now on the project's storage and its area functions.
        MeshHost::Options o;
        // The database is created on the fixture's data folder, so projects.initialize() comes
        // before it. The clock, port and adapter below are still the harness's own, handed over by
        // pointer, so the harness must outlive the new wrapper.
        o.projectDb = createProjectDatabase();
        o.clock = &mesh.harness->clock;
        o.dongleComPort = &mesh.harness->port;
        o.bleAdapter = mesh.harness->ble;
        o.gattTimings = hosttest::quickGattTimings();
        o.log = [](const std::string&) {};
        o.transportLog = [](const std::string&, bool) {};
        mesh.harness->db = nullptr;
        // The new wrapper is complete before the assignment destroys the old one. Signals
        // connected to the old one do not carry over, which is why the connections below are made
        // only after this line.
        mesh.harness->wrapper = std::make_unique<MeshHostWrapper>(std::move(o), MeshAreaServices::fromStorage());
        // The provisioning controller's waits return at once, so they cost the test no real time.
        wrapper().meshHost()->provController().sleepFor = [](std::chrono::milliseconds) {};

        // As the main window connects them.
        areas.setCanvas(&map);
        // The guard looks the wrapper up at each call instead of keeping a reference, and its bool
        // goes back to AreasManager. It and the connections are in place before the project is
        // loaded, so nothing raised by the load can be missed.
        areas.setAreaSwitchGuard([this](bool isDeletion) { return wrapper().prepareAreaTransition(isDeletion); });
        QObject::connect(&areas, &AreasManager::meshProjectSnapshotRequested, &wrapper(),
                         &MeshHostWrapper::openMeshProjectSnapshot);
        QObject::connect(view.canvas, &Canvas::mapContentChanged, &areas, &AreasManager::onMapContentChanged);
        areas.setProjectId(0);
        areas.loadDataFromJson();
    }

    MeshHostWrapper& wrapper() { return mesh.wrapper(); }
    // Fetch this anew after a switch and do not keep the reference: the database belongs to the
    // backend that is running at the time of the call.
    ProjectDatabase& model() { return *wrapper().meshHost()->projectDb(); }

    // Provisioning, AppKey 0 and every model bound, through the wrapper's slots.
    uint16_t commission(size_t index) {
        const uint16_t unicast = mesh.provision(index);
        if (unicast == 0) return 0;
        auto done = [](const std::optional<CfgUiEvent>& e) { return e && e->phase == CfgPhase::Done; };
        // The order counts: the composition tells which models exist, and a node can only bind an
        // AppKey it already holds.
        if (!done(mesh.cfg(unicast, CfgOp::CompositionGet, [&] { wrapper().cfgCompositionGet(); })) ||
            !done(mesh.cfg(unicast, CfgOp::AppKeyAdd, [&] { wrapper().cfgAppKeyAdd(0, 0); }))) {
            return 0;
        }
        NodeRecord node;
        // Without elements in the stored record the loop below would bind nothing and still report
        // success.
        if (!uitest::pumpUntil([&] { return model().getNode(unicast, node) && !node.elements.empty(); })) return 0;
        for (const ElementRecord& e : node.elements)
            for (const ModelRecord& m : e.models) {
                // Config Server is secured by the device key and takes no AppKey binding; Health
                // Server is left unbound as well.
                if (m.modelId == sim::model::ConfigServer || m.modelId == sim::model::HealthServer) continue;
                // A binding is addressed to the element, not the node: with two elements starting
                // at address 2, the second one's models are bound at 3.
                if (!done(mesh.cfg(unicast, CfgOp::ModelAppBind, [&] { wrapper().cfgModelAppBind(e.unicast, m.modelId, 0); })))
                    return 0;
            }
        return unicast;
    }

    // A device of the map, as placing it from the palette leaves it.
    void placeDevice(const QString& id) {
        QJsonArray devices = view.canvas->nodesToJson();
        devices.append(QJsonObject{{"type", "led_onoff"}, {"map_node_id", id}, {"numberOfChannels", 1}});
        view.canvas->loadNodes(devices);
    }

    QStringList mapDevices() const {
        QStringList ids;
        for (const QJsonValue& d : view.canvas->nodesToJson()) ids << d.toObject()["map_node_id"].toString();
        return ids;
    }

    QList<int> nodeElementCounts() {
        // The snapshot is filled in after the request, so the events are drained before it is
        // read.
        wrapper().requestNodesSnapshot();
        mesh.drain();
        QList<int> counts;
        for (const UiNodeDetails& n : wrapper().nodesSnapshot()) counts << n.numElements;
        return counts;
    }

    bool backendOn(int area) {
        // A running backend alone proves little, since it could still be the one of the area being
        // left; the area id settles it. The running check comes first, so model() is not reached
        // while the backend is down.
        return uitest::pumpUntil([&] { return wrapper().isBackendRunning() && model().areaId() == area; });
    }
};

TEST(AreasSwitchEndToEnd, EachAreaBringsUpItsOwnNodesKeysAndMap) {
    SwitchRig rig;
    // The nodes differ in element count, 2 against 1, so nodeElementCounts() shows which area's
    // node was loaded.
    rig.mesh.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 1});
    rig.mesh.addNode({.composition = sim::SimComposition::light(1), .uuidTag = 2});

    rig.areas.createArea("Hall", {});
    ASSERT_EQ(rig.areas.currentArea().id, 0);
    ASSERT_TRUE(rig.backendOn(0));
    ASSERT_TRUE(rig.mesh.openDongle());
    ASSERT_NE(rig.commission(0), 0);
    rig.placeDevice("hall-lamp");
    ASSERT_TRUE(rig.areas.saveBeforeLeaving(nullptr));
    // Held by value, so it can still be compared after the switch has replaced the database it
    // came from.
    const Key128 hallKey = rig.model().netKeys().at(0).encryptionKey;

    rig.areas.createArea("Lobby", {});
    ASSERT_EQ(rig.areas.currentArea().id, 1);
    ASSERT_TRUE(rig.backendOn(1));
    EXPECT_TRUE(rig.mapDevices().isEmpty());
    EXPECT_TRUE(rig.nodeElementCounts().isEmpty());
    ASSERT_TRUE(rig.mesh.openDongle());  // the switch closed the port with the old backend
    ASSERT_NE(rig.commission(1), 0);
    rig.placeDevice("lobby-spot");
    ASSERT_TRUE(rig.areas.saveBeforeLeaving(nullptr));
    const Key128 lobbyKey = rig.model().netKeys().at(0).encryptionKey;
    // If both areas shared a key, the key comparison in the loop below could not tell them apart.
    EXPECT_NE(hallKey, lobbyKey);

    // The test stands in area 1 here, so each of the three steps is a real switch, and Hall is
    // entered a second time after Lobby was loaded from storage.
    for (const int area : {0, 1, 0}) {
        rig.areas.setCurrentArea(area == 0 ? "Hall" : "Lobby", area, true);
        ASSERT_EQ(rig.areas.currentArea().id, area);
        ASSERT_TRUE(rig.backendOn(area));
        EXPECT_EQ(currentAreaId.load(), area);
        EXPECT_EQ(rig.mapDevices(), QStringList{area == 0 ? "hall-lamp" : "lobby-spot"});
        EXPECT_EQ(rig.nodeElementCounts(), QList<int>{area == 0 ? 2 : 1});
        EXPECT_EQ(rig.model().netKeys().at(0).encryptionKey, area == 0 ? hallKey : lobbyKey);
        // The shared AppKey snapshot has to follow the switch too: a stale one would still carry
        // the other area's id.
        const CurrentAreaAppKeys keys = currentAreaAppKeysSnapshot();
        EXPECT_EQ(keys.areaId, area);
        EXPECT_TRUE(keys.ready);
        EXPECT_FALSE(rig.areas.isDirty());  // loading is no change
    }
}

}  // namespace
