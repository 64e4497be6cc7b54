/*
 * Stores nodes in areas of two projects and checks that they come back after the projects are
 * closed, reopened and switched. The helpers name an area by its id and leave the database file to
 * whichever project is open, so the right project must be open before they are called.
 * DatabaseConfig's mesh path is checked after a switch because it has to follow the open project.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/ProjectsManager.h"
#include "storage/AreaLifecycle.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/ProjectSqliteDb.h"
#include "support/ProjectFixture.h"

namespace {

std::string areaRecord(int areaId, int projectId) {
    return R"({"area_id":)" + std::to_string(areaId) + R"(,"area_name":"Hall","devices":[],"floorplan":"","groups":[],"project_id":)" +
           std::to_string(projectId) + "}";
}

// The UUID mixes both bytes of the address with the position, so different lamps get different
// ones: 0x0200 gives 00, 03, 02, 05 and so on. The device key is the same for every lamp.
NodeRecord lamp(uint16_t unicast) {
    NodeRecord n;
    n.name = "Lamp " + std::to_string(unicast);
    n.unicast = unicast;
    n.numElements = 1;
    for (int i = 0; i < 16; ++i) {
        n.deviceUUID[i] = static_cast<uint8_t>((i % 2 ? unicast >> 8 : unicast) + i);
        n.devKey[i] = static_cast<uint8_t>(0xA0 + i);
    }
    n.elements.push_back(ElementRecord{});
    n.netKeyIndexes = {0};
    return n;
}

// Creates the next area of the open project and stores two nodes in it.
int areaWithNodes(int projectId, uint16_t firstUnicast) {
    std::string error;
    const int area = nextAreaId();
    EXPECT_TRUE(createArea(area, areaRecord(area, projectId), error, -1)) << error;
    ProjectSqliteDb db(areaStoreDescriptor(area));
    EXPECT_TRUE(db.load());
    db.upsertNode(lamp(firstUnicast));
    db.upsertNode(lamp(firstUnicast + 1));
    EXPECT_TRUE(db.save());
    return area;
}

// A new database object on each call makes the nodes come from storage, not from the memory of the
// object that saved them.
std::vector<NodeRecord> nodesOf(int area) {
    ProjectSqliteDb db(areaStoreDescriptor(area));
    EXPECT_TRUE(db.load());
    return db.nodes();
}

TEST(ProjectMeshStateTest, AProjectKeepsItsAreasAcrossCloseAndReopen) {
    apptest::ProjectFixture files;
    ProjectsManager manager;
    manager.initialize();
    ASSERT_EQ(manager.currentProjectId(), 0);
    const int hall = areaWithNodes(0, 0x0100);
    const int lobby = areaWithNodes(0, 0x0200);
    const auto hallNodes = nodesOf(hall);
    ASSERT_EQ(hallNodes.size(), 2u);

    ASSERT_TRUE(manager.createProject("Other", ""));  // opens project 1
    EXPECT_EQ(DatabaseConfig::instance().meshDbPath, (files.project(1) / "mesh_db.sqlite").string());
    const int otherArea = areaWithNodes(1, 0x0300);
    // Project 0 is reopened after an explicit close, while project 1 is later opened straight over
    // project 0, so both ways of leaving a project are covered.
    manager.closeProject();
    EXPECT_EQ(currentProjectIndex(), -1);

    ASSERT_TRUE(manager.openProject(0));
    EXPECT_EQ(DatabaseConfig::instance().meshDbPath, (files.project(0) / "mesh_db.sqlite").string());
    EXPECT_EQ(nodesOf(hall), hallNodes);
    ASSERT_EQ(nodesOf(lobby).size(), 2u);
    EXPECT_EQ(nodesOf(lobby)[0].unicast, 0x0200);

    ASSERT_TRUE(manager.openProject(1));
    ASSERT_EQ(nodesOf(otherArea).size(), 2u);
    EXPECT_EQ(nodesOf(otherArea)[0].unicast, 0x0300);
}

}  // namespace
