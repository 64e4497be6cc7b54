#pragma once
// A name label that turns into a line editor on a double click. Every
// finished edit is reported, changed or not; the receiver decides.
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class InputField : public QLineEdit {
    Q_OBJECT
public:
    explicit InputField(QWidget* parent = nullptr);
};

class EditableLabel : public QWidget {
    Q_OBJECT
public:
    explicit EditableLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    ClickableLabel* label() const { return label_; }
    InputField* field() const { return field_; }

    void startEditing();
    void finishEditing();

signals:
    void editingStarted(EditableLabel* label);
    void editingDone(EditableLabel* label);

private:
    void refresh();

    ClickableLabel* label_;
    InputField* field_;
    QString text_;
};
