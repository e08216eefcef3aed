/*
 * Maps DeviceType values onto families and converts a configured ChannelNo into each family's
 * channel numbering for live view and clips.
 */
#include "agent/device/DeviceFamily.h"

namespace kestrel {

std::optional<DeviceFamily> FamilyOfType(int deviceType) {
    if (deviceType < 1 || deviceType > 4) return std::nullopt;
    // The enum values equal the DeviceType numbers, so the cast keeps the value: 3 gives kNvs.
    return static_cast<DeviceFamily>(deviceType);
}

int LiveViewChannel(DeviceFamily family, int channelNo) {
    return family == DeviceFamily::kHcNet ? channelNo : channelNo - 1;
}

std::optional<int> ClipChannel(DeviceFamily family, int channelNo) {
    switch (family) {
        case DeviceFamily::kHcNet:
            return channelNo;
        case DeviceFamily::kDhNet:
        case DeviceFamily::kNvs:
            // These families count from 0, so ChannelNo 1 becomes 0.
            return channelNo - 1;
        case DeviceFamily::kNorvel:
            break;
    }
    return std::nullopt;
}

}  // namespace kestrel
