#pragma once

#include <bit>
#include <cstdint>

namespace kestrel {

static_assert(std::endian::native == std::endian::little,
              "host records are little-endian and are laid out in memory as they travel");

// Message codes of the host link (dwData of the message).
enum HostCode : uint32_t {
    kCardSwipe = 2053,
    kCaptureResult = 2055,
    kAgentHeartbeat = 2064,
    kHeartbeatReply = 2065,
    kVideoRequest = 2075,
    kVideoResult = 2076,
};

// The records exactly as they travel: packed, little-endian 32-bit integers, texts zero-terminated
// in fixed fields in the ANSI code page.
#pragma pack(push, 1)

struct CardSwipeRecord {  // host -> agent, 2053
    char cardNo[20];
    char customerName[20];
    int32_t certType;
    char certNo[20];
    uint32_t swipeTime;
    char filePath[256];  // empty: the agent chooses
};

struct CaptureResultRecord {  // agent -> host, 2055
    int32_t result;           // 1 snapshot taken, 0 failed
    char cardNo[20];
    char customerName[20];
    int32_t certType;
    char certNo[20];
    uint32_t swipeTime;
    int32_t one1;  // always 1
    int32_t one2;  // always 1
    char filePath[256];
};

struct AgentHeartbeatRecord {  // agent -> host, 2064
    char exePath[256];
    char deviceSerial[128];
    uint32_t now;
    int32_t one;  // always 1
};

struct HeartbeatReplyRecord {  // host -> agent, 2065; bytes after the time are not read
    uint32_t hostTime;
};

struct VideoRecord {  // 2075 host -> agent (request), 2076 agent -> host (result)
    int32_t requestId;
    char cardNo[20];
    char filePath[256];  // request: destination (empty: the agent chooses); result: the clip
    uint32_t startTime;
    uint32_t endTime;
};

#pragma pack(pop)

static_assert(sizeof(CardSwipeRecord) == 324);
static_assert(sizeof(CaptureResultRecord) == 336);
static_assert(sizeof(AgentHeartbeatRecord) == 392);
static_assert(sizeof(HeartbeatReplyRecord) == 4);
static_assert(sizeof(VideoRecord) == 288);

}  // namespace kestrel
