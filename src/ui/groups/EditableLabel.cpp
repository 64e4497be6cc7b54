#include "ui/groups/EditableLabel.h"

#include <QFontMetrics>
#include <QHBoxLayout>

void ClickableLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}

InputField::InputField(QWidget* parent) : QLineEdit(parent) {
    setStyleSheet(QStringLiteral("QLineEdit { border-radius: 0px; font-size: 13px; }"));
}

EditableLabel::EditableLabel(QWidget* parent)
    : QWidget(parent), label_(new ClickableLabel(this)), field_(new InputField(this)) {
    field_->hide();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    layout->addWidget(field_);
    label_->setStyleSheet(QStringLiteral("QToolTip { background-color: #ffffff; }"));
    connect(label_, &ClickableLabel::doubleClicked, this, &EditableLabel::startEditing);
    connect(field_, &QLineEdit::editingFinished, this, &EditableLabel::finishEditing);
}

void EditableLabel::setText(const QString& text) {
    text_ = text;
    refresh();
}

void EditableLabel::refresh() {
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    label_->setFont(font);
    label_->setText(QFontMetrics(font).elidedText(text_, Qt::ElideRight, 160));
    label_->setToolTip(text_);
    field_->setText(text_);
}

void EditableLabel::startEditing() {
    emit editingStarted(this);
    label_->hide();
    field_->setText(text_);
    field_->show();
    field_->setFocus();
    field_->selectAll();
}

void EditableLabel::finishEditing() {
    // Hiding the field takes its focus, which reports editingFinished again.
    if (field_->isHidden()) return;
    text_ = field_->text();
    refresh();
    field_->hide();
    label_->show();
    emit editingDone(this);
}
