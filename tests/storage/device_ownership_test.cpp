/*
 * Checks the search for the area that already holds a device, across the rows of project_state.
 * The fixture stores areas 1 and 3 with one device each, and the tests ask on behalf of one area
 * about a device number. The lookup answers 0 for no other owner, 1 for an owner found and 2 when
 * the rows could not be read; the yes-or-no form treats 2 as owned, so a doubt blocks the device.
 * The last test follows that answer into the model, where upsertNode leaves out such a device.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "storage/DeviceOwnership.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectSqliteDb.h"
#include "support/MeshDb.h"

namespace {

using testsupport::MeshDbTest;
using testsupport::TempExecutableDir;

Key128 uuidBytes(int n) {
    Key128 k;
    parseHexExact(MeshDbTest::uuidText(n), k);
    return k;
}

std::string upper(std::string t) {
    // The cast is needed because toupper is undefined for negative char values.
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

class DeviceOwnershipTest : public MeshDbTest {
protected:
    void SetUp() override {
        createSchema();
        putState(1, stateJson(1, keyText(1), {uuidText(1)}));
        // Stored in upper case, so the search must match UUIDs whatever their letter case.
        putState(3, stateJson(3, keyText(3), {upper(uuidText(3))}));
    }
};

TEST_F(DeviceOwnershipTest, a_device_of_another_area_is_found_with_its_owner) {
    // The blanks and the tab around the name must be trimmed from the answer.
    putAreaRecord(3, R"({"area_id":3,"area_name":"  Lobby \t"})");
    EXPECT_TRUE(isDeviceOwnedElsewhere(1, uuidBytes(3)));
    const DeviceOwnerLookup owner = findOtherAreaOfDevice(1, uuidBytes(3));
    EXPECT_EQ(owner.status, 1);
    EXPECT_EQ(owner.ownerAreaId, 3);
    EXPECT_EQ(owner.ownerAreaName, "Lobby");

    // The asking area's own devices and unknown devices are not owned elsewhere.
    for (int asking : {1, 3}) {
        const int own = asking;
        EXPECT_FALSE(isDeviceOwnedElsewhere(asking, uuidBytes(own)));
        EXPECT_EQ(findOtherAreaOfDevice(asking, uuidBytes(own)).status, 0);
    }
    EXPECT_FALSE(isDeviceOwnedElsewhere(1, uuidBytes(9)));
    const DeviceOwnerLookup none = findOtherAreaOfDevice(1, uuidBytes(9));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.ownerAreaId, -1);
}

TEST_F(DeviceOwnershipTest, an_owner_without_a_readable_record_has_no_name) {
    EXPECT_EQ(findOtherAreaOfDevice(1, uuidBytes(3)).ownerAreaName, "");
    // First there is no area record, then one without a name; in both cases the owner is still
    // reported.
    putAreaRecord(3, R"({"area_id":3})");
    const DeviceOwnerLookup owner = findOtherAreaOfDevice(1, uuidBytes(3));
    EXPECT_EQ(owner.status, 1);
    EXPECT_EQ(owner.ownerAreaName, "");
}

TEST_F(DeviceOwnershipTest, an_unreadable_row_makes_every_device_owned) {
    // The trigger would refuse a row whose payload is "[]", so it has to go first.
    sql("DROP TRIGGER project_state_identity_insert;");
    sql("INSERT INTO project_state VALUES(5,6,'[]');");
    EXPECT_TRUE(isDeviceOwnedElsewhere(1, uuidBytes(9)));
    EXPECT_EQ(findOtherAreaOfDevice(1, uuidBytes(9)).status, 2);
    // Its own row does not count.
    EXPECT_FALSE(isDeviceOwnedElsewhere(5, uuidBytes(9)));
}

TEST_F(DeviceOwnershipTest, an_unopenable_database_answers_owned) {
    // A plain file takes the place of the data folder, so no database can be opened below it.
    std::filesystem::remove_all(exe.data());
    TempExecutableDir::write(exe.data(), "a file, not a folder");
    EXPECT_TRUE(isDeviceOwnedElsewhere(1, uuidBytes(9)));
    EXPECT_EQ(findOtherAreaOfDevice(1, uuidBytes(9)).status, 2);
}

TEST_F(DeviceOwnershipTest, the_model_does_not_store_a_device_of_another_area) {
    ProjectSqliteDb model(areaStoreDescriptor(1));
    ASSERT_TRUE(model.load());
    NodeRecord n;
    n.unicast = 0x20;
    n.numElements = 1;
    n.deviceUUID = uuidBytes(3);
    model.upsertNode(n);
    NodeRecord out;
    EXPECT_FALSE(model.getNode(0x20, out));
    // The same node address with an unowned device is accepted, so the UUID alone caused the
    // refusal.
    n.deviceUUID = uuidBytes(8);
    model.upsertNode(n);
    EXPECT_TRUE(model.getNode(0x20, out));
}

}  // namespace
