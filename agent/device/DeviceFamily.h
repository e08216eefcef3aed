#pragma once

#include <optional>

namespace kestrel {

// The recorder families the agent serves, numbered as the DeviceType setting numbers them; the
// family decides which client library every device operation goes through.
enum class DeviceFamily : int {
    kHcNet = 1,   // HCNetSDK
    kDhNet = 2,   // dhnetsdk
    kNvs = 3,     // NVSSDK; logon, stream and transfer ends arrive as window notifications
    kNorvel = 4,  // NetSDK through NorvelSdk; no clips, no clock, no identity
};

// The family of a DeviceType value; none for a value outside 1..4, which no operation serves.
std::optional<DeviceFamily> FamilyOfType(int deviceType);

// The channel number handed to the family's live-view call for the configured ChannelNo: family
// 1 counts channels from 1 and takes it unchanged, the others count from 0.
int LiveViewChannel(DeviceFamily family, int channelNo);

// The channel number handed to the family's download-by-time call; none for family 4, which has
// no clip retrieval.
std::optional<int> ClipChannel(DeviceFamily family, int channelNo);

}  // namespace kestrel
