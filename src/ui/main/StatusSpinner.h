#pragma once
// The status bar's small blue busy arc.
#include <QTimer>
#include <QWidget>

class StatusSpinner : public QWidget {
    Q_OBJECT
public:
    explicit StatusSpinner(QWidget* parent = nullptr);

    QTimer timer;
    int angle = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};
