// The bounded write of a destination file, the same on every platform over its Write.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/DestinationFile.h"

namespace kestrel {

bool DestinationFile::WriteWithin(const std::string& path, std::string bytes,
                                  std::chrono::milliseconds limit) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;  // guarded by mutex
        bool ok = false;    // guarded by mutex
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, path, bytes = std::move(bytes)] {
        const bool ok = Write(path, bytes.data(), bytes.size());
        {
            std::lock_guard<std::mutex> hold(outcome->mutex);
            outcome->done = true;
            outcome->ok = ok;
        }
        outcome->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(outcome->mutex);
    if (!outcome->changed.wait_for(hold, limit, [&] { return outcome->done; })) return false;
    return outcome->ok;
}

}  // namespace kestrel
