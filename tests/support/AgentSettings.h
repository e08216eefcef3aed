#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/LoopbackNetwork.h"

namespace kestrel::test {

// Keys of section General of a test agent's Kestrel.ini, in the order they are written.
using GeneralKeys = std::vector<std::pair<std::string, std::string>>;

// Where a test agent points when a test names no peer of its own: loopback ports where nothing
// listens (the discard port), so the heartbeat and the device check fail at once on this machine
// and never reach the built-in site addresses.
inline constexpr const char* kLoopbackServerAddr = "http://127.0.0.1:9";
inline constexpr const char* kLoopbackDeviceIp = "127.0.0.1";
inline constexpr const char* kLoopbackDevicePort = "9";

// Writes iniPath with section General holding ServerAddr, DeviceIp and DevicePort at the loopback
// values above, each replaced by the same key in keys (names compared ignoring case), followed by
// the other keys in their order. Replaces any file that was there.
void WriteAgentSettings(const std::string& iniPath, const GeneralKeys& keys = {});

}  // namespace kestrel::test
