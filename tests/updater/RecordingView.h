#pragma once

#include <atomic>

#include "updater/UpdateView.h"

namespace kestrel::test {

// Counts what the update worker asks of its window.
class RecordingView : public UpdateView {
  public:
    void PostDownloadFailed() override { ++downloadFailed; }
    void PostClose() override { ++closed; }
    std::atomic<int> downloadFailed{0};
    std::atomic<int> closed{0};
};

}  // namespace kestrel::test
