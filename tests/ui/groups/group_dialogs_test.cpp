// The group details dialog and the create/edit dialog on the real widgets,
// and the create flow's allocation against every area of the project.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <unistd.h>

#include "mesh/support/SampleData.h"
#include "storage/GroupUuid.h"
#include "support/GroupsFixture.h"
#include "ui/common/TextButton.h"
#include "ui/groups/CreateGroupDialog.h"
#include "ui/groups/GroupAddresses.h"
#include "ui/groups/GroupRoles.h"
#include "ui/groups/GroupToolButtons.h"
#include "ui/groups/ViewGroupDialog.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

using namespace groupstest;

namespace {

Key128 sampleLabel() {
    const std::vector<uint8_t> bytes = sample::fromHex(sample::caseById("8.3.22").at("LabelUUID").get<std::string>());
    Key128 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

quint16 sampleVirtualAddress() {
    return quint16(sample::caseById("8.3.22").at("VirtualAddress").get<int64_t>());
}

QStringList formTexts(const QDialog& dialog) {
    QStringList out;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) out << l->text();
    }
    return out;
}

QPixmap starIcon() {
    QPixmap icon(32, 32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygon({{16, 2}, {20, 12}, {30, 12}, {22, 19}, {25, 30}, {16, 23}, {7, 30}, {10, 19}, {2, 12}, {12, 12}}));
    return icon;
}

class GroupDialogsTest : public GroupsFixture {
protected:
    void SetUp() override {
        GroupsFixture::SetUp();
        CreateGroupDialog::colorSelectionCounter = 0;
        CreateGroupDialog::nextGroupNumberForDialog = 1;
    }
    // Runs the create flow; `fill` sets the dialog up before it is confirmed.
    void createGroup(const std::function<void(CreateGroupDialog&)>& fill) {
        manager->runDialog = [&](QDialog& d) {
            auto& dialog = static_cast<CreateGroupDialog&>(d);
            fill(dialog);
            return dialog.confirmButton->isEnabled() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        manager->runCreateFlow();
    }
};

TEST_F(GroupDialogsTest, details_show_the_address_type_uuid_and_the_colour_with_alpha) {
    ViewGroupDialog dialog(nullptr, "Reception", "group_3", 0xC001, true, sampleLabel(), QColor("#1772E8"), starIcon());
    const QStringList texts = formTexts(dialog);
    EXPECT_TRUE(texts.contains("0XC001 (49153)"));
    EXPECT_TRUE(texts.contains("Virtual Group"));
    EXPECT_TRUE(texts.contains("0073E7E4-D8B9-440F-AF84-15DF4C56C0E1"));
    EXPECT_EQ(dialog.colorTextLabel->text(), "#4B1772E8");
    QTest::mouseClick(dialog.copyButton, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "#4B1772E8");
    dialog.resize(dialog.sizeHint());
    EXPECT_FALSE(uitest::saveScreenshot(&dialog, "group_details_dialog").isEmpty());
}

TEST_F(GroupDialogsTest, details_of_a_bare_group_fall_back) {
    ViewGroupDialog dialog(nullptr, "", "group_7", 0, false, Key128{}, QColor(), QPixmap());
    const QStringList texts = formTexts(dialog);
    EXPECT_TRUE(texts.contains("(Unnamed Group)"));
    EXPECT_TRUE(texts.contains("Unassigned"));
    EXPECT_TRUE(texts.contains("Standard Group"));
    EXPECT_TRUE(texts.contains("None"));
    EXPECT_FALSE(texts.contains("UUID"));
    EXPECT_EQ(dialog.colorTextLabel->text(), "Default");
    QTest::mouseClick(dialog.copyButton, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "Default");
}

// Both dialogs open centred on the window they belong to, wherever an earlier one was moved.
TEST_F(GroupDialogsTest, the_dialogs_open_centred_on_their_window) {
    QWidget mainWindow;
    mainWindow.setGeometry(40, 30, 720, 540);  // inside the offscreen screen of 800 x 600
    mainWindow.show();
    QWidget* panel = new QWidget(&mainWindow);
    {
        ViewGroupDialog moved(panel, "Reception", "group_3", 0xC001, false, Key128{}, QColor("#1772E8"), QPixmap());
        moved.move(5, 5);
    }
    ViewGroupDialog details(panel, "Reception", "group_3", 0xC001, false, Key128{}, QColor("#1772E8"), QPixmap());
    CreateGroupDialog create(panel, harness.wrapper.get(), 0);
    for (QWidget* dialog : {static_cast<QWidget*>(&details), static_cast<QWidget*>(&create)}) {
        const QPoint offset = dialog->frameGeometry().center() - mainWindow.frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 2) << dialog->objectName().toStdString();
    }
}

// A field the user cannot fill carries no required star: the address always, the UUID unless virtual.
TEST_F(GroupDialogsTest, only_fields_the_user_fills_carry_the_required_star) {
    CreateGroupDialog dialog(nullptr, harness.wrapper.get(), 0);
    EXPECT_EQ(dialog.groupNameLabel->text(), "Group Name*");
    EXPECT_EQ(dialog.groupAddrLabel->text(), "Address");
    EXPECT_EQ(dialog.groupUuidLabel->text(), "UUID");
    EXPECT_FALSE(dialog.uuidLineEdit->isEnabled());
    dialog.isVirtualCheckBox->setChecked(true);
    EXPECT_EQ(dialog.groupUuidLabel->text(), "UUID*");
    EXPECT_TRUE(dialog.uuidLineEdit->isEnabled());
    dialog.isVirtualCheckBox->setChecked(false);
    EXPECT_EQ(dialog.groupUuidLabel->text(), "UUID");
    EXPECT_FALSE(uitest::saveScreenshot(&dialog, "create_group_dialog_standard").isEmpty());
}

TEST_F(GroupDialogsTest, a_braced_uuid_gives_the_published_virtual_address) {
    CreateGroupDialog dialog(nullptr, harness.wrapper.get(), 0);
    dialog.isVirtualCheckBox->setChecked(true);
    EXPECT_FALSE(dialog.confirmButton->isEnabled());
    dialog.uuidLineEdit->setText("{0073e7e4-D8B9-440F-AF84-15DF4C56C0E1}");
    EXPECT_TRUE(dialog.confirmButton->isEnabled());
    EXPECT_EQ(dialog.address, sampleVirtualAddress());
    EXPECT_EQ(dialog.addrLineEdit->text(), groupAddressText(sampleVirtualAddress()));
    EXPECT_EQ(dialog.labelUuid, sampleLabel());
    dialog.lineEdit->setText("Reception ceiling");
    dialog.uuidLineEdit->setCursorPosition(0);
    EXPECT_FALSE(uitest::saveScreenshot(&dialog, "create_group_dialog_virtual").isEmpty());

    dialog.uuidLineEdit->setText("{0123456789ab-CDEF-0123-456789ABCDEF}");
    EXPECT_TRUE(dialog.confirmButton->isEnabled());
    EXPECT_GE(dialog.address, 0x8000);
    EXPECT_LE(dialog.address, 0xBFFF);
    for (const char* refused : {"0123456789abCDEF0123456789ABCDE", "0123456789abCDEF0123456789ABCDEg",
                                "00000000-0000-0000-0000-000000000000"}) {
        dialog.uuidLineEdit->setText(refused);
        EXPECT_FALSE(dialog.confirmButton->isEnabled()) << refused;
        EXPECT_EQ(dialog.labelUuid, Key128{});
    }
}

TEST_F(GroupDialogsTest, colours_start_at_blue_and_move_on_with_each_created_group) {
    start();
    std::vector<QString> seen;
    for (int i = 0; i < 10; ++i) {
        createGroup([&](CreateGroupDialog& d) { seen.push_back(d.colorSelection->currentText()); });
    }
    EXPECT_EQ(seen.front(), "Blue");
    EXPECT_EQ(seen[1], "Cyan");
    EXPECT_EQ(seen[8], "Violet");
    EXPECT_EQ(seen[9], "Blue");  // never the placeholder
    EXPECT_EQ(list->count(), 10);
    EXPECT_EQ(row(0)->data(GroupNameRole).toString(), "Group #1");
}

TEST_F(GroupDialogsTest, a_new_standard_group_gets_the_lowest_address_no_area_uses) {
    ASSERT_TRUE(harness.db->replaceGroups({meshGroup("A", 0xC000), meshGroup("B", 0xC005)}));
    storeArea(kArea, {record("group_1", 0xC000), record("group_2", 0xC005)});
    storeArea(2, {record("group_9", 0xC006), record("group_4", 0xC001)});
    start();
    quint16 offered = 0;
    createGroup([&](CreateGroupDialog& d) {
        offered = d.address;
        d.lineEdit->setText("  Hall  ");
    });
    EXPECT_EQ(offered, 0xC006);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(row(2)->data(GroupAddressRole).toInt(), 0xC002);
    EXPECT_EQ(row(2)->data(GroupKeyRole).toString(), "group_10");
    EXPECT_EQ(row(2)->data(GroupNameRole).toString(), "  Hall  ");
    EXPECT_EQ(manager->selectedItem, row(2));
    EXPECT_EQ(harness.db->listGroups().size(), 3u);
}

TEST_F(GroupDialogsTest, a_virtual_address_used_in_another_area_is_refused) {
    storeArea(2, {record("group_1", sampleVirtualAddress())});
    start();
    uitest::DialogScript dialogs;
    createGroup([&](CreateGroupDialog& d) {
        d.isVirtualCheckBox->setChecked(true);
        d.uuidLineEdit->setText(labelUuidDigits(sampleLabel()));
    });
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_EQ(dialogs.asked()[0].title, "Create Group");
    EXPECT_EQ(dialogs.asked()[0].text, "Virtual group address already exists in another area. Use a different UUID.");
    EXPECT_EQ(list->count(), 0);
}

TEST_F(GroupDialogsTest, no_free_address_refuses_the_group) {
    std::vector<GroupUiRecord> full;
    for (quint32 a = kFirstGroupAddress; a <= kLastGroupAddress; ++a) full.push_back(record("x", quint16(a)));
    for (size_t i = 0; i < full.size(); ++i) full[i].key = QStringLiteral("group_%1").arg(i + 1);
    storeArea(2, full);
    start();
    uitest::DialogScript dialogs;
    manager->addGroup("Late", QPixmap(), QColor("#1772e8"), QString(), false, 0xC000, Key128{}, true, false);
    ASSERT_EQ(dialogs.asked().size(), 1);
    EXPECT_EQ(dialogs.asked()[0].text, "Unable to allocate a unique group id and address.");
    EXPECT_EQ(list->count(), 0);
}

TEST_F(GroupDialogsTest, the_highest_standard_address_leaves_nothing_to_offer) {
    ASSERT_TRUE(harness.db->replaceGroups({meshGroup("Top", 0xFEFF)}));
    CreateGroupDialog dialog(nullptr, harness.wrapper.get(), 0);
    EXPECT_EQ(dialog.address, 0);
    EXPECT_TRUE(dialog.addrLineEdit->text().isEmpty());
    EXPECT_FALSE(dialog.confirmButton->isEnabled());
}

TEST_F(GroupDialogsTest, editing_a_virtual_group_into_a_standard_one_gives_it_a_standard_address) {
    ASSERT_TRUE(harness.db->replaceGroups({meshGroup("A", 0xC000)}));
    start();
    manager->addGroup("Virtual", QPixmap(), QColor("#123456"), QString(), true, sampleVirtualAddress(), sampleLabel(),
                      true, false);
    ASSERT_EQ(harness.db->listGroups().size(), 2u);
    manager->runDialog = [&](QDialog& d) {
        auto& dialog = static_cast<CreateGroupDialog&>(d);
        EXPECT_EQ(dialog.windowTitle(), "Edit Group");
        EXPECT_EQ(dialog.confirmButton->text(), "Save");
        EXPECT_EQ(dialog.colorSelection->currentIndex(), 0);  // no named colour matches
        EXPECT_EQ(dialog.uuidLineEdit->text(), labelUuidDigits(sampleLabel()));
        dialog.isVirtualCheckBox->setChecked(false);
        dialog.lineEdit->setText("  Standard now ");
        return int(QDialog::Accepted);
    };
    manager->onEditGroupClicked(row(0));
    EXPECT_FALSE(row(0)->data(GroupVirtualRole).toBool());
    EXPECT_TRUE(isStandardGroupAddress(quint16(row(0)->data(GroupAddressRole).toInt())));
    EXPECT_EQ(row(0)->data(GroupNameRole).toString(), "Standard now");
    EXPECT_EQ(row(0)->data(GroupColorRole).value<QColor>(), QColor("#123456"));
    EXPECT_EQ(row(0)->data(GroupUuidRole).value<GroupUuid>(), GroupUuid{});
    // The mesh keeps the standard group and loses the virtual one.
    const std::vector<GroupRecord> mesh = harness.db->listGroups();
    ASSERT_EQ(mesh.size(), 2u);
    EXPECT_FALSE(mesh[0].isVirtual || mesh[1].isVirtual);
    EXPECT_EQ(mesh[1].address, row(0)->data(GroupAddressRole).toInt());
}

TEST_F(GroupDialogsTest, a_custom_colour_stays_and_the_placeholder_gives_a_transparent_one) {
    CreateGroupDialog::setColorChooser([](QWidget*) { return QColor(10, 20, 30); });
    CreateGroupDialog dialog(nullptr, harness.wrapper.get(), 0);
    dialog.pickCustomColor();
    EXPECT_EQ(dialog.colorSelection->currentIndex(), 0);
    EXPECT_EQ(dialog.groupColor, QColor(10, 20, 30));
    EXPECT_EQ(dialog.colorPreview->styleSheet(), "background-color: rgba(10, 20, 30, 75)");
    dialog.colorSelection->setCurrentIndex(2);
    dialog.colorSelection->setCurrentIndex(0);
    EXPECT_EQ(dialog.groupColor.alpha(), 0);
    EXPECT_TRUE(dialog.confirmButton->isEnabled());
    CreateGroupDialog::setColorChooser({});
}

TEST_F(GroupDialogsTest, view_details_runs_the_dialog_with_the_rows_data) {
    start();
    manager->addGroup("", QPixmap(), QColor(), "group_4", false, 0xC004, Key128{}, false, false);
    QStringList shown;
    manager->runDialog = [&](QDialog& d) {
        shown = formTexts(d);
        return int(QDialog::Accepted);
    };
    manager->onViewGroupClicked(row(0));
    EXPECT_TRUE(shown.contains("(Unnamed Group)"));
    EXPECT_TRUE(shown.contains("group_4"));
    EXPECT_TRUE(shown.contains("0XC004 (49156)"));
}

// A group snapshot (the dongle connecting, the backend starting, another
// window's change) rebuilds the rows while "Edit Details" or a row's menu is
// open. Each case runs in a child process, so that a crash fails the test.
TEST_F(GroupDialogsTest, a_snapshot_under_the_edit_dialog_or_the_row_menu_never_crashes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Case { DialogGroupStays, DialogGroupGone, MenuGroupStays };
    for (const Case c : {Case::DialogGroupStays, Case::DialogGroupGone, Case::MenuGroupStays}) {
        EXPECT_EXIT(
            {
                uitest::DialogScript dialogs;
                ASSERT_TRUE(harness.db->replaceGroups({meshGroup("Hall", 0xC001), meshGroup("Desk", 0xC002)}));
                storeArea(kArea, {record("group_1", 0xC001), record("group_2", 0xC002)});
                start();
                ASSERT_EQ(list->count(), 2);
                const auto snapshot = [&] {
                    QSignalSpy rebuilt(manager.get(), &GroupsManager::groupsListChanged);
                    harness.wrapper->requestGroups();
                    harness.drain();
                    EXPECT_EQ(rebuilt.count(), 1);
                };
                manager->runDialog = [&](QDialog& d) {
                    if (c == Case::DialogGroupGone) {
                        // Another window deleted the group meanwhile.
                        storeArea(kArea, {record("group_2", 0xC002)});
                        EXPECT_TRUE(harness.db->replaceGroups({meshGroup("Desk", 0xC002)}));
                    }
                    snapshot();
                    static_cast<CreateGroupDialog&>(d).lineEdit->setText("Hall East");
                    return int(QDialog::Accepted);
                };
                if (c == Case::MenuGroupStays) {
                    // The menu of the first row was opened before the snapshot.
                    auto* rowMenu = list->itemWidget(row(0))->findChild<GroupToolButton*>();
                    snapshot();
                    rowMenu->editAction->trigger();
                } else {
                    manager->onEditGroupClicked(row(0));
                }
                if (c == Case::DialogGroupGone) {
                    EXPECT_EQ(dialogs.titles(), QStringList{"Edit Group"});
                    EXPECT_EQ(rowKeys(), QStringList{"group_2"});
                    EXPECT_EQ(row(0)->data(GroupNameRole).toString(), "Desk");
                } else {
                    EXPECT_TRUE(dialogs.titles().isEmpty());
                    EXPECT_EQ(manager->findGroupItem("group_1")->data(GroupNameRole).toString(), "Hall East");
                    EXPECT_EQ(harness.db->listGroups().at(0).name, "Hall East");
                }
                std::fflush(nullptr);
                // Without the end-of-process leak check: the fixture still lives.
                _exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << int(c);
    }
}

}  // namespace
