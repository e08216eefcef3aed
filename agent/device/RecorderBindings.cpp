#include "agent/device/RecorderBindings.h"

#include <algorithm>
#include <utility>

#include "agent/device/vendor/dhnet/DhNetBinding.h"
#include "agent/device/vendor/hcnet/HcNetBinding.h"
#include "agent/device/vendor/norvel/NorvelBinding.h"
#include "agent/device/vendor/nvs/NvsBinding.h"

namespace kestrel {
namespace {

template <typename Binding>
std::unique_ptr<RecorderBinding> Make() {
    return std::make_unique<Binding>();
}

struct Registration {
    std::unique_ptr<RecorderBinding> (*make)();
    int cleanupRank;  // clean-ups run from the lowest rank up
};

// The registration: one line per family, in the order their libraries start. dhnetsdk is
// cleaned up before HCNetSDK, and NVSSDK after both.
constexpr Registration kFamilies[] = {
    {Make<HcNetBinding>, 2},
    {Make<DhNetBinding>, 1},
    {Make<NorvelBinding>, 4},
    {Make<NvsBinding>, 3},
};

}  // namespace

RecorderBindings::RecorderBindings() {
    std::vector<std::pair<int, RecorderBinding*>> byRank;
    for (const Registration& family : kFamilies) {
        bindings_.push_back(family.make());
        byRank.emplace_back(family.cleanupRank, bindings_.back().get());
    }
    std::stable_sort(byRank.begin(), byRank.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, binding] : byRank) cleanupOrder_.push_back(binding);
}

RecorderBinding* RecorderBindings::ForType(int deviceType) const {
    for (const std::unique_ptr<RecorderBinding>& binding : bindings_) {
        if (binding->Type() == deviceType) return binding.get();
    }
    return nullptr;
}

}  // namespace kestrel
