#pragma once
// A users store that starts empty and keeps nothing: the seeded
// administrator, with a fast digest, and no file touched.
#include <memory>

#include "app/UsersManager.h"

namespace audittest {

inline const UsersSeed kTestSeed{"ann@example.test", "pw"};

inline std::unique_ptr<UsersManager> makeUsers() {
    return std::make_unique<UsersManager>(
        UsersStorage{[](const QString&, QJsonDocument&) { return false; },
                     [](const QString&, const QJsonDocument&) { return true; }},
        kTestSeed, 1000);
}

}  // namespace audittest
