#include "support/GroupsFixture.h"

#include <QCheckBox>

#include "ui/groups/GroupRoles.h"

namespace groupstest {

QStringList GroupsFixture::rowKeys() const {
    QStringList keys;
    for (int i = 0; i < list->count(); ++i) keys << list->item(i)->data(GroupKeyRole).toString();
    return keys;
}

void GroupsFixture::check(int i, bool on) const {
    list->itemWidget(list->item(i))->findChild<QCheckBox*>()->setChecked(on);
}

}  // namespace groupstest
