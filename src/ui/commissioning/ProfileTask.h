#pragma once
// One configuration step, a configuration profile and one model to configure:
// the plain records that the task builders produce and the profile runner
// executes.
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace ProfileTaskType {
inline constexpr int SelectNode = 0;
inline constexpr int CompositionGet = 1;
inline constexpr int AppKeyAdd = 2;
inline constexpr int Bind = 3;
inline constexpr int SubAdd = 4;
inline constexpr int PubSet = 5;
inline constexpr int SubDel = 6;
inline constexpr int PubClear = 7;
}  // namespace ProfileTaskType

// "SelectNode", "CompositionGet", ... ; "Task" for any other value.
QString profileTaskTypeName(int type);
// Bind to PubClear: the tasks that act on one model of one element.
bool isModelTaskType(int type);

struct ProfileTask {
    quint16 unicast = 0;
    int type = ProfileTaskType::SelectNode;
    quint16 elementAddress = 0;
    quint32 modelId = 0;  // above 0xFFFF: vendor model, company id in the upper half
    quint16 address = 0;  // subscription address, or the publish address
    quint8 ttl = 3;
    quint8 period = 0;  // the mesh publish-period byte
    quint8 retransmit = 0;
    int netKeyIndex = 0;
    int appKeyIndex = 0;

    bool operator==(const ProfileTask&) const = default;
};

struct MeshProfile {
    QString name = QStringLiteral("Default");  // a label; no builder reads it
    int netKeyIndex = -1;  // below 0: the builder's own argument
    int appKeyIndex = -1;
    bool bind = true;
    bool subscribe = true;
    bool publish = true;
    QList<quint16> subscriptions;
    quint16 publishAddress = 0;  // 0: no publication
    quint8 ttl = 3;
    quint8 period = 0;
    quint8 retransmit = 0;
};

struct ModelTarget {
    quint16 unicast = 0;
    quint16 elementAddress = 0;
    quint32 modelId = 0;
};

Q_DECLARE_METATYPE(ProfileTask)
Q_DECLARE_METATYPE(MeshProfile)
Q_DECLARE_METATYPE(ModelTarget)
