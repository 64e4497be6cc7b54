#include "ui/groups/GroupToolButtons.h"

#include <QMenu>

#include "ui/common/HelperFunc.h"

namespace {

QIcon menuIcon(const char* name) {
    return QIcon(HelperFunc::tintPixmap(QPixmap(QStringLiteral(":/DORNAX/assets") + QLatin1String(name)),
                                        QColor(QStringLiteral("#636874"))));
}

}  // namespace

GroupsToolButton::GroupsToolButton(QWidget* parent) : EllipsisToolButton(parent) {
    mergeAction = menu()->addAction(menuIcon("/squares-unite.svg"), QStringLiteral("Merge Group(s)"));
    deleteAction = menu()->addAction(menuIcon("/trash.svg"), QStringLiteral("Delete Group(s)"));
}

GroupToolButton::GroupToolButton(QWidget* parent) : EllipsisToolButton(parent) {
    viewAction = menu()->addAction(menuIcon("/eye.svg"), QStringLiteral("View Details"));
    editAction = menu()->addAction(menuIcon("/pencil.svg"), QStringLiteral("Edit Details"));
}
