#pragma once
// A groups panel on a real wrapper (its network model in a temporary
// folder), with the map database of a temporary project and the dialogs'
// settings in a folder of their own.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "host/support/WrapperHarness.h"
#include "storage/DataFolders.h"
#include "storage/support/TempExecutableDir.h"
#include "ui/groups/GroupToolButtons.h"
#include "ui/groups/GroupsManager.h"

namespace groupstest {

inline constexpr int kArea = 1;

class GroupsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")).clear();
        currentAreaId = kArea;
        harness.openArea(kArea);
        panel.resize(300, 400);
        auto* layout = new QVBoxLayout(&panel);
        auto* header = new QHBoxLayout;
        auto* title = new QLabel(QStringLiteral("Groups"), &panel);
        title->setStyleSheet(QStringLiteral("font-weight: 600;"));
        create = new QPushButton(QStringLiteral("Create Group"), &panel);
        menu = new GroupsToolButton(&panel);
        header->addWidget(title, 1);
        header->addWidget(create);
        header->addWidget(menu);
        layout->addLayout(header);
        list = new QListWidget(&panel);
        layout->addWidget(list, 1);
    }
    void TearDown() override {
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The manager wired to the panel, as the main window does it.
    GroupsManager& start() {
        manager = std::make_unique<GroupsManager>();
        manager->setupPanel(harness.wrapper.get(), list, create, menu, &panel);
        // The queued group request, then its snapshot.
        harness.drain();
        harness.drain();
        return *manager;
    }
    // Records of another area of the project.
    static void storeArea(int area, const std::vector<GroupUiRecord>& records) {
        const int open = currentAreaId.exchange(area);
        ASSERT_TRUE(saveGroupUiRecords(records));
        currentAreaId = open;
    }
    static GroupUiRecord record(const QString& key, quint16 address, const QString& color = "#1772e8",
                                const QString& name = {}, int app = 1) {
        return GroupUiRecord{key, name, color, {}, address, app};
    }
    GroupRecord meshGroup(const std::string& name, quint16 address) { return GroupRecord{name, false, address, {}}; }
    QListWidgetItem* row(int i) const { return list->item(i); }
    QStringList rowKeys() const;
    void check(int i, bool on = true) const;

    testsupport::TempExecutableDir exe;
    QTemporaryDir settingsDir;
    wrappertest::WrapperHarness harness;
    QWidget panel;
    QListWidget* list = nullptr;
    GroupsToolButton* menu = nullptr;
    QPushButton* create = nullptr;
    std::unique_ptr<GroupsManager> manager;
};

}  // namespace groupstest
