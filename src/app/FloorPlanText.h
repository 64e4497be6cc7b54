#pragma once
// The floor plan as stored in an area record: Base64 of its PNG encoding.
// Encoding a plan of 5000 x 5000 pixels takes far longer than a save may
// block the window, so the text is kept while the plan is unchanged and a new
// plan is encoded off the GUI thread as soon as it appears.
#include <QImage>
#include <QPixmap>
#include <QString>

#include <future>

// Empty text for a null image.
QString floorPlanToBase64(const QImage& image);

class FloorPlanText {
public:
    // The text of `plan`, waiting for its encoding when one is still running.
    QString text(const QPixmap& plan);
    // Starts encoding `plan` in the background unless it is the one known.
    void prepare(const QPixmap& plan);
    // Whether text() would answer at once.
    bool isReady(const QPixmap& plan) const;

private:
    bool known(const QPixmap& plan) const { return hasKey_ && key_ == plan.cacheKey(); }

    bool hasKey_ = false;
    qint64 key_ = 0;
    std::shared_future<QString> encoded_;
};
