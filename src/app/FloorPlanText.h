#pragma once
// The floor plan as stored in an area record: Base64 of its PNG encoding.
// Encoding a plan of 5000 x 5000 pixels takes far longer than a save may
// block the window, so the text is kept while the plan is unchanged and a new
// plan is encoded off the GUI thread as soon as it appears.
#include <QImage>
#include <QPixmap>
#include <QString>

#include <future>

// Plans are kept at most this many pixels wide and high.
inline constexpr int kFloorPlanSide = 5000;

// A picture file read as a floor plan, as the map shows and stores it: 8 bits
// a channel, fitted inside 5000 x 5000 pixels keeping its aspect (smaller
// pictures are enlarged). At 8 bits a channel its stored copy reads back under
// Qt's default image allocation limit; at 16 it would need twice that. A null
// image and the reader's reason in `error` when the file cannot be read.
QImage readFloorPlanFile(const QString& path, QString* error = nullptr);
// A stored plan (Base64 of PNG), plans stored by earlier versions at 16 bits
// a channel included; a null image for empty text, and with the reason in
// `error` for text that does not decode.
QImage floorPlanFromBase64(const QString& text, QString* error = nullptr);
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
