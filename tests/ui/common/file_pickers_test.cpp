// Where the file pickers open.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "ui/common/Dialogs.h"

TEST(FilePickers, open_in_the_home_folder_then_where_the_user_last_picked_and_never_in_the_working_folder)
{
    QTemporaryDir working, chosen;
    const QString before = QDir::currentPath();
    QDir::setCurrent(working.path());
    QStringList places;
    QString answer;
    ui::setDialogAnswerer([&](const ui::DialogRequest& r) {
        places << r.text;
        ui::DialogAnswer a;
        a.accepted = !answer.isEmpty();
        a.value = answer;
        return a;
    });

    ui::openFileName(nullptr, QStringLiteral("Select floor map"), QString(), QStringLiteral("Images (*.png)"));
    ui::saveFileName(nullptr, QStringLiteral("Export Keys to CSV"), QStringLiteral("keys.csv"), QString());
    answer = chosen.filePath(QStringLiteral("plan.png"));
    EXPECT_EQ(ui::openFileName(nullptr, QStringLiteral("Select floor map"), QString(), QString()), answer);
    answer.clear();  // cancelled: the place stays
    ui::saveFileName(nullptr, QStringLiteral("Export Data"), QStringLiteral("data_backup_1.zip"), QString());
    ui::openFileName(nullptr, QStringLiteral("Select Icon"), QStringLiteral("/etc/hostname"), QString());

    ui::setDialogAnswerer({});
    QDir::setCurrent(before);
    ASSERT_EQ(places.size(), 5);
    // Earlier tests of this process may have picked a folder already: the first place is that or home.
    EXPECT_NE(places[0], working.path());
    EXPECT_TRUE(QDir::isAbsolutePath(places[0]));
    EXPECT_EQ(places[1], QDir(places[0]).filePath(QStringLiteral("keys.csv")));
    EXPECT_EQ(places[3], chosen.filePath(QStringLiteral("data_backup_1.zip")));
    EXPECT_EQ(places[4], QStringLiteral("/etc/hostname"));
}
