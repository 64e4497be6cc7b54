/*
 * Runs ProjectsManager against JSON files in a data folder: the project catalogue and the app
 * settings. The tests place file text through ProjectFixture, call the manager, then check its
 * return value, its state and often the text left on disk. Loading comes first in the catalogue
 * tests, because usability, the project list and the next id are all read after it. A catalogue or
 * settings file that cannot be understood has to survive byte for byte, so the malformed cases
 * compare the text after trying to change it.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <string>
#include <vector>

#include "app/ProjectsManager.h"
#include "support/ProjectFixture.h"

using apptest::catalogEntry;
using apptest::catalogText;

namespace {

// The fixture is declared before the manager, so it is set up first and destroyed last.
class ProjectCatalogTest : public ::testing::Test {
protected:
    apptest::ProjectFixture files;
    ProjectsManager manager;
};

// loadCatalog returns false for a missing file as well as for a broken one. Callers tell them
// apart by catalogUsable and lastError, which stay true and empty here.
TEST_F(ProjectCatalogTest, MissingCatalogLeavesEverythingUsable) {
    EXPECT_FALSE(manager.loadCatalog());
    EXPECT_TRUE(manager.catalogUsable());
    EXPECT_TRUE(manager.lastError().isEmpty());
}

TEST_F(ProjectCatalogTest, MalformedCatalogIsPreservedAndDisablesChanges) {
    // Valid JSON whose root is not an object is refused just like cut-off text. An existing but
    // empty file counts as malformed, not as missing.
    for (const std::string text : {"[]", "[{\"id\":0}]", "{\"nextProjectId\":1,\"projects\":[", "", "42"}) {
        SCOPED_TRACE(text);
        // A new manager for each text keeps the disabled state of one round from deciding the
        // next; only the folder is shared, and its file is overwritten.
        ProjectsManager m;
        files.writeData("projects.json", text);
        EXPECT_FALSE(m.loadCatalog());
        EXPECT_FALSE(m.catalogUsable());
        EXPECT_EQ(m.lastError(), "The malformed project catalog was preserved and project changes are disabled.");
        // Creation is tried before the bytes are compared, since a successful one would have to
        // store a new entry and so replace the text.
        EXPECT_FALSE(m.createProject("New", ""));
        EXPECT_EQ(files.readData("projects.json"), text);
    }
}

TEST_F(ProjectCatalogTest, OneBadEntryRejectsTheWholeCatalog) {
    // The valid entry stands first, so the empty project list checked below shows that entries
    // already accepted are dropped with the bad one.
    const std::string good = catalogEntry(0, "Good") + ",";
    // In order: an id used twice, an available project with a deletion time, a removed one without
    // it, a name of 33 characters where 32 is the limit, a name of blanks, a negative id, no
    // creation time, a fractional id, and a description of 257 characters where 256 is the limit.
    const std::vector<std::string> bad = {
        catalogEntry(3, "A") + "," + catalogEntry(3, "B"),
        catalogEntry(1, "A", true, "2025-03-02T08:00:00Z"),
        catalogEntry(1, "A", false),
        catalogEntry(1, std::string(33, 'x')),
        catalogEntry(1, "   "),
        catalogEntry(-1, "A"),
        "{\"id\":1,\"name\":\"A\",\"available\":true,\"deleted\":null}",
        "{\"id\":1.5,\"name\":\"A\",\"created\":\"2025-03-01T08:15:30Z\",\"available\":true,\"deleted\":null}",
        "{\"id\":1,\"name\":\"A\",\"description\":\"" + std::string(257, 'd') +
            "\",\"created\":\"2025-03-01T08:15:30Z\",\"available\":true,\"deleted\":null}",
    };
    for (const std::string& entries : bad) {
        SCOPED_TRACE(entries);
        ProjectsManager m;
        // The stored next id 5 is above every id in the list, so it cannot be the cause of the
        // rejection.
        const std::string text = catalogText(5, good + entries);
        files.writeData("projects.json", text);
        EXPECT_FALSE(m.loadCatalog());
        EXPECT_TRUE(m.projects().isEmpty());
        EXPECT_FALSE(m.catalogUsable());
        EXPECT_EQ(m.lastError(), "The project catalog contains invalid or duplicate entries.");
        EXPECT_EQ(files.readData("projects.json"), text);
    }
}

TEST_F(ProjectCatalogTest, EntriesLoadTrimmedInFileOrder) {
    // Id 2 comes before id 1 to show that loading does not sort. The stored next id 0 is below
    // both and still does not make the catalogue invalid.
    files.writeData("projects.json",
                    catalogText(0, catalogEntry(2, "  Hall  ") + "," +
                                       catalogEntry(1, "Old", false, "2025-04-01T10:00:00+02:00")));
    ASSERT_TRUE(manager.loadCatalog());
    ASSERT_EQ(manager.projects().size(), 2);
    EXPECT_EQ(manager.projects()[0].name, "Hall");
    // The comparison is between instants: 10:00 at two hours ahead of UTC is 08:00 UTC.
    EXPECT_EQ(manager.projects()[1].deleted, QDateTime::fromString("2025-04-01T08:00:00Z", Qt::ISODate));
    // The removed project stays in projects() and is left out of availableProjects() alone.
    ASSERT_EQ(manager.availableProjects().size(), 1);
    EXPECT_EQ(manager.availableProjects()[0].id, 2);
}

TEST_F(ProjectCatalogTest, NextIdFollowsEntriesAndProjectFolders) {
    struct Case {
        int nextId;
        std::vector<int> ids;
        std::vector<std::string> folders;
        int expected;
    };
    // The result is the largest of the stored number, the highest entry id plus one and the
    // highest folder number plus one. With 0 stored, ids 0 and 1 and a folder Project7, that is
    // max(0, 2, 8) = 8. Names without a number add nothing, a lower-case folder name counts, and a
    // stored 9 is not lowered by Project3.
    const std::vector<Case> cases = {
        {2, {0, 1, 2, 3, 4}, {}, 5},
        {0, {0, 1}, {"Project7"}, 8},
        {0, {0, 1}, {"ProjectX", "Project"}, 2},
        {0, {0}, {"project9"}, 10},
        {9, {0}, {"Project3"}, 9},
    };
    for (const Case& c : cases) {
        // Every case needs its own folder: a Project7 left from the second case would turn the 2
        // expected in the third into 8.
        apptest::ProjectFixture f;
        std::string entries;
        for (int id : c.ids) entries += (entries.empty() ? "" : ",") + catalogEntry(id, "P" + std::to_string(id));
        f.writeData("projects.json", catalogText(c.nextId, entries));
        for (const std::string& folder : c.folders) std::filesystem::create_directories(f.data() / folder);
        ProjectsManager m;
        ASSERT_TRUE(m.loadCatalog());
        EXPECT_EQ(m.nextProjectId(), c.expected) << c.folders.size();
    }
}

TEST_F(ProjectCatalogTest, RewriteKeepsRemovedProjectsInIndentedSortedLayout) {
    files.writeData("projects.json", catalogText(3, catalogEntry(0, "Zero") + "," +
                                                        catalogEntry(1, "Gone", false, "2025-04-01T10:00:00Z")));
    ASSERT_TRUE(manager.loadCatalog());
    ASSERT_TRUE(manager.writeCatalog());
    const std::string text = files.readData("projects.json");
    // A search limited to position 0 succeeds just when the text begins with this layout: four
    // spaces per level and keys in alphabetical order.
    EXPECT_EQ(text.rfind("{\n    \"nextProjectId\": 3,\n    \"projects\": [\n        {\n"
                         "            \"available\": true,\n"
                         "            \"created\": \"2025-03-01T08:15:30Z\",\n"
                         "            \"deleted\": null,\n",
                         0),
              0u)
        << text;
    const QJsonArray projects = files.readJson("projects.json").value("projects").toArray();
    ASSERT_EQ(projects.size(), 2);
    EXPECT_EQ(projects[1].toObject().value("deleted").toString(), "2025-04-01T10:00:00Z");
    // The default of true makes a missing or non-boolean value fail the check, where a default of
    // false would hide it.
    EXPECT_FALSE(projects[1].toObject().value("available").toBool(true));
}

TEST_F(ProjectCatalogTest, MissingSettingsFileIsCreated) {
    bool ok = false;
    const QJsonObject settings = manager.readAppSettings(ok);
    EXPECT_TRUE(ok);
    const QJsonObject expected{{"lastProjectId", 0}, {"lastAreaIdByProject", QJsonObject()}};
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(files.readJson("app_settings.json"), expected);
    // The parsed comparison ignores spacing, so this one also pins the file to Qt's indented
    // output.
    EXPECT_EQ(QJsonDocument(expected).toJson(), QByteArray::fromStdString(files.readData("app_settings.json")));
}

TEST_F(ProjectCatalogTest, MalformedSettingsFileIsNeverRewritten) {
    for (const std::string text : {"{\"lastProjectId\":", "[1,2]"}) {
        files.writeData("app_settings.json", text);
        // Starting from true shows that the call itself clears the flag.
        bool ok = true;
        EXPECT_TRUE(manager.readAppSettings(ok).isEmpty());
        EXPECT_FALSE(ok);
        // Remembering the project reports success although the file stays as it was, while both
        // area calls report failure.
        EXPECT_TRUE(manager.setLastProjectId(3));
        EXPECT_FALSE(manager.setLastAreaId(3, 1));
        EXPECT_FALSE(manager.clearLastAreaId(3, -1));
        EXPECT_EQ(files.readData("app_settings.json"), text);
    }
}

TEST_F(ProjectCatalogTest, LastAreaIdsAreSetAndClearedPerProject) {
    // The area map is a number here, so the first setLastAreaId has to replace it with an object.
    // The unrelated window key must outlive every rewrite.
    files.writeData("app_settings.json", "{\"lastProjectId\":1,\"window\":\"kept\",\"lastAreaIdByProject\":7}");
    EXPECT_TRUE(manager.setLastProjectId(2));
    EXPECT_TRUE(manager.setLastAreaId(2, 7));
    EXPECT_TRUE(manager.setLastAreaId(3, 4));
    EXPECT_FALSE(manager.setLastAreaId(-1, 4));
    EXPECT_FALSE(manager.setLastAreaId(2, -1));

    EXPECT_TRUE(manager.clearLastAreaId(2, 5));  // another area is stored: left in place
    EXPECT_EQ(files.readJson("app_settings.json").value("lastAreaIdByProject").toObject(),
              (QJsonObject{{"2", 7}, {"3", 4}}));
    EXPECT_TRUE(manager.clearLastAreaId(2, 7));
    // An area id of -1 clears whatever is stored for the project, here area 4.
    EXPECT_TRUE(manager.clearLastAreaId(3, -1));
    const QJsonObject settings = files.readJson("app_settings.json");
    EXPECT_TRUE(settings.value("lastAreaIdByProject").toObject().isEmpty());
    EXPECT_EQ(settings.value("lastProjectId").toInt(), 2);
    EXPECT_EQ(settings.value("window").toString(), "kept");
}

}  // namespace
