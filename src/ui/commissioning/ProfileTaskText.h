#pragma once
// The texts of configuration tasks: ids that tell the tasks of one list apart,
// the texts the runner shows and logs, and its failure texts.
#include <QList>
#include <QString>
#include <QStringList>

#include "ui/commissioning/ProfileTask.h"

// "select:5", "bind:5:6:4096:0", ...; "task" for an unknown type.
QString profileTaskKey(const ProfileTask& task);
// The key of each task followed by "#" and how often it came before: select:5#0.
QStringList profileTaskIds(const QList<ProfileTask>& tasks);
// "Bind 0X0005 e=0X0006 m=0X1000 (Generic OnOff Server)", ...
QString profileTaskText(const ProfileTask& task);
// "Bind: <model name> (node=0X0005 elem=0X0006)"; "SelectNode (node=0X0005)".
QString profileTaskFailureText(const ProfileTask& task);
// "0X1000 (Generic OnOff Server)".
QString profileModelText(quint32 modelId);
