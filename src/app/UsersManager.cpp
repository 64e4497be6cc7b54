/*
 * Keeps accounts and role ranks in memory and moves them in and out as two JSON documents through
 * the load and save functions in storage_. The constructor reads the roles, then the users; when
 * no user results, addUser creates the seeded administrator and writes the user document. Later
 * changes to users_, by addUser or by the digest upgrade in login, are saved at once, while the
 * roles are written back by the destructor. currentUser_ holds just an e-mail, so a role question
 * looks up the record afresh.
 */
#include "app/UsersManager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSettings>

#include <cstdlib>
#include <mutex>

#include "app/UsersPassword.h"
#include "storage/JsonFile.h"

namespace {

const QString kUsersFile = QStringLiteral("_user_data.json");
const QString kRolesFile = QStringLiteral("_roles_data.json");

QString stringOf(const QJsonObject& o, const char* key) {
    // An absent value or one that is not a string reads as empty, so an incomplete record still
    // loads.
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

}  // namespace

QJsonObject UserRecord::toJson() const {
    return {{"name", name}, {"email", email}, {"password", password}, {"role", role}};
}

UserRecord UserRecord::fromJson(const QJsonObject& o) {
    // Filled by position: the order must follow the fields of UserRecord. All four are strings, so
    // a swap would still compile.
    return {stringOf(o, "name"), stringOf(o, "email"), stringOf(o, "password"), stringOf(o, "role")};
}

UsersSeed UsersSeed::fromSettings() {
    QSettings settings(QStringLiteral("DORNAX"), QStringLiteral("App"));
    return {settings.value(QStringLiteral("Users/seededAdminEmail"), QStringLiteral("admin@dornax.local")).toString(),
            settings.value(QStringLiteral("Users/seededAdminPassword"), QStringLiteral("admin")).toString()};
}

UsersStorage UsersStorage::dataFiles() {
    return {[](const QString& name, QJsonDocument& doc) {
                JsonFile file(name);
                if (!loadJsonFile(file)) return false;
                // Assigned only after a successful load, so the caller's document is untouched
                // when this returns false.
                doc = file.document;
                return true;
            },
            [](const QString& name, const QJsonDocument& doc) {
                JsonFile file(name);
                file.document = doc;
                return saveJsonFile(file);
            }};
}

UsersManager* UsersManager::instance() {
    static std::once_flag once;
    static UsersManager* manager = nullptr;
    // Threads that arrive during the first call wait here until the constructor, loading included,
    // has finished.
    std::call_once(once, [] {
        manager = new UsersManager(UsersStorage::dataFiles(), UsersSeed::fromSettings(), app::kPasswordIterations);
        // Destroyed at exit, which writes the roles back: while the application
        // object still stands when there is one.
        if (QCoreApplication::instance()) {
            // manager is static, so the lambda needs no capture and converts to the plain function
            // pointer that either registration takes.
            qAddPostRoutine([] { delete manager; });
        } else {
            std::atexit([] { delete manager; });
        }
    });
    return manager;
}

UsersManager::UsersManager(UsersStorage storage, UsersSeed seed, int passwordIterations, QObject* parent)
    : QObject(parent), storage_(std::move(storage)), seed_(std::move(seed)), iterations_(passwordIterations) {
    loadRoles();
    loadUsers();
}

UsersManager::~UsersManager() { saveRoles(); }

void UsersManager::loadRoles() {
    QJsonDocument doc;
    if (storage_.load && storage_.load(kRolesFile, doc)) {
        roles_.clear();
        for (const QJsonValue& v : doc.object().value(QStringLiteral("roles")).toArray()) {
            const QJsonObject o = v.toObject();
            // Keys are folded to lower case, so "Admin" and "admin" share one entry and the later
            // rank wins.
            roles_.insert(o.value(QStringLiteral("name")).toString().toLower(),
                          o.value(QStringLiteral("rank")).toInt(0));
        }
    }
    // Reached with an empty map when the document is missing or lists no roles. A failed reload
    // keeps the roles already in memory, and the defaults are not stored until saveRoles runs.
    if (roles_.isEmpty()) {
        roles_.insert(QStringLiteral("admin"), 0);
        roles_.insert(QStringLiteral("manager"), 1);
    }
}

void UsersManager::saveRoles() {
    QJsonArray list;
    for (auto it = roles_.cbegin(); it != roles_.cend(); ++it) {
        list.append(QJsonObject{{"name", it.key().toLower()}, {"rank", it.value()}});
    }
    if (storage_.save) storage_.save(kRolesFile, QJsonDocument(QJsonObject{{"roles", list}}));
}

void UsersManager::loadUsers() {
    QJsonDocument doc;
    if (storage_.load && storage_.load(kUsersFile, doc)) {
        users_.clear();
        for (const QJsonValue& v : doc.object().value(QStringLiteral("users")).toArray()) {
            users_.append(UserRecord::fromJson(v.toObject()));
        }
    }
    // Goes through addUser so that the seed's password is hashed like any other; if that fails,
    // the list stays empty and nothing is saved.
    if (users_.isEmpty()) addUser(QStringLiteral("admin"), seed_.email, seed_.password, QStringLiteral("admin"));
}

void UsersManager::saveUsers() {
    QJsonArray list;
    for (const UserRecord& u : users_) list.append(u.toJson());
    if (storage_.save) storage_.save(kUsersFile, QJsonDocument(QJsonObject{{"users", list}}));
}

UserRecord UsersManager::findUserByEmail(const QString& email) const {
    for (const UserRecord& u : users_) {
        if (u.email == email) return u;
    }
    // An unknown e-mail gives a record with empty fields, not an error.
    return {};
}

bool UsersManager::addUser(const QString& name, const QString& email, const QString& password, const QString& role) {
    for (const UserRecord& u : users_) {
        // Tested before hashing, so a duplicate costs no key derivation. The match is exact: "A@x"
        // and "a@x" are two accounts.
        if (u.email == email) return false;
    }
    const QString digest = app::hashPassword(password, iterations_);
    // Without a digest the account could never sign in; better none at all.
    if (digest.isEmpty()) return false;
    users_.append({name, email, digest, role.toLower()});
    saveUsers();
    return true;
}

bool UsersManager::login(const QString& email, const QString& password) {
    for (UserRecord& u : users_) {
        if (u.email != email) continue;
        const app::PasswordCheck check = app::checkPassword(u.password, password);
        // Leaves before currentUser_ is touched, so a failed attempt keeps an earlier sign-in.
        if (check == app::PasswordCheck::Wrong) return false;
        if (check == app::PasswordCheck::MatchNeedsUpgrade) {
            const QString digest = app::hashPassword(password, iterations_);
            // Without a new digest the old one stays, the login still succeeds, and the upgrade is
            // tried again next time.
            if (!digest.isEmpty()) {
                u.password = digest;
                saveUsers();
            }
        }
        currentUser_ = email;
        emit currentUserChanged(currentUser_);
        return true;
    }
    return false;
}

void UsersManager::logout() {
    // Listeners hear of a logout only when somebody was signed in.
    if (currentUser_.isEmpty()) return;
    currentUser_.clear();
    emit currentUserChanged(currentUser_);
}

bool UsersManager::currentUserHasRole(const QString& role) const {
    // Needed because the lookup's empty record would otherwise match an empty role name.
    if (currentUser_.isEmpty()) return false;
    return findUserByEmail(currentUser_).role == role.toLower();
}
