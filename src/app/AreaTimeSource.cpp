/*
 * Backs the area manager's time with Qt: a single-shot timer runs the callback stored last, and an
 * elapsed timer started at construction counts milliseconds from then on. The timer belongs to the
 * parent, so it can outlive this object.
 */
#include "app/AreaTimeSource.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

class QtAreaTimeSource : public AreaTimeSource {
public:
    explicit QtAreaTimeSource(QObject* parent) : timer_(new QTimer(parent)) {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
            if (fire_) fire_();
        });
        clock_.start();
    }
    void startShot(int ms, std::function<void()> fire) override {
        fire_ = std::move(fire);
        // Starting a running QTimer restarts it, so an earlier shot never fires.
        timer_->start(ms);
    }
    void stopShot() override { timer_->stop(); }
    bool shotActive() const override { return timer_->isActive(); }
    qint64 nowMs() const override { return clock_.elapsed(); }
    void sleep(int ms) override { QThread::msleep(static_cast<unsigned long>(ms)); }

private:
    QTimer* timer_;  // owned by the parent
    std::function<void()> fire_;
    QElapsedTimer clock_;
};

}  // namespace

std::unique_ptr<AreaTimeSource> makeQtAreaTimeSource(QObject* parent) {
    return std::make_unique<QtAreaTimeSource>(parent);
}
