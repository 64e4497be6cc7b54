#pragma once
// A small busy indicator: a rotating arc that animates while it is shown.
// The caller sets its size and tool tip; hidden, it keeps its place.
#include <QTimer>
#include <QWidget>

class SpinnerWidget : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerWidget(QWidget* parent = nullptr);

    int angle() const { return angle_; }
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();

    QTimer timer_;
    int angle_ = 0;
};
