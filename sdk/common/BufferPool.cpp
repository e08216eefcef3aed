/*
 * Keeps idle vectors on a mutex-guarded stack: Take hands out the most recently given, Give keeps
 * at most maxIdle.
 */
#include "sdk/common/BufferPool.h"

#include <utility>

namespace kestrel::recorder {

std::vector<uint8_t> BufferPool::Take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return {};
    std::vector<uint8_t> buffer = std::move(idle_.back());
    idle_.pop_back();
    return buffer;
}

void BufferPool::Give(std::vector<uint8_t> buffer) {
    // A buffer without capacity would save no allocation.
    if (buffer.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    // When the pool is full, the buffer is freed here.
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(buffer));
}

}  // namespace kestrel::recorder
