#include "ui/map/SharedWidgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include "ui/common/Look.h"

void ClickableLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}

InputField::InputField(QWidget* parent) : QLineEdit(parent) {
    setStyleSheet(QStringLiteral("QLineEdit { border-radius: 0px; font-size: 13px; }"));
}

EditableLabel::EditableLabel(QWidget* parent) : QWidget(parent) {
    label_ = new ClickableLabel(this);
    field_ = new InputField(this);
    field_->hide();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_);
    row->addWidget(field_);
    label_->setStyleSheet(QStringLiteral("QToolTip { background-color: #ffffff; }"));
    connect(label_, &ClickableLabel::doubleClicked, this, &EditableLabel::startEditing);
    connect(field_, &QLineEdit::editingFinished, this, &EditableLabel::finishEditing);
}

void EditableLabel::setText(const QString& text) {
    text_ = text;
    refresh();
}

void EditableLabel::refresh() {
    QFont font(ui::fontFamily(QStringLiteral("Arial")), 9);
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
    // Return and loss of focus can both report one edit; only the first counts.
    if (field_->isHidden()) return;
    text_ = field_->text();
    refresh();
    field_->hide();
    label_->show();
    emit editingDone(this);
}

CheckableButton::CheckableButton(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    setAutoExclusive(false);
    setChecked(false);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setFixedSize(45, 45);
    setIconSize(QSize(25, 25));
    applyStyle(isChecked());
    connect(this, &QPushButton::toggled, this, &CheckableButton::applyStyle);
}

void CheckableButton::applyStyle(bool checked) {
    const QString style = QStringLiteral(
        "QPushButton { background-color: %2; border: %1px solid %3; border-top-color: %4; border-left-color: %4; "
        "border-radius: 6px; }"
        "QPushButton:hover { background-color: %5; }"
        "QToolTip { background-color: white; color: black; }");
    setStyleSheet(checked ? style.arg(borderWidth).arg("#475467", "#98A2B3", "#343A46", "#3F4957")
                          : style.arg(borderWidth).arg("#707581", "#3F4652", "#98A2B3", "#606672"));
}
