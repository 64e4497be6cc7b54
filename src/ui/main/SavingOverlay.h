#pragma once
// The input-blocking "Saving changes..." overlay laid over the main window
// while a save with feedback runs, and its spinner.
#include <QTimer>
#include <QWidget>

class SavingSpinner : public QWidget {
public:
    explicit SavingSpinner(QWidget* parent = nullptr);
    int angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int angle_ = 0;
    QTimer timer_;
};

class SavingOverlay : public QWidget {
public:
    explicit SavingOverlay(QWidget* parent);

protected:
    bool event(QEvent* event) override;
};
