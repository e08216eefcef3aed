/*
 * Keeps transfers stopped from their own thread until another thread can join them.
 */
#include "sdk/common/RetiredTransfers.h"

namespace kestrel::recorder {

void RetiredTransfers::End(const std::shared_ptr<ClipTransfer>& clip) {
    clip->Stop();
    // On its own thread Stop returned at once, so the transfer is kept for Reap or JoinAll.
    if (clip->OnTransferThread()) {
        std::lock_guard lock(mutex_);
        clips_.push_back(clip);
    }
}

void RetiredTransfers::Reap() {
    std::vector<std::shared_ptr<ClipTransfer>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = clips_.begin(); it != clips_.end();) {
            // The caller's own transfer stays, as no thread can join itself; Join runs outside the
            // lock because it may wait up to kStopWaitMs.
            if ((*it)->ThreadEnded() && !(*it)->OnTransferThread()) {
                ended.push_back(std::move(*it));
                it = clips_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& clip : ended) clip->Join();
}

void RetiredTransfers::JoinAll() {
    std::vector<std::shared_ptr<ClipTransfer>> clips;
    {
        std::lock_guard lock(mutex_);
        clips.swap(clips_);
    }
    for (auto& clip : clips) clip->Join();
}

}  // namespace kestrel::recorder
