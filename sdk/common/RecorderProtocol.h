#pragma once

#include <cstddef>
#include <cstdint>

// The wire protocol between the stand-in vendor libraries and recorder-sim.
//
// A connection carries frames, each a 12-byte header followed by its payload, little-endian:
//   u32 magic kFrameMagic, u16 type, u16 status (0 in requests), u32 payload length.
// The first request on a connection must be kLogin; the server closes a connection whose first
// frame is anything else, whose magic is wrong or whose payload exceeds kMaxPayload. Every reader
// passes the largest payload it expects for the frame type, so neither side allocates more than
// that for a broken or hostile peer.
//
// Requests and answers (strings are u16 length + bytes, at most kMaxText bytes):
//   kLogin      u8 family, str user, str password
//               -> status 0: str serial, u16 channel count, u16 flags (kFlagInstantStream)
//               -> kStatusCredentials, kStatusFamily, or a recorder-chosen status >= 16
//   kSetTime    6 x i32 year, month, day, hour, minute, second -> status only
//   kStartLive  i32 channel (from 1) -> status 0: u32 stream id
//   kCapture    u32 stream id -> status 0: a complete 24-bit BMP file
//   kDownload   i32 channel (from 1), 6 x i32 start, 6 x i32 end
//               -> status 0: u32 clip size, then kClipData frames (at most kMaxClipChunk bytes
//                  each) holding the clip file in order, then one kClipEnd frame
//   kLogout     no answer; the server closes the connection
// A download occupies its connection until kClipEnd; the libraries use a connection of its own.
namespace kestrel::recorder {

inline constexpr uint32_t kFrameMagic = 0x5243454B;  // "KECR" on the wire
inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr uint32_t kMaxPayload = 8u * 1024 * 1024;  // a 1920 x 1080 bitmap fits
inline constexpr uint32_t kMaxClipChunk = 64 * 1024;
inline constexpr size_t kMaxText = 64;
inline constexpr uint32_t kMaxSmallPayload = 1024;  // every frame other than bitmaps and clip data

enum class FrameType : uint16_t {
    kLogin = 1,
    kSetTime = 2,
    kStartLive = 3,
    kCapture = 4,
    kDownload = 5,
    kClipData = 6,
    kClipEnd = 7,
    kLogout = 8,
};

// Answer statuses. Values from kStatusRecorderOwn up are a recorder's own login refusals.
enum Status : uint16_t {
    kStatusOk = 0,
    kStatusCredentials = 1,
    kStatusFamily = 2,
    kStatusRefused = 3,
    kStatusBadChannel = 4,
    kStatusBadParameter = 5,
    kStatusCaptureFailed = 6,
    kStatusNoRecording = 7,
    kStatusNotLoggedIn = 8,
    kStatusRecorderOwn = 16,
};

// Login flags.
inline constexpr uint16_t kFlagInstantStream =
    1;  // family 3: receive connections are ready at once

// The recorder families, numbered as device types.
inline constexpr int kFamilyMin = 1;
inline constexpr int kFamilyMax = 4;

// Broken-down local time as the libraries pass it.
struct CivilTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// Network time-outs of the libraries. Not scaled by the test time scale: they are the bound on
// how long a call may wait for a recorder that does not answer.
inline constexpr int kConnectTimeoutMs = 3000;
inline constexpr int kAnswerTimeoutMs = 3000;  // also the longest pause inside a clip transfer

}  // namespace kestrel::recorder
