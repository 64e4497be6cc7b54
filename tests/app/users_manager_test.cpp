#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <map>

#include "app/UsersManager.h"
#include "app/UsersPassword.h"

namespace {

// The two documents in memory, with a count of the writes of each.
struct MemoryStore {
    std::map<QString, QJsonDocument> docs;
    std::map<QString, int> saves;
    UsersStorage storage() {
        return {[this](const QString& name, QJsonDocument& doc) {
                    auto it = docs.find(name);
                    if (it == docs.end()) return false;
                    doc = it->second;
                    return true;
                },
                [this](const QString& name, const QJsonDocument& doc) {
                    docs[name] = doc;
                    ++saves[name];
                    return true;
                }};
    }
    QJsonArray users() const { return docs.at("_user_data.json").object().value("users").toArray(); }
};

const UsersSeed kSeed{"root@example.test", "seed-pass"};
constexpr int kFastIterations = 1000;

QString legacyDigest(const QString& password) {
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

TEST(UsersManager, a_fresh_store_seeds_the_roles_and_the_configured_administrator) {
    MemoryStore store;
    {
        UsersManager users(store.storage(), kSeed, kFastIterations);
        EXPECT_EQ(users.roles(), (QMap<QString, int>{{"admin", 0}, {"manager", 1}}));
        ASSERT_EQ(users.users().size(), 1);
        const UserRecord admin = users.users().front();
        EXPECT_EQ(admin.name, "admin");
        EXPECT_EQ(admin.email, kSeed.email);
        EXPECT_EQ(admin.role, "admin");
        // A salted slow digest, never the password or its bare SHA-256.
        EXPECT_TRUE(admin.password.startsWith("pbkdf2-sha256$1000$"));
        EXPECT_FALSE(admin.password.contains(kSeed.password));
        EXPECT_NE(admin.password, legacyDigest(kSeed.password));
        // Users are written at once, roles only when the store goes.
        EXPECT_EQ(store.saves["_user_data.json"], 1);
        EXPECT_EQ(store.saves.count("_roles_data.json"), 0u);
        EXPECT_EQ(store.users().at(0).toObject().value("email").toString(), kSeed.email);
    }
    EXPECT_EQ(store.saves["_roles_data.json"], 1);
    EXPECT_EQ(store.docs["_roles_data.json"].object(),
              (QJsonObject{{"roles", QJsonArray{QJsonObject{{"name", "admin"}, {"rank", 0}},
                                                QJsonObject{{"name", "manager"}, {"rank", 1}}}}}));
}

TEST(UsersManager, stored_roles_load_in_lower_case_without_defaults) {
    MemoryStore store;
    store.docs["_roles_data.json"] = QJsonDocument(QJsonObject{
        {"roles", QJsonArray{QJsonObject{{"name", "Admin"}, {"rank", 3}}, QJsonObject{{"name", "viewer"}}}}});
    UsersManager users(store.storage(), kSeed, kFastIterations);
    EXPECT_EQ(users.roles(), (QMap<QString, int>{{"admin", 3}, {"viewer", 0}}));
}

TEST(UsersManager, an_empty_users_array_is_treated_as_missing) {
    MemoryStore store;
    store.docs["_user_data.json"] = QJsonDocument(QJsonObject{{"users", QJsonArray{}}});
    UsersManager users(store.storage(), kSeed, kFastIterations);
    ASSERT_EQ(users.users().size(), 1);
    EXPECT_EQ(store.users().size(), 1);
}

TEST(UsersManager, e_mail_is_an_exact_case_sensitive_key) {
    MemoryStore store;
    UsersManager users(store.storage(), kSeed, kFastIterations);
    EXPECT_FALSE(users.addUser("again", kSeed.email, "x", "manager"));
    EXPECT_TRUE(users.addUser("Shouty", kSeed.email.toUpper(), "x", "MANAGER"));
    EXPECT_EQ(users.users().size(), 2);
    EXPECT_EQ(users.findUserByEmail(kSeed.email.toUpper()).role, "manager");
    EXPECT_EQ(users.findUserByEmail(kSeed.email).name, "admin");
    EXPECT_EQ(users.findUserByEmail(""), UserRecord{});
    EXPECT_EQ(store.saves["_user_data.json"], 2);
}

TEST(UsersManager, login_checks_the_password_and_logout_forgets_the_user) {
    MemoryStore store;
    UsersManager users(store.storage(), kSeed, kFastIterations);
    QSignalSpy changed(&users, &UsersManager::currentUserChanged);
    EXPECT_FALSE(users.login(kSeed.email, "wrong"));
    EXPECT_FALSE(users.login(kSeed.email.toUpper(), kSeed.password));
    EXPECT_FALSE(users.login("", ""));
    EXPECT_EQ(users.currentUser(), "");
    EXPECT_FALSE(users.currentUserHasRole("admin"));

    EXPECT_TRUE(users.login(kSeed.email, kSeed.password));
    EXPECT_EQ(users.currentUser(), kSeed.email);
    EXPECT_TRUE(users.currentUserHasRole("Admin"));
    EXPECT_FALSE(users.currentUserHasRole("manager"));
    users.logout();
    EXPECT_EQ(users.currentUser(), "");
    EXPECT_FALSE(users.currentUserHasRole("admin"));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toString(), kSeed.email);
    EXPECT_EQ(changed.at(1).at(0).toString(), "");
}

TEST(UsersManager, an_unsalted_digest_of_an_older_store_is_accepted_once_and_replaced) {
    MemoryStore store;
    store.docs["_user_data.json"] = QJsonDocument(QJsonObject{
        {"users", QJsonArray{UserRecord{"old", "old@example.test", legacyDigest("hunter2"), "manager"}.toJson()}}});
    UsersManager users(store.storage(), kSeed, kFastIterations);
    EXPECT_FALSE(users.login("old@example.test", "hunter3"));
    EXPECT_EQ(users.findUserByEmail("old@example.test").password, legacyDigest("hunter2"));

    EXPECT_TRUE(users.login("old@example.test", "hunter2"));
    const QString upgraded = users.findUserByEmail("old@example.test").password;
    EXPECT_TRUE(upgraded.startsWith("pbkdf2-sha256$"));
    EXPECT_EQ(store.users().at(0).toObject().value("password").toString(), upgraded);
    users.logout();
    // The new digest verifies; the old one is gone for good.
    EXPECT_TRUE(users.login("old@example.test", "hunter2"));
    EXPECT_EQ(users.findUserByEmail("old@example.test").password, upgraded);
}

TEST(UsersPassword, digests_are_salted_and_malformed_ones_never_match) {
    const QString a = app::hashPassword("pw", kFastIterations);
    const QString b = app::hashPassword("pw", kFastIterations);
    EXPECT_NE(a, b);
    EXPECT_EQ(app::checkPassword(a, "pw"), app::PasswordCheck::Match);
    EXPECT_EQ(app::checkPassword(b, "pW"), app::PasswordCheck::Wrong);
    for (const QString& bad : {QString(), QString("pbkdf2-sha256$0$00$00"), QString("pbkdf2-sha256$x$00$00"),
                               QString("pbkdf2-sha256$1000$$") + QString(64, 'a'),
                               QString("pbkdf2-sha256$1000$0011$abcd"), legacyDigest("pw").toUpper()}) {
        EXPECT_EQ(app::checkPassword(bad, "pw"), app::PasswordCheck::Wrong) << bad.toStdString();
    }
}

TEST(UsersSeed, the_administrator_comes_from_the_settings_with_defaults) {
    QStandardPaths::setTestModeEnabled(true);
    QSettings settings("DORNAX", "App");
    settings.remove("Users");
    settings.sync();
    const UsersSeed defaults = UsersSeed::fromSettings();
    EXPECT_FALSE(defaults.email.isEmpty());
    EXPECT_FALSE(defaults.password.isEmpty());
    settings.setValue("Users/seededAdminEmail", "ops@example.test");
    settings.setValue("Users/seededAdminPassword", "long secret");
    settings.sync();
    const UsersSeed configured = UsersSeed::fromSettings();
    EXPECT_EQ(configured.email, "ops@example.test");
    EXPECT_EQ(configured.password, "long secret");
    settings.remove("Users");
}
