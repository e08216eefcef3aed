#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "sdk/common/ClipTransfer.h"

namespace kestrel::recorder {

// Ends transfers, also from inside their own callbacks: a transfer stopped on its own thread
// cannot be joined there, so it is kept here and joined once its thread has ended (Reap) or at
// clean-up (JoinAll).
class RetiredTransfers {
  public:
    // Stops clip; from another thread this waits for its thread.
    void End(const std::shared_ptr<ClipTransfer>& clip);
    // Joins kept transfers whose thread has ended. Harmless from a transfer thread.
    void Reap();
    // REQUIRES: not called from a transfer's callback.
    void JoinAll();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ClipTransfer>> clips_;  // guarded by mutex_
};

}  // namespace kestrel::recorder
