// The row controls of linking mode: the link button with its failure mark and
// "Re-configure", the spinner beside the label of a row whose map linkage is
// being configured, and the label's progress or queue note.
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/control/UIGenericController.h"
#include "ui/tree/DeviceTreeLabels.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/OnOffButton.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"

namespace {

constexpr int kOverlayWidth = 13;
constexpr int kOverlayHeight = 22;

QPushButton* iconButton(QWidget* parent, const QIcon& icon, const QSize& iconSize)
{
    auto* b = new QPushButton(parent);
    b->setText(QString());
    b->setIcon(icon);
    b->setIconSize(iconSize);
    b->setFixedSize(22, 22);
    return b;
}

}  // namespace

QString ProvPanel::linkControlsStyleSheet()
{
    return QStringLiteral(
        "QPushButton#rowLinkButton { background: transparent; border: none; border-radius: 4px; padding: 3px; }"
        "QPushButton#rowLinkButton:hover { background: #EEF2F7; }"
        "QPushButton#rowLinkButton:pressed { background: #E2E8F0; }"
        "QPushButton#rowLinkButton:disabled { background: transparent; }"
        "QWidget#rowFailedMark { background: #DC2626; border-radius: 3px; }"
        "QWidget#rowProgress, QWidget#rowProgress * { background: transparent; }");
}

bool ProvPanel::isRowLinkedToMap(const QModelIndex& index)
{
    if (!index.isValid() || !linking_) return false;
    const QModelIndex first = index.siblingAtColumn(0);
    const int kind = first.data(tree::RowKindRole).toInt();
    if (kind == tree::ElementRow) {
        const quint16 element = quint16(first.data(tree::ElementAddressRole).toUInt());
        return !linking_->meshToMap().mapIdForAddress(element).trimmed().isEmpty();
    }
    if (kind != tree::NodeRow) return false;
    const QList<UiNodeDetails> nodes = linking_->snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, first.data(tree::NodeUnicastRole).toInt());
    return node && !linking_->linkedMapNodeIds(*node).isEmpty();
}

QString ProvPanel::decorateRowLabel(const QString& label, const QString& key) const
{
    if (key.isEmpty() || !linkage_) return label;
    if (linkage_->activeKeys().contains(key)) {
        const QString progress = configController_ ? QStringLiteral("%1/%2").arg(assignProgressDone_).arg(assignProgressTotal_)
                                                   : QStringLiteral("0/0");
        return QStringLiteral("%1    %2").arg(label, progress);
    }
    const QList<LinkageQueueEntry>& queue = linkage_->queue();
    if (std::any_of(queue.begin(), queue.end(), [&](const LinkageQueueEntry& e) { return e.key == key; }))
        return QStringLiteral("%1    Queued").arg(label);
    return label;
}

void ProvPanel::addLinkWidget(const QModelIndex& index, const UICommandTarget& target)
{
    if (!index.isValid() || !ui_ || !ui_->treeViewNodes) return;
    const bool linked = isRowLinkedToMap(index);
    const QString key = rowLinkKey(index);
    const bool failed = !key.isEmpty() && linkage_ && linkage_->failedKeys().contains(key);
    const bool configuring = !key.isEmpty() && linkage_ && linkage_->activeKeys().contains(key);
    QWidget* c = newActionContainer(index);
    auto* layout = static_cast<QHBoxLayout*>(c->layout());

    if (target.onOffElement != 0 && genericController_) {
        QPushButton* toggle = tree::createOnOffButton(c);
        const bool enabled = target.onOffAppKeyIndex >= 0;
        toggle->setEnabled(enabled);
        toggle->setProperty("onOffElement", int(target.onOffElement));
        paintOnOffToggle(toggle, target);
        if (!toggle->property("failed").toBool() && !tree::onOffButtonStateUnknown(toggle))
            toggle->setToolTip(enabled ? QStringLiteral("Turn On/Off")
                                       : QStringLiteral("Bind an AppKey to a Generic OnOff Server model first."));
        const quint16 element = target.onOffElement;
        auto follow = [this, target, toggle](ushort e, bool) {
            if (e == target.onOffElement) paintOnOffToggle(toggle, target);
        };
        connect(genericController_, &UIGenericController::onOffStateUpdated, toggle, follow);
        connect(genericController_, &UIGenericController::onOffSetStateUpdated, toggle, follow);
        // A failed Set shows what the device reported, marked, as the normal toggle does.
        showOnOffFailures(target, toggle);
        connect(this, &ProvPanel::onOffRowStateChanged, toggle, [this, target, toggle](ushort e) {
            if (e == target.onOffElement) paintOnOffToggle(toggle, target);
        });
        // In linking mode the set goes at once, without the spinner.
        connect(toggle, &QPushButton::clicked, this, [this, element, toggle] {
            if (!ensureConnected() || !genericController_) return;
            switchOnOffElement(element, toggle->property("onState").toBool(), tree::onOffButtonStateUnknown(toggle));
        });
        layout->addWidget(toggle, 0, Qt::AlignCenter);
    }

    const QString linkIcon = QStringLiteral(":/DORNAX/assets/link.svg");
    QPushButton* link = iconButton(
        c,
        QIcon(HelperFunc::tintPixmap(QPixmap(linkIcon), QColor(linked ? QStringLiteral("#15803D") : QStringLiteral("#64748B")))),
        QSize(15, 15));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setObjectName(QStringLiteral("rowLinkButton"));
    const QString linkText = linked ? QStringLiteral("Linked to map device") : QStringLiteral("Link with map device");
    link->setToolTip(linkText);
    link->setAccessibleName(linkText);
    link->setEnabled(!configuring);
    const QPersistentModelIndex row(index);
    connect(link, &QPushButton::clicked, this, [this, row] {
        if (row.isValid()) handleLinkingRowActivation(row);
    });
    layout->addWidget(link, 0, Qt::AlignCenter);

    auto* mark = new QWidget(c);
    mark->setFixedSize(7, 7);
    mark->setObjectName(QStringLiteral("rowFailedMark"));
    mark->setToolTip(QStringLiteral("Last configure failed"));
    mark->setVisible(failed && !configuring);
    layout->addWidget(mark, 0, Qt::AlignCenter);

    QPushButton* again = iconButton(c, QIcon(QStringLiteral(":/DORNAX/assets/refresh-ccw.svg")), QSize(14, 14));
    // Drawn like the link button: the container's transparent rule would leave it black.
    again->setObjectName(QStringLiteral("rowLinkButton"));
    again->setToolTip(QStringLiteral("Re-configure"));
    again->setAccessibleName(QStringLiteral("Re-configure"));
    again->setVisible(failed && !configuring);
    again->setEnabled(failed && !configuring);
    connect(again, &QPushButton::clicked, this, [this, key] {
        // The input of the failed change runs again; the links are already saved.
        if (linkage_ && linkage_->inputs().contains(key))
            linkage_->commitLinkChange(key, linkage_->inputs().value(key), LinkSaveStep());
    });
    layout->addWidget(again, 0, Qt::AlignCenter);
    placeActionContainer(c);
}

void ProvPanel::addLinkageProgressOverlay(const QModelIndex& index, const QString& label)
{
    if (!index.isValid() || label.isEmpty() || !ui_ || !ui_->treeViewNodes) return;
    auto* overlay = new QWidget(ui_->treeViewNodes->viewport());
    overlay->setAttribute(Qt::WA_TranslucentBackground);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setObjectName(QStringLiteral("rowProgress"));
    overlay->setFixedSize(kOverlayWidth, kOverlayHeight);
    overlay->setProperty("linkageProgressOverlay", true);
    overlay->setProperty("progressIndex", QVariant::fromValue(QPersistentModelIndex(index)));
    auto* layout = new QHBoxLayout(overlay);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new SpinnerWidget(overlay);
    spinner->setFixedSize(11, 11);
    spinner->setToolTip(QStringLiteral("Configuring linkage"));
    spinner->setAccessibleName(QStringLiteral("Configuring linkage"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    spinner->show();
    placeActionContainer(overlay);
}

void ProvPanel::placeProgressOverlay(QWidget* overlay, const QModelIndex& index)
{
    QTreeView* view = ui_->treeViewNodes;
    const QRect rect = view->visualRect(index);
    if (!rect.isValid() || rect.isEmpty()) {
        overlay->hide();
        return;
    }
    // Measured on the shown text: the plain label would put the spinner over
    // the progress note that follows it.
    QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) text = index.data(tree::PlainLabelRole).toString();
    const int textWidth = QFontMetrics(view->font()).horizontalAdvance(text);
    int x = rect.left() + 4;
    const int rightLimit = rect.right() - overlay->width() - 4;
    if (rightLimit >= x) x = std::max(x, std::min(rightLimit, rect.left() + textWidth + 24));
    overlay->move(x, rect.center().y() - overlay->height() / 2);
    showRowWidget(overlay);
}

void ProvPanel::revealCurrentLinkageTarget()
{
    if (!linkage_ || linkage_->activeKeys().isEmpty()) return;
    const QString running = linkage_->runningKey();
    revealRowByLinkKey(!running.isEmpty() && linkage_->activeKeys().contains(running)
                           ? running
                           : *linkage_->activeKeys().cbegin());
}

void ProvPanel::onAssignProgress(int done, int total)
{
    assignProgressDone_ = done;
    assignProgressTotal_ = total;
    if (linkage_ && !linkage_->activeKeys().isEmpty()) {
        rebuildTopologyTree(false);
        revealCurrentLinkageTarget();
    }
    relayoutRowWidgets();
}
