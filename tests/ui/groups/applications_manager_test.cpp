// The application selector hands the choice to the palette, the groups and
// the map, in that order.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>

#include "ui/groups/ApplicationsManager.h"
#include "ui/groups/GroupsManager.h"

namespace {

QStringList order;

struct Palette {
    void setApplication(int app) { order << QStringLiteral("palette %1").arg(app); }
};

class ApplicationsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        order.clear();
        combo.addItems({"Lighting", "HVAC", "Access Control"});
        QObject::connect(&groups, &GroupsManager::groupsListChanged,
                         [this] { order << QStringLiteral("groups %1").arg(groups.currentApplication); });
        QObject::connect(&selector, &ApplicationsManager::currentApplicationChanged,
                         [](int app) { order << QStringLiteral("map %1").arg(app); });
        selector.setupComboBox(&combo, &palette, &groups);
    }
    QComboBox combo;
    Palette palette;
    GroupsManager groups;
    ApplicationsManager selector;
};

TEST_F(ApplicationsManagerTest, choosing_hvac_switches_palette_groups_and_map_in_that_order) {
    EXPECT_EQ(order, (QStringList{"palette 1", "map 1"}));  // the groups were already at 1
    EXPECT_TRUE(combo.property("dialogTheme").toBool());
    order.clear();
    combo.setCurrentText("HVAC");
    EXPECT_EQ(order, (QStringList{"palette 2", "groups 2", "map 2"}));
    EXPECT_EQ(selector.currentApplication, 2);
}

TEST_F(ApplicationsManagerTest, unknown_or_repeated_texts_change_nothing) {
    order.clear();
    QSignalSpy changed(&selector, &ApplicationsManager::currentApplicationChanged);
    selector.onApplicationTextChanged("Beleuchtung");
    selector.onApplicationTextChanged("");
    combo.setCurrentText("Lighting");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(selector.currentApplication, 1);
}

}  // namespace
