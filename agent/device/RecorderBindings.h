#pragma once

#include <memory>
#include <vector>

#include "agent/device/RecorderBinding.h"

namespace kestrel {

// The bindings of every recorder family the agent serves, one object each, made once and kept
// for the run. Immutable after construction: any thread may look a binding up.
class RecorderBindings {
  public:
    RecorderBindings();
    RecorderBindings(const RecorderBindings&) = delete;
    RecorderBindings& operator=(const RecorderBindings&) = delete;

    // The binding DeviceType deviceType selects; nullptr for a value no family has, which no
    // device operation serves.
    RecorderBinding* ForType(int deviceType) const;

    // Every binding, in the order their libraries start ...
    const std::vector<std::unique_ptr<RecorderBinding>>& InStartOrder() const { return bindings_; }
    // ... and in the order they are cleaned up.
    const std::vector<RecorderBinding*>& InCleanupOrder() const { return cleanupOrder_; }

  private:
    std::vector<std::unique_ptr<RecorderBinding>> bindings_;
    std::vector<RecorderBinding*> cleanupOrder_;
};

}  // namespace kestrel
