#include "app/FloorPlanText.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// Scanned plans are often larger than Qt's default reading limit allows
// (10000 x 4000 pixels need 160 MB before they are scaled down), and earlier
// versions stored 16-bit plans of 200 MB.
constexpr int kFloorPlanReadLimitMb = 1024;

QImage readWithRaisedLimit(QImageReader& reader, QString* error) {
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(kFloorPlanReadLimitMb);
    QImage image = reader.read();
    QImageReader::setAllocationLimit(limit);
    if (image.isNull() && error) *error = reader.errorString();
    return image;
}

QImage eightBitsAChannel(const QImage& image) {
    if (image.format() == QImage::Format_Grayscale16) return image.convertToFormat(QImage::Format_Grayscale8);
    if (image.depth() <= 32) return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

}  // namespace

QImage readFloorPlanFile(const QString& path, QString* error) {
    if (path.isEmpty()) return {};
    QImageReader reader(path);
    const QImage image = readWithRaisedLimit(reader, error);
    if (image.isNull()) return {};
    // Converted first: scaling the small picture's copy costs less.
    return eightBitsAChannel(image).scaled(kFloorPlanSide, kFloorPlanSide, Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation);
}

QImage floorPlanFromBase64(const QString& text, QString* error) {
    if (text.isEmpty()) return {};
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    return eightBitsAChannel(readWithRaisedLimit(reader, error));
}

QString floorPlanToBase64(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    eightBitsAChannel(image).save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QString FloorPlanText::text(const QPixmap& plan) {
    if (plan.isNull()) return {};
    if (!known(plan)) {
        std::promise<QString> now;
        now.set_value(floorPlanToBase64(plan.toImage()));
        encoded_ = now.get_future().share();
        key_ = plan.cacheKey();
        hasKey_ = true;
    }
    return encoded_.get();
}

void FloorPlanText::prepare(const QPixmap& plan) {
    if (plan.isNull() || known(plan)) return;
    // The image is a copy the worker owns; the pixmap stays on this thread.
    encoded_ = std::async(std::launch::async, [image = plan.toImage()] { return floorPlanToBase64(image); }).share();
    key_ = plan.cacheKey();
    hasKey_ = true;
}

bool FloorPlanText::isReady(const QPixmap& plan) const {
    if (plan.isNull()) return true;
    return known(plan) && encoded_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
