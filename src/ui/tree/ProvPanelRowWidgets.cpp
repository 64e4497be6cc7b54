// The small live controls at the right edge of the tree's rows: on/off
// toggle and "Open Controls", the sensor status button, and their placement
// over the viewport.
#include <QDebug>
#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/control/RequestOutcome.h"
#include "ui/control/UICommandController.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/tree/DeviceTreeLabels.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/OnOffButton.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"

namespace {

constexpr int kContainerWidth = 102;
constexpr int kContainerHeight = 22;
constexpr int kToggleDelayMs = 16;
constexpr int kRowWidgetMargin = 16;  // nodes beyond either edge of the view whose widgets are made
// Controls made per pass of a scroll for rows out of view: each costs a
// polish of its buttons, and a step brings a few nodes' worth into the margin.
constexpr int kAheadControlsPerPass = 4;
// Control containers kept for reuse once their row leaves the margin: a
// scroll step lets go of a few and takes a few.
constexpr qsizetype kControlPoolSize = 32;

QIcon sliderIcon()
{
    return QIcon(HelperFunc::tintPixmap(QPixmap(QStringLiteral(":/DORNAX/assets/slider.svg")),
                                        QColor(QStringLiteral("#64748B"))));
}

TextButton* smallIconButton(QWidget* parent, const QString& name, const char* objectName, const QIcon& icon)
{
    auto* b = new TextButton(parent, true);
    // The tree view's sheet draws it, in place of the button's own look.
    b->setStyleSheet(QString());
    b->setObjectName(QLatin1String(objectName));
    b->setText(QString());
    b->setIcon(icon);
    b->setIconSize(QSize(14, 14));
    b->setFixedSize(22, 22);
    b->setToolTip(name);
    b->setAccessibleName(name);
    return b;
}

// Row buttons look alike: a scroll paints dozens of them per frame, each
// through the style sheet's rounded borders. A button is painted once per
// look into a pixmap, and the pixmap is drawn after that. The look is what
// its sheet, size, state and contents make it.
class RowButtonPaintCache : public QObject {
public:
    explicit RowButtonPaintCache(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
            pixmaps_.clear();
            return false;
        case QEvent::Paint:
            break;
        default:
            return false;
        }
        if (auto* dot = qobject_cast<QWidget*>(watched); dot && dot->objectName() == QLatin1String("onOffIndicator"))
            return paintDot(dot, static_cast<QPaintEvent*>(event));
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || button->menu()) return false;
        return drawCached(button, static_cast<QPaintEvent*>(event), keyOf(button, button->devicePixelRatioF()),
                          [button](QPixmap& pixmap) {
                              // What QPushButton's own paint event draws, with the option it makes.
                              QStylePainter painter(&pixmap, button);
                              QStyleOptionButton option;
                              option.initFrom(button);
                              option.features = QStyleOptionButton::None;
                              if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
                              if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
                              if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
                              if (button->isDown()) option.state |= QStyle::State_Sunken;
                              if (button->isChecked()) option.state |= QStyle::State_On;
                              if (!button->isFlat() && !button->isDown()) option.state |= QStyle::State_Raised;
                              option.text = button->text();
                              option.icon = button->icon();
                              option.iconSize = button->iconSize();
                              painter.drawControl(QStyle::CE_PushButton, option);
                          });
    }

private:
    // The toggle's indicator dot: its sheet's rounded border, which the
    // widget's background pass would draw, from a pixmap per sheet and size.
    bool paintDot(QWidget* dot, QPaintEvent* event)
    {
        if (!dot->testAttribute(Qt::WA_StyledBackground)) return false;
        const qreal ratio = dot->devicePixelRatioF();
        const QString key = QStringLiteral("dot|%1|%2|%3|%4|%5")
                                .arg(dot->styleSheet())
                                .arg(dot->width())
                                .arg(dot->height())
                                .arg(ratio)
                                .arg(int(dot->isEnabled()));
        return drawCached(dot, event, key, [dot](QPixmap& pixmap) {
            QPainter painter(&pixmap);
            QStyleOption option;
            option.initFrom(dot);
            dot->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, dot);
        });
    }

    // Paints `widget` from the pixmap kept for `key`, rendering it once with
    // `render` into a transparent pixmap of the widget's size.
    template <typename Render>
    bool drawCached(QWidget* widget, QPaintEvent* event, const QString& key, Render render)
    {
        auto it = pixmaps_.constFind(key);
        if (it == pixmaps_.constEnd()) {
            const qreal ratio = widget->devicePixelRatioF();
            QPixmap pixmap(widget->size() * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            render(pixmap);
            if (pixmaps_.size() > 256) pixmaps_.clear();
            it = pixmaps_.insert(key, pixmap);
        }
        QPainter painter(widget);
        painter.setClipRegion(event->region());
        painter.drawPixmap(0, 0, *it);
        return true;
    }

    static QString keyOf(const QPushButton* b, qreal ratio)
    {
        QStringList parts = {QLatin1String(b->metaObject()->className()), b->objectName(), b->styleSheet(),
                             b->text(), b->font().family(), QString::number(qHash(b->font())),
                             QString::number(b->font().pointSizeF())};
        for (qint64 v : {qint64(b->width()), qint64(b->height()), qint64(ratio * 100), qint64(b->isEnabled()),
                         qint64(b->testAttribute(Qt::WA_UnderMouse)), qint64(b->isDown()), qint64(b->isChecked()),
                         qint64(b->hasFocus()), qint64(b->isActiveWindow()), qint64(b->icon().cacheKey()),
                         qint64(b->iconSize().width()), qint64(b->iconSize().height()),
                         qint64(b->palette().color(QPalette::ButtonText).rgba()),
                         qint64(b->isFlat()), qint64(b->isDefault())})
            parts.append(QString::number(v));
        return parts.join(QLatin1Char('|'));
    }

    QHash<QString, QPixmap> pixmaps_;
};

SpinnerWidget* rowSpinner(QWidget* parent, const QString& name)
{
    auto* s = new SpinnerWidget(parent);
    s->setFixedSize(11, 11);
    s->setToolTip(name);
    s->setAccessibleName(name);
    s->hide();
    return s;
}

}  // namespace

QString ProvPanel::rowControlsStyleSheet()
{
    // On the tree view once, for every row widget: a sheet of a widget's own
    // costs a parse and a polish per widget. The container and everything in
    // it are transparent; the rules after that one draw its parts.
    return QStringLiteral(
               "QWidget#rowActions, QWidget#rowActions * { background: transparent; }"
               "QPushButton#rowControlsButton, QPushButton#rowSensorButton { background: #F8FAFC; "
               "border: 1px solid #D9DEE7; border-radius: 4px; padding: 3px; }"
               "QPushButton#rowControlsButton:hover, QPushButton#rowSensorButton:hover { background: #EEF2F7; "
               "border-color: #CBD5E1; }"
               "QPushButton#rowControlsButton:pressed, QPushButton#rowSensorButton:pressed { background: #E2E8F0; }"
               "QPushButton#rowControlsButton:disabled { background: #F8FAFC; border-color: #E2E8F0; }") +
           linkControlsStyleSheet();
}

QString ProvPanel::rowLinkKey(const QModelIndex& index) const
{
    if (!index.isValid()) return QString();
    const QModelIndex first = index.siblingAtColumn(0);
    const int kind = first.data(tree::RowKindRole).toInt();
    if (kind == tree::ElementRow) return tree::elementLinkKey(quint16(first.data(tree::ElementAddressRole).toUInt()));
    if (kind != tree::NodeRow) return QString();
    for (QModelIndex i = first; i.isValid(); i = i.parent())
        if (i.data(tree::NodeUnicastRole).isValid()) return tree::nodeLinkKey(i.data(tree::NodeUnicastRole).toInt());
    return QString();
}

const QIcon& ProvPanel::rowButtonIcon()
{
    // One icon for every row button: its cache key names the look.
    if (rowButtonIcon_.isNull()) rowButtonIcon_ = sliderIcon();
    return rowButtonIcon_;
}

void ProvPanel::cacheRowButtonPaint(QPushButton* button)
{
    if (!rowButtonPaintCache_) rowButtonPaintCache_ = new RowButtonPaintCache(this);
    button->installEventFilter(rowButtonPaintCache_);
    if (auto* dot = button->findChild<QWidget*>(QStringLiteral("onOffIndicator"))) {
        // The filter draws the dot's styled background in place of the background pass.
        dot->setAttribute(Qt::WA_NoSystemBackground);
        dot->installEventFilter(rowButtonPaintCache_);
    }
}

QWidget* ProvPanel::newActionContainer(const QModelIndex& index)
{
    auto* c = new QWidget(ui_->treeViewNodes->viewport());
    c->setObjectName(QStringLiteral("rowActions"));
    c->setAttribute(Qt::WA_TranslucentBackground);
    c->setFixedSize(kContainerWidth, kContainerHeight);
    c->setProperty("actionIndex", QVariant::fromValue(QPersistentModelIndex(index)));
    auto* layout = new QHBoxLayout(c);
    layout->setSpacing(3);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    return c;
}

void ProvPanel::placeActionContainer(QWidget* container)
{
    rowWidgets_.append(container);
    RowWidgetEntry& entry = rowWidgetEntries_[container];
    entry.overlay = container->property("linkageProgressOverlay").toBool();
    entry.index = container->property(entry.overlay ? "progressIndex" : "actionIndex").value<QPersistentModelIndex>();
    entry.signature.clear();
    entry.target = UICommandTarget();
    // Only the new container: placing all of them for each new one costs a
    // rebuild of many rows quadratic time. A rebuild places them all at its end.
    if (!rowWidgetPlacementSuspended_) placeRowWidget(container, visibleTreeRows());
}

QWidget* ProvPanel::takeControlContainer(const QModelIndex& index)
{
    // One let go of by a row that left the view's margin: made and polished
    // already, it only needs its new row.
    while (!controlPool_.isEmpty()) {
        QPointer<QWidget> c = controlPool_.takeLast();
        if (!c) continue;
        c->setProperty("actionIndex", QVariant::fromValue(QPersistentModelIndex(index)));
        return c;
    }
    QWidget* c = newActionContainer(index);
    ControlParts parts;
    auto* open = smallIconButton(c, QStringLiteral("Open Controls"), "rowControlsButton", rowButtonIcon());
    QPushButton* toggle = tree::createOnOffButton(c);
    parts.open = open;
    parts.toggle = toggle;
    parts.spinner = rowSpinner(c, QStringLiteral("Requesting On/Off state"));
    cacheRowButtonPaint(toggle);
    cacheRowButtonPaint(open);
    auto* inner = new QWidget(c);
    auto* innerLayout = new QHBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    innerLayout->setSpacing(8);
    innerLayout->addWidget(toggle);
    innerLayout->addWidget(open);
    auto* layout = static_cast<QHBoxLayout*>(c->layout());
    layout->addWidget(parts.spinner, 0, Qt::AlignCenter);
    layout->addWidget(inner, 0, Qt::AlignCenter);
    controlParts_.insert(c, parts);
    return c;
}

void ProvPanel::forgetRowWidget(const QWidget* w)
{
    rowWidgetEntries_.remove(w);
    controlParts_.remove(w);
}

void ProvPanel::releaseRowWidget(QWidget* w)
{
    // Hidden at once: deleteLater leaves it painted until the event loop runs.
    w->hide();
    const auto parts = controlParts_.find(w);
    if (parts == controlParts_.end() || controlPool_.size() >= kControlPoolSize) {
        forgetRowWidget(w);
        w->deleteLater();
        return;
    }
    rowWidgetEntries_.remove(w);  // back when a row takes it
    // Kept for the next row that wants controls: it answers nothing of its
    // old row from now on.
    for (const QMetaObject::Connection& c : std::as_const(parts->connections)) disconnect(c);
    parts->connections.clear();
    parts->toggle->setDown(false);
    parts->open->setDown(false);
    w->setProperty("actionIndex", QVariant());
    w->setProperty("rowWidgetSpec", QVariant());
    controlPool_.append(w);
}

void ProvPanel::clearRowWidgets()
{
    for (const QPointer<QWidget>& w : std::as_const(rowWidgets_))
        if (w) {
            w->hide();
            w->deleteLater();
        }
    rowWidgets_.clear();
    for (const QPointer<QWidget>& w : std::as_const(controlPool_))
        if (w) w->deleteLater();
    controlPool_.clear();
    rowWidgetEntries_.clear();
    controlParts_.clear();
}

void ProvPanel::addControlWidget(const QModelIndex& index, const UICommandTarget& target, bool queryLiveState)
{
    if (!index.isValid() || !ui_ || !ui_->treeViewNodes) return;
    QWidget* c = takeControlContainer(index);
    ControlParts& parts = controlParts_[c];
    QList<QMetaObject::Connection>& connections = parts.connections;
    QPushButton* open = parts.open;
    QPushButton* toggle = parts.toggle;
    QWidget* spinner = parts.spinner;

    const bool anyKey = target.onOffAppKeyIndex >= 0 || target.ctlAppKeyIndex >= 0 || target.lightnessAppKeyIndex >= 0;
    open->setEnabled(anyKey);
    open->setToolTip(anyKey ? QStringLiteral("Open Controls")
                            : QStringLiteral("Bind an AppKey to at least one supported server model first."));
    connections.append(connect(open, &QPushButton::clicked, this, [this, target, open] {
        if (!ensureConnected() || !commandController_) return;
        commandController_->openDialog(target, window(), open);
    }));

    toggle->setProperty("onOffElement", int(target.onOffElement));
    toggle->setEnabled(genericController_ && target.onOffElement != 0 && target.onOffAppKeyIndex >= 0);
    const quint16 onOffElement = target.onOffElement;
    spinner->setVisible(onOffElement != 0 && onOffBusy(onOffElement));

    const bool tracksOnOff = genericController_ && target.onOffElement != 0;
    const bool tracksLighting = lightingController_ && target.hasLightness && target.lightingElement() != 0;
    const bool live = tracksOnOff || tracksLighting;
    bool queryNow = queryLiveState;
    if (queryLiveState && !sensorWindowDescriptorGets_.isEmpty()) {
        queryNow = false;
        if (live) liveRefreshDeferred_ = true;
    }
    if (live && tracksOnOff) {
        // Each report paints the element's look: a Set still in flight keeps showing what it asks for.
        // Only the end of the row's own requests stops the spinner.
        auto reported = [this, target, toggle, spinner](ushort e) {
            if (e != target.onOffElement) return;
            paintOnOffToggle(toggle, target);
            if (!onOffBusy(e)) spinner->hide();
        };
        connections.append(connect(genericController_, &UIGenericController::onOffStateUpdated, toggle,
                                   [reported](ushort e, bool) { reported(e); }));
        connections.append(connect(genericController_, &UIGenericController::onOffRequestFinished, toggle,
                [this, spinner, onOffElement](ushort e, bool) {
                    if (e == onOffElement && !onOffBusy(e)) spinner->hide();
                }));
        connections.append(connect(genericController_, &UIGenericController::onOffSetStateUpdated, toggle,
                                   [reported](ushort e, bool) { reported(e); }));
        connections.append(connect(genericController_, &UIGenericController::onOffSetRequestFinished, toggle,
                [this, spinner, onOffElement](ushort e, bool) {
                    if (e == onOffElement && !onOffBusy(e)) spinner->hide();
                }));
        connections.append(showOnOffFailures(target, toggle));
        connections.append(connect(this, &ProvPanel::onOffRowStateChanged, toggle,
                [this, target, toggle, spinner](ushort e) {
                    if (e != target.onOffElement) return;
                    paintOnOffToggle(toggle, target);
                    spinner->setVisible(onOffBusy(e));
                }));
        if (toggle->isEnabled())
            connections.append(connect(toggle, &QPushButton::clicked, this,
                    [this, target, toggle, spinner] { onToggleClicked(target, toggle, spinner); }));
    }
    if (live && tracksLighting) {
        const quint16 lighting = target.lightingElement();
        connections.append(connect(lightingController_, &UILightingController::brightnessStateUpdated, toggle,
                [this, target, toggle, lighting](ushort e, int) {
                    if (e == lighting) paintOnOffToggle(toggle, target);
                }));
    }
    if (live) {
        paintOnOffToggle(toggle, target);
        if (queryNow) queryRowLiveState(target, toggle, spinner);
    } else {
        tree::setOnOffButtonState(toggle, false);
        toggle->setToolTip(QStringLiteral("Bind an AppKey to a Generic OnOff Server model first."));
        toggle->setAccessibleName(QStringLiteral("Turn On/Off"));
    }
    placeActionContainer(c);
}

// A failed switch or read puts back what the device reported and marks the
// toggle with the reason (kept by the element until it next reports).
QMetaObject::Connection ProvPanel::showOnOffFailures(const UICommandTarget& target, QPushButton* toggle)
{
    return connect(genericController_, &UIGenericController::onOffRequestFailed, toggle,
            [this, target, toggle](ushort e, bool, const QString&) {
                if (e == target.onOffElement) paintOnOffToggle(toggle, target);
            });
}

void ProvPanel::rememberOnOffReports()
{
    // Connected before any toggle's own connections, so that a toggle reads
    // the element's state as the report left it. The element's last report
    // decides: an on/off status after a lightness one, or the other way round.
    auto reported = [this](ushort e) {
        knownOnOff_.insert(e);
        knownLightness_.remove(e);
        onOffFailures_.remove(e);
    };
    connect(genericController_, &UIGenericController::onOffStateUpdated, this, [this, reported](ushort e, bool on) {
        reported(e);
        // A click on a toggle that showed no state asked for it first.
        if (switchAfterRead_.remove(e)) switchOnOffElement(e, on, false);
    });
    connect(genericController_, &UIGenericController::onOffRequestFinished, this, [this](ushort e, bool done) {
        // A read that failed switches nothing; the end of another request is not the read's.
        const auto read = pendingOnOffGets_.constFind(e);
        const bool readEnded = read == pendingOnOffGets_.cend() || genericController_->onOffRequestEnded(e, *read);
        if (!done && readEnded && switchAfterRead_.remove(e)) emit onOffRowStateChanged(e);
    });
    // The row's Set is over when it ended, not when an earlier one of the element did.
    auto dropEndedSet = [this](ushort e) {
        const auto set = pendingOnOffSets_.constFind(e);
        if (set != pendingOnOffSets_.cend() && genericController_->onOffRequestEnded(e, set->request))
            pendingOnOffSets_.erase(set);
    };
    connect(genericController_, &UIGenericController::onOffSetStateUpdated, this,
            [reported, dropEndedSet](ushort e, bool) {
                reported(e);
                dropEndedSet(e);
            });
    connect(genericController_, &UIGenericController::onOffSetRequestFinished, this,
            [dropEndedSet](ushort e, bool) { dropEndedSet(e); });
    connect(genericController_, &UIGenericController::onOffRequestFailed, this,
            [this, dropEndedSet](ushort e, bool wasSet, const QString& reason) {
                const QString what = wasSet ? QStringLiteral("Switching") : QStringLiteral("Reading the on/off state");
                onOffFailures_.insert(e, failedCommandText(what, reason));
                if (wasSet) dropEndedSet(e);
            });
    connect(lightingController_, &UILightingController::brightnessStateUpdated, this, [this](ushort e, int) {
        knownLightness_.insert(e);
        knownOnOff_.remove(e);
        onOffFailures_.remove(e);
    });
}

void ProvPanel::paintOnOffToggle(QPushButton* toggle, const UICommandTarget& target) const
{
    const quint16 e = target.onOffElement;
    if (const auto pending = pendingOnOffSets_.constFind(e); e != 0 && pending != pendingOnOffSets_.constEnd()) {
        tree::setOnOffButtonState(toggle, pending->on);
        return;
    }
    if (const std::optional<bool> on = displayedOnStateOf(target))
        tree::setOnOffButtonState(toggle, *on);
    else
        tree::setOnOffButtonUnknown(toggle);
    if (const auto failure = onOffFailures_.constFind(e); e != 0 && failure != onOffFailures_.constEnd())
        tree::markOnOffFailure(toggle, *failure);
}

bool ProvPanel::onOffBusy(quint16 element) const
{
    return onOffClicks_.contains(element) || pendingOnOffSets_.contains(element) || switchAfterRead_.contains(element) ||
           pendingOnOffGets_.contains(element);
}

std::optional<bool> ProvPanel::displayedOnStateOf(const UICommandTarget& target) const
{
    // The controllers keep no "known" mark per element: a cached value counts only once a status arrived.
    std::optional<bool> onOff;
    if (genericController_ && target.onOffElement != 0 && knownOnOff_.contains(target.onOffElement))
        onOff = genericController_->cachedOnOffState(target.onOffElement);
    std::optional<int> lightness;
    if (lightingController_ && target.lightingElement() != 0 && knownLightness_.contains(target.lightingElement()))
        lightness = lightingController_->cachedLightness(target.lightingElement());
    return tree::displayedOnState(target, onOff, lightness);
}

void ProvPanel::queryRowLiveState(const UICommandTarget& t, QPushButton* toggle, QWidget* spinner)
{
    // No state queries while an assign run configures the mesh.
    const bool assignIdle = configController_ && !configController_->isAssignActive();
    if (toggle->isEnabled() && genericController_->canQuery() && assignIdle) {
        spinner->show();
        markLiveRefreshActive();
        // Through the controller, which numbers it: the row waits for this Get's own end.
        if (genericController_->requestOnOffState(t.onOffElement, t.onOffAppKeyIndex)) {
            pendingOnOffGets_.insert(t.onOffElement, genericController_->lastOnOffRequest(t.onOffElement));
        } else {
            spinner->hide();
        }
        updateLiveRefreshActive();
    }
    if (t.lightingAppKeyIndex() >= 0 && lightingController_ && lightingController_->canQuery() && assignIdle) {
        markLiveRefreshActive();
        // Through the controller as well, so that the Get ends with its own request.
        if (t.ctlElement != 0 && t.ctlAppKeyIndex >= 0) {
            if (lightingController_->requestBrightnessState(t.ctlElement, t.ctlAppKeyIndex))
                pendingLightnessGets_.insert(t.ctlElement, lightingController_->lastLightingRequest(t.ctlElement));
        } else if (t.lightnessElement != 0 && t.lightnessAppKeyIndex >= 0) {
            if (lightingController_->requestLightnessState(t.lightnessElement, t.lightnessAppKeyIndex))
                pendingLightnessGets_.insert(t.lightnessElement,
                                             lightingController_->lastLightingRequest(t.lightnessElement));
        }
        updateLiveRefreshActive();
    }
}

void ProvPanel::onToggleClicked(const UICommandTarget& target, QPushButton* toggle, QWidget* spinner)
{
    if (!ensureConnected() || !genericController_) return;
    // What the toggle shows now decides: two clicks within the shot ask for the same.
    const bool on = toggle->property("onState").toBool();
    const bool unknown = tree::onOffButtonStateUnknown(toggle);
    const quint16 element = target.onOffElement;
    ++onOffClicks_[element];
    spinner->show();
    const quint64 generation = areaGeneration_;
    // The click belongs to the node, not to the toggle: a rebuild or a scroll
    // in between may have taken the toggle away or given it to another row.
    QTimer::singleShot(kToggleDelayMs, this, [this, element, on, unknown, generation] {
        if (generation != areaGeneration_) return;  // the area's rows and requests went with it
        if (--onOffClicks_[element] <= 0) onOffClicks_.remove(element);
        switchOnOffElement(element, on, unknown);
    });
}

void ProvPanel::switchOnOffElement(quint16 element, bool shownOn, bool unknown)
{
    // The node's target as the snapshot has it now: its key may have changed since the click.
    std::optional<UICommandTarget> target;
    if (const std::optional<UiNodeDetails> node = findNodeByElementAddress(element)) {
        int n = 0;
        while (n < node->elements.size() && node->elements[n].unicast != element) ++n;
        if (const UICommandTarget& t = rowTarget(*node, n).target; t.onOffElement == element) target = t;
    }
    const QString what = unknown ? QStringLiteral("Reading the on/off state") : QStringLiteral("Switching");
    if (!target) {
        onOffFailures_.insert(element, failedCommandText(what, QStringLiteral("not sent, the element is no longer in the network")));
    } else if (unknown) {
        // Nothing reported yet: the state is read first and then switched, never switched on a guess.
        markLiveRefreshActive();
        if (genericController_->requestOnOffState(element, target->onOffAppKeyIndex)) {
            pendingOnOffGets_.insert(element, genericController_->lastOnOffRequest(element));
            switchAfterRead_.insert(element);
        } else {
            onOffFailures_.insert(element, failedCommandText(what, QStringLiteral("not sent, no connection or no key")));
        }
        updateLiveRefreshActive();
    } else if (genericController_->setOnOff(element, target->onOffAppKeyIndex, !shownOn)) {
        qDebug().noquote() << QStringLiteral("setOnOff elementAddr %1").arg(element);
        pendingOnOffSets_.insert(element, {!shownOn, genericController_->lastOnOffRequest(element)});
    } else {
        onOffFailures_.insert(element, failedCommandText(what, QStringLiteral("not sent, no connection or no key")));
    }
    emit onOffRowStateChanged(element);
}

void ProvPanel::addSensorStatusWidget(const QModelIndex& index)
{
    if (!index.isValid() || !ui_ || !ui_->treeViewNodes) return;
    QWidget* c = newActionContainer(index);
    SpinnerWidget* spinner = rowSpinner(c, QStringLiteral("Requesting Sensor Descriptor"));
    const int unicast = index.siblingAtColumn(0).data(tree::NodeUnicastRole).toInt();
    if (host_)
        for (const UiNodeDetails& n : host_->nodesSnapshot()) {
            if (int(n.unicast) != unicast || !tree::isSensorOnlyNode(n)) continue;
            for (const UiElementDetails& e : n.elements)
                if (tree::elementHasModel(e, tree::model::SensorServer) && pendingDescriptorGets_.contains(e.unicast))
                    spinner->show();
        }
    auto* button = smallIconButton(c, QStringLiteral("Open Sensor Status"), "rowSensorButton", rowButtonIcon());
    connect(button, &QPushButton::clicked, this, [this, unicast, button] { openSensorWindowForNode(unicast, button); });
    cacheRowButtonPaint(button);
    auto* layout = static_cast<QHBoxLayout*>(c->layout());
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addWidget(button, 0, Qt::AlignCenter);
    if (!ui_->treeViewNodes->isFirstColumnSpanned(index.row(), index.parent())) layout->addStretch();
    placeActionContainer(c);
}

const ProvPanel::RowTarget& ProvPanel::rowTarget(const UiNodeDetails& node, int elementIndex)
{
    QList<QList<quint16>> descriptors;
    if (!sensorDescriptors_.isEmpty())
        for (const UiElementDetails& e : node.elements) descriptors.append(sensorDescriptors_.value(e.unicast));
    RowTargets& cached = rowTargets_[int(node.unicast)];
    if (cached.advancedMode != advancedMode_ || cached.descriptors != descriptors ||
        !tree::sameNodeDetails(cached.node, node)) {
        cached.node = node;
        cached.advancedMode = advancedMode_;
        cached.descriptors = descriptors;
        cached.targets.clear();
    }
    auto it = cached.targets.find(elementIndex);
    if (it == cached.targets.end()) {
        RowTarget made;
        made.target = advancedMode_ ? buildElementTarget(node, elementIndex) : buildChannelTarget(node, elementIndex);
        it = cached.targets.insert(elementIndex, made);
    }
    return *it;
}

QList<ProvPanel::RowWidgetSpec> ProvPanel::rowWidgetSpecs(const QModelIndex& row)
{
    QList<RowWidgetSpec> specs;
    const QModelIndex first = row.siblingAtColumn(0);
    const int kind = first.data(tree::RowKindRole).toInt();
    const bool nodeRow = !first.parent().isValid() && kind == tree::NodeRow;
    const bool elementRow = first.parent().isValid() && !first.parent().parent().isValid() && kind == tree::ElementRow;
    if (!nodeRow && !elementRow) return specs;
    const int unicast = first.data(tree::NodeUnicastRole).toInt();
    const UiNodeDetails* node = snapshotNode(unicast);
    if (!node) return specs;
    auto linkSpec = [&](const QModelIndex& index, const UICommandTarget& t) {
        RowWidgetSpec spec{RowWidgetSpec::Link, index, t, {}, {}};
        const QString key = rowLinkKey(index);
        const bool failed = !key.isEmpty() && linkage_ && linkage_->failedKeys().contains(key);
        const bool configuring = !key.isEmpty() && linkage_ && linkage_->activeKeys().contains(key);
        spec.signature = QStringLiteral("link|%1|%2|%3").arg(int(isRowLinkedToMap(index)))
                             .arg(int(failed)).arg(int(configuring));
        return spec;
    };
    if (nodeRow) {
        if (const QString recovery = recoveryCellSignature(unicast); !recovery.isEmpty())
            specs.append({RowWidgetSpec::Recovery, first, {}, {}, recovery});
        if (tree::isSensorOnlyNode(*node) && !hasRecoveryRecord(unicast)) {
            if (linkingMode_) {
                specs.append(linkSpec(first, UICommandTarget()));
            } else {
                bool pending = false;
                for (const UiElementDetails& e : node->elements)
                    pending = pending || (tree::elementHasModel(e, tree::model::SensorServer) &&
                                          pendingDescriptorGets_.contains(e.unicast));
                specs.append({RowWidgetSpec::Sensor, first, {}, {}, QStringLiteral("sensor|%1").arg(int(pending))});
            }
        }
    } else {
        const quint16 address = quint16(first.data(tree::ElementAddressRole).toUInt());
        int n = 0;
        while (n < node->elements.size() && node->elements[n].unicast != address) ++n;
        const UICommandTarget& t = rowTarget(*node, n).target;
        // The row's controls sit in its second column, beside the label.
        const QModelIndex controls = first.siblingAtColumn(1);
        // Sensor elements of the element view take no link of their own.
        const bool linkRow =
            linkingMode_ && (!advancedMode_ || tree::elementDeviceKind(*node, address) != QLatin1String("Sensor"));
        if (linkRow)
            specs.append(linkSpec(controls, t));
        else if (t.elementAddress != 0 && !t.isSensorTarget())
            specs.append({RowWidgetSpec::Control, controls, t, {}, QStringLiteral("control")});
    }
    const QString key = rowLinkKey(first);
    if (!key.isEmpty() && linkage_ && linkage_->activeKeys().contains(key)) {
        const QString label = first.data(tree::PlainLabelRole).toString();
        if (!label.isEmpty()) specs.append({RowWidgetSpec::Progress, first, {}, label, QStringLiteral("progress|") + label});
    }
    return specs;
}

void ProvPanel::makeRowWidget(const RowWidgetSpec& spec)
{
    const qsizetype before = rowWidgets_.size();
    switch (spec.kind) {
    case RowWidgetSpec::Control:
        addControlWidget(spec.index, spec.target, queryLiveStateOnNewRows_);
        break;
    case RowWidgetSpec::Sensor:
        addSensorStatusWidget(spec.index);
        break;
    case RowWidgetSpec::Link:
        addLinkWidget(spec.index, spec.target);
        break;
    case RowWidgetSpec::Progress:
        addLinkageProgressOverlay(spec.index, spec.label);
        break;
    case RowWidgetSpec::Recovery:
        addRecoveryWidget(spec.index, spec.index.data(tree::NodeUnicastRole).toInt());
        break;
    }
    for (qsizetype i = before; i < rowWidgets_.size(); ++i)
        if (QWidget* w = rowWidgets_[i]) {
            w->setProperty("rowWidgetSpec", spec.signature);
            RowWidgetEntry& entry = rowWidgetEntries_[w];
            entry.signature = spec.signature;
            entry.target = spec.target;
        }
}

bool ProvPanel::hasRecoveryRecord(int unicast) const
{
    if (!host_) return false;
    const std::vector<ProvisionRecoveryRecord>& records = host_->provisionRecoveries();
    return std::any_of(records.begin(), records.end(),
                       [unicast](const ProvisionRecoveryRecord& r) { return int(r.unicast) == unicast; });
}

QSet<QModelIndex> ProvPanel::visibleTreeRows() const
{
    // The rows the viewport shows, walked down from its top row: far cheaper
    // than a visual rectangle per row widget, which counts every row above it.
    QSet<QModelIndex> rows;
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if (!view) return rows;
    const int bottom = view->viewport()->height();
    for (QModelIndex i = view->indexAt(QPoint(0, 0)).siblingAtColumn(0); i.isValid(); i = view->indexBelow(i)) {
        const QRect rect = view->visualRect(i);
        if (rect.top() >= bottom) break;
        rows.insert(i);
    }
    return rows;
}

QList<QModelIndex> ProvPanel::rowsNearView(const QSet<QModelIndex>& visibleRows) const
{
    // The node rows in view and a margin of nodes on either side, each with
    // its child rows, open or not: a scroll step or an expansion finds their
    // widgets made, and no node far from view has any.
    QList<QModelIndex> rows;
    if (!treeModel_) return rows;
    int first = treeModel_->rowCount(), last = -1;
    for (QModelIndex i : visibleRows) {
        while (i.parent().isValid()) i = i.parent();
        first = std::min(first, i.row());
        last = std::max(last, i.row());
    }
    if (last < 0) first = 0;  // nothing in view (not laid out yet): the first nodes
    first = std::max(0, first - kRowWidgetMargin);
    last = std::min(treeModel_->rowCount() - 1, last + kRowWidgetMargin);
    for (int r = first; r <= last; ++r) {
        const QModelIndex node = treeModel_->index(r, 0);
        rows.append(node);
        for (int c = 0; c < treeModel_->rowCount(node); ++c) rows.append(treeModel_->index(c, 0, node));
    }
    return rows;
}

bool ProvPanel::placeRowWidget(QWidget* w, const QSet<QModelIndex>& visibleRows)
{
    QTreeView* view = ui_->treeViewNodes;
    const auto entry = rowWidgetEntries_.constFind(w);
    const bool overlay = entry != rowWidgetEntries_.constEnd() && entry->overlay;
    const QPersistentModelIndex index = entry != rowWidgetEntries_.constEnd() ? entry->index : QPersistentModelIndex();
    if (!index.isValid()) {
        w->hide();
        w->deleteLater();
        forgetRowWidget(w);
        return false;
    }
    // A row out of view keeps its widget, hidden.
    if (!visibleRows.contains(QModelIndex(index).siblingAtColumn(0))) {
        w->hide();
        return true;
    }
    if (overlay) {
        placeProgressOverlay(w, index);
        return true;
    }
    QRect rect = view->visualRect(index);
    if (view->isFirstColumnSpanned(index.row(), index.parent()) || !rect.isValid() || rect.isEmpty())
        rect = view->visualRect(QModelIndex(index).siblingAtColumn(0));
    if (!rect.isValid() || rect.isEmpty() || !view->viewport()->rect().intersects(rect)) {
        w->hide();
        return true;
    }
    w->move(rect.right() - w->width() - 7, rect.center().y() - w->height() / 2);
    showRowWidget(w);
    return true;
}

void ProvPanel::relayoutRowWidgets(AheadControls ahead)
{
    const bool aheadInBatches = ahead != AheadControls::All;
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if (!view || !treeModel_ || treeRebuildInProgress_ || rowWidgetPlacementSuspended_) return;
    if (rowWidgetRelayoutRunning_) {
        // Asked from within one (a scroll step while its widgets are made).
        scheduleRowWidgetRelayout(aheadInBatches);
        return;
    }
    rowWidgetRelayoutRunning_ = true;
    // This one serves a relayout still waiting for its pass, unless that one
    // makes everything and this one does not.
    if (!aheadInBatches || !rowWidgetRelayoutAll_) {
        rowWidgetRelayoutPending_ = false;
        rowWidgetRelayoutAll_ = false;
    }
    const auto running = qScopeGuard([this] { rowWidgetRelayoutRunning_ = false; });
    const QSet<QModelIndex> visibleRows = visibleTreeRows();

    // The widgets each row near the view wants; those it has and still
    // wants stay, the others go and the missing ones are made.
    struct Made {
        QWidget* widget;
        const RowWidgetEntry* entry;
    };
    QHash<QModelIndex, QList<Made>> have;
    for (const QPointer<QWidget>& w : std::as_const(rowWidgets_)) {
        if (!w) continue;
        const auto entry = rowWidgetEntries_.constFind(w.data());
        if (entry == rowWidgetEntries_.constEnd() || !entry->index.isValid()) continue;
        have[QModelIndex(entry->index).siblingAtColumn(0)].append({w, &*entry});
    }
    QSet<QWidget*> keep;
    QList<RowWidgetSpec> missing;
    // Controls that query their state at birth are all made now. A queued
    // pass makes the next few: a scroll step leaves them to it, so that one
    // frame makes no more than one batch.
    int aheadBudget = -1;
    if (aheadInBatches && !queryLiveStateOnNewRows_)
        aheadBudget = ahead == AheadControls::Later ? 0 : kAheadControlsPerPass;
    bool deferred = false;
    if (host_)
        for (const QModelIndex& row : rowsNearView(visibleRows)) {
            const QList<Made> own = have.value(row);
            const bool inView = visibleRows.contains(row);
            for (const RowWidgetSpec& spec : rowWidgetSpecs(row)) {
                QWidget* found = nullptr;
                for (const Made& m : own)
                    // Kept only while it acts on the whole target the row has now.
                    if (!keep.contains(m.widget) && m.entry->signature == spec.signature &&
                        tree::sameCommandTarget(m.entry->target, spec.target))
                        found = m.widget;
                if (found) {
                    keep.insert(found);
                } else if (inView || spec.kind != RowWidgetSpec::Control || aheadBudget < 0) {
                    missing.append(spec);
                } else if (aheadBudget > 0) {
                    --aheadBudget;
                    missing.append(spec);
                } else {
                    deferred = true;
                }
            }
        }
    for (qsizetype i = rowWidgets_.size() - 1; i >= 0; --i) {
        QWidget* w = rowWidgets_[i];
        if (w && keep.contains(w)) continue;
        if (w) releaseRowWidget(w);
        rowWidgets_.removeAt(i);
    }
    rowWidgetPlacementSuspended_ = true;
    for (const RowWidgetSpec& spec : std::as_const(missing)) makeRowWidget(spec);
    rowWidgetPlacementSuspended_ = false;
    queryLiveStateOnNewRows_ = false;

    for (qsizetype i = rowWidgets_.size() - 1; i >= 0; --i) {
        QWidget* w = rowWidgets_[i];
        if (!w || !placeRowWidget(w, visibleRows)) rowWidgets_.removeAt(i);
    }
    // The rest on the next passes, so that no frame of a scroll makes them all.
    if (deferred) scheduleRowWidgetRelayout(true);
}

void ProvPanel::keepViewportOpaque(QWidget* viewport)
{
    // The style sheet draws the viewport's white and turns its fill off at
    // each polish, which leaves it not opaque: a scroll then repaints the
    // whole viewport, every row and row widget in it. The fill, under the
    // sheet's same opaque colour, lets the scroll move the pixels instead.
    const QBrush base = viewport->palette().brush(viewport->backgroundRole());
    if (!viewport->autoFillBackground() && base.style() != Qt::NoBrush && base.isOpaque())
        viewport->setAutoFillBackground(true);
}

void ProvPanel::showRowWidget(QWidget* w)
{
    // Shown and raised once, when it comes into view: a raise per relayout
    // reorders the viewport's children and posts events for each.
    if (!w->isHidden()) return;
    w->show();
    w->raise();
}

void ProvPanel::scheduleRowWidgetRelayout(bool aheadInBatches)
{
    rowWidgetRelayoutAll_ = rowWidgetRelayoutAll_ || !aheadInBatches;
    rowWidgetRelayoutPending_ = true;
    if (rowWidgetRelayoutQueued_) return;
    rowWidgetRelayoutQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        rowWidgetRelayoutQueued_ = false;
        if (!rowWidgetRelayoutPending_) return;  // served by one in between
        const bool all = rowWidgetRelayoutAll_;
        rowWidgetRelayoutPending_ = false;
        rowWidgetRelayoutAll_ = false;
        relayoutRowWidgets(all ? AheadControls::All : AheadControls::InBatches);
    });
}
