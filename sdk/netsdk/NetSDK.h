#pragma once

// NetSDK: client library of recorder family 4 (stand-in).
//
// The operations are member functions of NetSdkClient, which callers bind by ordinal; each
// declaration notes its ordinal. NetSdkClient has no data members: all state lives in the library,
// so every instance (or an object of a class derived from it) is an equally good receiver, and
// constructing one costs nothing. There is no clean-up call; the library frees its state when it
// is unloaded. Handles and ids are 32-bit integers, 0 is the failure value. Any thread may call.
// Network waits are bounded: connecting, and each answer of the recorder, time out after 3 s.

#include <cstddef>
#include <cstdint>

#define NETSDK_API __attribute__((visibility("default")))

// 424-byte device information filled by Login.
struct NetSdkDeviceInfo {
    char serialNumber[48];  // zero-terminated serial-number text
    int32_t channelCount;
    uint8_t reserved[372];
};

// 20-byte live-view request: all 0 except channel and window.
struct NetSdkPlayRequest {
    int32_t channel;      // offset 0: channel from 0
    int32_t mode;         // offset 4: 0
    int32_t reserved[2];  // offsets 8, 12
    uint32_t window;      // offset 16: play window id
};

// Error codes stored through the error pointer of Login.
enum NetSdkError : int32_t {
    kNetSdkOk = 0,
    kNetSdkErrPassword = 1,  // user name or password refused
    kNetSdkErrFamily = 2,    // the recorder belongs to another family
    kNetSdkErrConnect = 3,   // recorder unreachable or silent
    kNetSdkErrParameter = 4,
};

class NETSDK_API NetSdkClient {
  public:
    // ordinal 1: reserved1 and reserved2 are 0. Returns 1.
    int32_t Initialize(int32_t reserved1, int32_t reserved2);
    // ordinal 5: zeroes and fills *info, sets *error (kNetSdkOk on success); reserved is 0.
    // Returns the login id, 0 on failure.
    int32_t Login(const char* ip, int32_t port, const char* user, const char* password,
                  NetSdkDeviceInfo* info, int32_t* error, int32_t reserved);
    // ordinal 7: ends the login and its live views. Returns 1, 0 for an unknown id.
    int32_t Logout(int32_t loginId);
    // ordinal 15: returns the live-view handle, 0 on failure.
    int32_t StartRealPlay(int32_t loginId, const NetSdkPlayRequest* request);
    // ordinal 66: writes the live view's current picture as a 24-bit BMP at path. The low 8 bits
    // of the result are nonzero when the file was written (the result is 1 or 0).
    int32_t CapturePicture(int32_t realHandle, const char* path);
};

static_assert(sizeof(NetSdkDeviceInfo) == 424);
static_assert(sizeof(NetSdkPlayRequest) == 20);
static_assert(offsetof(NetSdkPlayRequest, window) == 16);
