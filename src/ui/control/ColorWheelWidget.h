#pragma once
// The hue and saturation picker of the command dialog: a colour ring (hue by
// angle, clockwise from the right; saturation from the inner to the outer
// edge), a centre disc in the current colour and a marker. Hue, saturation
// and lightness are 16-bit quantities as in the Light HSL messages.
#include <QImage>
#include <QWidget>

#include <functional>

class ColorWheelWidget : public QWidget {
public:
    explicit ColorWheelWidget(QWidget* parent = nullptr);
    ~ColorWheelWidget() override;

    // Clamped to 0..65535; a negative lightness keeps the current one.
    void setHsl(int hue, int saturation, int lightness);
    // Picks the hue and saturation under a point of the ring.
    void updateFromPosition(const QPointF& position);

    int hue = 0;
    int saturation = 0;
    int lightness = 32768;
    bool dragging = false;
    // After every change of hue, saturation or lightness.
    std::function<void(int hue, int saturation)> onColorChanged;
    // Once per drag, when the left button lets go.
    std::function<void(int hue, int saturation)> onColorReleased;

    // The ring picture for `side` logical pixels at `dpr`, built once per size.
    const QImage& ringImage(int side, qreal dpr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage ring_;
};
