#pragma once
// A one-line label that ends its text with "..." where the space runs out,
// keeping the whole text in text() and in its tooltip: a row's failure
// sentence is longer than the status column.
#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, QWidget* parent);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
