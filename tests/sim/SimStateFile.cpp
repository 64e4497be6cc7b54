#include "sim/SimStateFile.h"

#include <map>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace sim {

bool loadStateFile(const std::string& path, SimMesh& mesh, std::string* error)
{
    QFile file(QString::fromStdString(path));
    if (!file.exists())
        return true;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = path + ": " + why;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString().toStdString());
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value("nodes").isArray())
        return fail("not a state file of the simulator (a JSON object with \"nodes\")");

    std::map<std::string, QJsonObject> saved;
    for (const QJsonValue& v : doc.object().value("nodes").toArray())
        saved[v.toObject().value("uuid").toString().toStdString()] = v.toObject();

    // Every node is checked before any changes: a failed restore leaves its node as it was, and
    // the nodes restored before it are put back from their own earlier state.
    std::string failure;
    mesh.invoke([&] {
        std::vector<std::pair<size_t, std::string>> before;
        for (size_t i = 0; i < mesh.size() && failure.empty(); ++i) {
            SimNode& node = mesh.node(i);
            auto it = saved.find(toHex(node.options().uuid));
            if (it == saved.end())
                continue;
            before.emplace_back(i, node.saveState());
            std::string why;
            if (!node.restoreState(QJsonDocument(it->second).toJson().toStdString(), &why))
                failure = "node " + std::to_string(i + 1) + ": " + why;
        }
        if (!failure.empty())
            for (auto& [i, state] : before)
                mesh.node(i).restoreState(state, nullptr);
    });
    return failure.empty() ? true : fail(failure);
}

std::string stateFileText(SimMesh& mesh)
{
    QJsonArray nodes;
    mesh.invoke([&] {
        for (size_t i = 0; i < mesh.size(); ++i)
            nodes.append(QJsonDocument::fromJson(QByteArray::fromStdString(mesh.node(i).saveState())).object());
    });
    return QJsonDocument(QJsonObject{{"nodes", nodes}}).toJson(QJsonDocument::Indented).toStdString();
}

bool writeStateFile(const std::string& path, const std::string& text, std::string* error)
{
    QSaveFile file(QString::fromStdString(path));
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                    file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
    if (!ok && error)
        *error = path + ": " + file.errorString().toStdString();
    return ok;
}

} // namespace sim
