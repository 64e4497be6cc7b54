/*
 * Sends offered integers one at a time, at least one interval apart, keeping only the newest
 * waiting value. Both finished() and the timer call trySend, since either may be the last
 * condition to clear.
 */
#include "ui/control/ThrottledSender.h"

#include <utility>

ThrottledSender::ThrottledSender(QObject* parent, Send send, Refused refused)
    : QObject(parent), send_(std::move(send)), refused_(std::move(refused)) {
    interval_.setSingleShot(true);
    interval_.setInterval(kIntervalMs);
    connect(&interval_, &QTimer::timeout, this, [this] { trySend(); });
}

void ThrottledSender::offer(int value) {
    pending_ = value;
    trySend();
}

void ThrottledSender::finished() {
    inFlight_ = false;
    trySend();
}

void ThrottledSender::flush() {
    if (!pending_) return;
    interval_.stop();
    inFlight_ = false;
    trySend();
}

void ThrottledSender::trySend() {
    if (!pending_ || inFlight_ || interval_.isActive()) return;
    const int value = *pending_;
    // Emptied before send_ runs, so a refused value is not tried again.
    pending_.reset();
    if (!send_(value)) {
        if (refused_) refused_();
        return;
    }
    inFlight_ = true;
    interval_.start();
}
