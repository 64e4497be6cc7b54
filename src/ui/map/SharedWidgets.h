#pragma once
// Small widgets of the map and groups panels: a label that reports double
// clicks, a square-cornered line editor, a name label that edits in place,
// and a dark checkable icon button.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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
    // A double click starts editing; Return or leaving the field finishes it.
    // The groups panel finishes another label's edit when one starts.
    void startEditing();
    void finishEditing();

signals:
    void editingStarted(EditableLabel* label);
    void editingDone(EditableLabel* label);

private:
    void refresh();

    ClickableLabel* label_ = nullptr;
    InputField* field_ = nullptr;
    QString text_;
};

class CheckableButton : public QPushButton {
    Q_OBJECT
public:
    explicit CheckableButton(QWidget* parent = nullptr);

    int borderWidth = 5;

    void applyStyle(bool checked);
};
