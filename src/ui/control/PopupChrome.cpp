#include "ui/control/PopupChrome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

#include "ui/common/PopupWindowHeader.h"

void makeBoldLarger(QLabel* label, int extraPoints) {
    QFont font = label->font();
    font.setBold(true);
    if (extraPoints) font.setPointSizeF(font.pointSizeF() + extraPoints);
    label->setFont(font);
}

QHBoxLayout* makePopupHeaderLayout(PopupWindowHeader* header) {
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 12, 12, 8);
    layout->setSpacing(8);
    return layout;
}

QLabel* makePopupTitleLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setProperty("dialogRole", "title");
    label->setAttribute(Qt::WA_TransparentForMouseEvents);  // drags reach the header
    makeBoldLarger(label, 2);
    return label;
}

QToolButton* makePopupCloseButton(const QString& objectName, const QString& accessibleName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(QStringLiteral("×"));
    button->setToolTip(QStringLiteral("Close"));
    button->setAccessibleName(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setFixedSize(26, 26);
    return button;
}

QScrollArea* makePopupScrollArea(QWidget* parent, const QString& objectName) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return scroll;
}
