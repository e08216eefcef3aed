#include "agent/device/RecorderBindings.h"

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

// The registration: one line per family, in the order their libraries start.
constexpr std::unique_ptr<RecorderBinding> (*kFamilies[])() = {
    Make<HcNetBinding>,
    Make<DhNetBinding>,
    Make<NorvelBinding>,
    Make<NvsBinding>,
};

}  // namespace

RecorderBindings::RecorderBindings() {
    for (auto make : kFamilies) bindings_.push_back(make());
}

RecorderBinding* RecorderBindings::ForType(int deviceType) const {
    for (const std::unique_ptr<RecorderBinding>& binding : bindings_) {
        if (binding->Type() == deviceType) return binding.get();
    }
    return nullptr;
}

}  // namespace kestrel
