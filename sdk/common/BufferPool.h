#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kestrel::recorder {

// Idle byte buffers kept for the next multi-megabyte payload (a bitmap per capture), so that a
// frame lands in memory that is already mapped instead of a fresh allocation the kernel must
// fault in and zero page by page. Any thread may take and give back.
class BufferPool {
  public:
    explicit BufferPool(size_t maxIdle) : maxIdle_(maxIdle) {}
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // An idle buffer, or an empty one when none is idle. Its size and contents are whatever the
    // last user left: callers resize it and overwrite what they use.
    std::vector<uint8_t> Take();
    // Keeps the buffer for a later Take, unless maxIdle buffers are already idle.
    void Give(std::vector<uint8_t> buffer);

  private:
    const size_t maxIdle_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> idle_;  // guarded by mutex_
};

}  // namespace kestrel::recorder
