/*
 * Turns configuration tasks into two kinds of text: ids, built by profileTaskKey and numbered by
 * profileTaskIds so that equal tasks of one list stay apart, and readable lines for progress and
 * failures, which share the type names and the model text. No state is kept between calls. A new
 * task type needs a case in each switch; without one it reads "Task" and its key is "task".
 */
#include "ui/commissioning/ProfileTaskText.h"

#include <QHash>

#include "mesh/Formatting.h"
#include "storage/NetworkModelRecords.h"

QString profileTaskTypeName(int type) {
    switch (type) {
    case ProfileTaskType::SelectNode: return QStringLiteral("SelectNode");
    case ProfileTaskType::CompositionGet: return QStringLiteral("CompositionGet");
    case ProfileTaskType::AppKeyAdd: return QStringLiteral("AppKeyAdd");
    case ProfileTaskType::Bind: return QStringLiteral("Bind");
    case ProfileTaskType::SubAdd: return QStringLiteral("SubAdd");
    case ProfileTaskType::PubSet: return QStringLiteral("PubSet");
    case ProfileTaskType::SubDel: return QStringLiteral("SubDel");
    case ProfileTaskType::PubClear: return QStringLiteral("PubClear");
    default: return QStringLiteral("Task");
    }
}

// Relies on the type constants running without a gap from Bind (3) to PubClear (7). AppKeyAdd (2)
// falls outside; a new model task must be numbered inside the range, or the range widened.
bool isModelTaskType(int type) { return type >= ProfileTaskType::Bind && type <= ProfileTaskType::PubClear; }

QString profileTaskKey(const ProfileTask& t) {
    // The arg() calls with several arguments take strings, so numbers are converted first; a
    // quint8 such as ttl comes out as decimal digits, not as a character.
    const auto n = [](auto v) { return QString::number(v); };
    switch (t.type) {
    case ProfileTaskType::SelectNode: return QStringLiteral("select:%1").arg(t.unicast);
    case ProfileTaskType::CompositionGet: return QStringLiteral("comp:%1").arg(t.unicast);
    case ProfileTaskType::AppKeyAdd:
        return QStringLiteral("appkey:%1:%2:%3").arg(n(t.unicast), n(t.netKeyIndex), n(t.appKeyIndex));
    case ProfileTaskType::Bind:
        // The net key index is left out, so Bind tasks that differ in it alone share a key and
        // only the number added by profileTaskIds separates them.
        return QStringLiteral("bind:%1:%2:%3:%4").arg(n(t.unicast), n(t.elementAddress), n(t.modelId),
                                                      n(t.appKeyIndex));
    case ProfileTaskType::SubAdd:
        return QStringLiteral("subadd:%1:%2:%3:%4").arg(n(t.unicast), n(t.elementAddress), n(t.modelId),
                                                        n(t.address));
    case ProfileTaskType::PubSet:
        return QStringLiteral("pubset:%1:%2:%3:%4:%5:%6:%7:%8")
            .arg(n(t.unicast), n(t.elementAddress), n(t.modelId), n(t.address), n(t.appKeyIndex), n(t.ttl),
                 n(t.period), n(t.retransmit));
    case ProfileTaskType::SubDel:
        return QStringLiteral("subdel:%1:%2:%3:%4").arg(n(t.unicast), n(t.elementAddress), n(t.modelId),
                                                        n(t.address));
    case ProfileTaskType::PubClear:
        return QStringLiteral("pubclear:%1:%2:%3").arg(n(t.unicast), n(t.elementAddress), n(t.modelId));
    default: return QStringLiteral("task");
    }
}

QStringList profileTaskIds(const QList<ProfileTask>& tasks) {
    QStringList ids;
    ids.reserve(tasks.size());
    QHash<QString, int> seen;
    for (const ProfileTask& t : tasks) {
        const QString key = profileTaskKey(t);
        // A new key starts at 0 and is raised after use: two equal Bind tasks give
        // bind:5:6:4096:0#0 and bind:5:6:4096:0#1.
        ids.append(QStringLiteral("%1#%2").arg(key).arg(seen[key]++));
    }
    return ids;
}

QString profileModelText(quint32 modelId) {
    // Both texts go in with one arg() call, so a percent sign in a model name is not taken for a
    // place marker.
    return QStringLiteral("%1 (%2)").arg(formatHexAuto(modelId), QString::fromStdString(modelDisplayName(modelId)));
}

QString profileTaskText(const ProfileTask& t) {
    const QString node = formatHex16Text(t.unicast);
    const QString element = formatHex16Text(t.elementAddress);
    const QString address = formatHex16Text(t.address);
    switch (t.type) {
    case ProfileTaskType::SelectNode: return QStringLiteral("SelectNode %1").arg(node);
    case ProfileTaskType::CompositionGet: return QStringLiteral("CompositionGet %1").arg(node);
    case ProfileTaskType::AppKeyAdd:
        return QStringLiteral("AppKeyAdd %1 nk=%2 ak=%3").arg(node).arg(t.netKeyIndex).arg(t.appKeyIndex);
    case ProfileTaskType::Bind:
        return QStringLiteral("Bind %1 e=%2 m=%3").arg(node, element, profileModelText(t.modelId));
    case ProfileTaskType::PubClear:
        return QStringLiteral("PubClear %1 e=%2 m=%3").arg(node, element, profileModelText(t.modelId));
    case ProfileTaskType::SubAdd:
    case ProfileTaskType::PubSet:
    case ProfileTaskType::SubDel:
        return QStringLiteral("%1 %2 e=%3 m=%4 a=%5")
            .arg(profileTaskTypeName(t.type), node, element, profileModelText(t.modelId), address);
    default: return QStringLiteral("Task");
    }
}

QString profileTaskFailureText(const ProfileTask& t) {
    // Node-level tasks can leave the model and element at their default 0, so only model tasks
    // print them.
    if (isModelTaskType(t.type))
        return QStringLiteral("%1: %2 (node=%3 elem=%4)")
            .arg(profileTaskTypeName(t.type), QString::fromStdString(modelDisplayName(t.modelId)),
                 formatHex16Text(t.unicast), formatHex16Text(t.elementAddress));
    return QStringLiteral("%1 (node=%2)").arg(profileTaskTypeName(t.type), formatHex16Text(t.unicast));
}
