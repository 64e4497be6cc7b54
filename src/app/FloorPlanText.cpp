#include "app/FloorPlanText.h"

#include <QBuffer>

QString floorPlanToBase64(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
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
