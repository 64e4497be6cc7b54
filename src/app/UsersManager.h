#pragma once
// The process-wide store of user accounts and role ranks, kept as the
// documents "_user_data.json" and "_roles_data.json" of the project data-file
// store, with an administrator seeded from the installation's settings.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

struct UserRecord {
    QString name;
    QString email;     // the account's key, compared exactly
    QString password;  // the stored digest (app/UsersPassword.h), never the password
    QString role;      // lower case

    QJsonObject toJson() const;
    static UserRecord fromJson(const QJsonObject& o);
    bool operator==(const UserRecord&) const = default;
};

// The administrator created when the user list is empty. Read from the
// application's settings ("Users/seededAdminEmail", "Users/seededAdminPassword")
// with the defaults below.
struct UsersSeed {
    QString email;
    QString password;
    static UsersSeed fromSettings();
};

// Where the two documents live; the default is the project data-file store.
struct UsersStorage {
    std::function<bool(const QString& name, QJsonDocument& doc)> load;
    std::function<bool(const QString& name, const QJsonDocument& doc)> save;
    static UsersStorage dataFiles();
};

class UsersManager : public QObject {
    Q_OBJECT
public:
    // The single instance, built (and loaded) on first use from any thread.
    static UsersManager* instance();

    // A store of its own, loaded at once: for tests and tools.
    UsersManager(UsersStorage storage, UsersSeed seed, int passwordIterations, QObject* parent = nullptr);
    ~UsersManager() override;

    UserRecord findUserByEmail(const QString& email) const;
    bool addUser(const QString& name, const QString& email, const QString& password, const QString& role);

    // Signs in when the e-mail names an account and the password matches its
    // digest; an unsalted digest of an older store is replaced at this login.
    bool login(const QString& email, const QString& password);
    void logout();
    // The signed-in user's e-mail; empty while nobody is signed in.
    QString currentUser() const { return currentUser_; }
    // Whether the signed-in user holds `role` (compared in lower case).
    bool currentUserHasRole(const QString& role) const;

    QList<UserRecord> users() const { return users_; }
    QMap<QString, int> roles() const { return roles_; }

    void loadRoles();
    void saveRoles();
    void loadUsers();
    void saveUsers();

signals:
    void currentUserChanged(QString email);

private:
    UsersStorage storage_;
    UsersSeed seed_;
    int iterations_;
    QList<UserRecord> users_;
    QMap<QString, int> roles_;
    QString currentUser_;
};
