/*
 * Post appends the call under the lock and then posts one by-name RunOne. Each RunOne takes the
 * oldest call, so calls run one per event, in the order posted.
 */
#include "platform/linux/QueuedCalls.h"

namespace kestrel {

QueuedCalls::QueuedCalls(QObject* parent) : QObject(parent) {}

QueuedCalls::~QueuedCalls() = default;

void QueuedCalls::Post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(callsLock_);
        calls_.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "RunOne", Qt::QueuedConnection);
}

void QueuedCalls::RunOne() {
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(callsLock_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
    }
    // Runs outside the lock, so a call may Post again without deadlock.
    call();
}

}  // namespace kestrel
