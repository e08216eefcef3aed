#pragma once

/*
 * dhnetsdk: client library of recorder family 2 (stand-in).
 *
 * Callers bind these functions by ordinal; each declaration notes its ordinal, which is the
 * binding, while the C names are this library's own. Handles and ids are 32-bit integers and 0 is
 * the failure value of every call. Any thread may call; the library serialises its own state.
 * Network waits are bounded: connecting, and each answer of the recorder, time out after 3 s.
 *
 * User data is pointer-sized (void*) on this platform: it is handed back unchanged.
 * Layouts are fixed and little-endian; the sizes below are part of the contract.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHNET_API __attribute__((visibility("default")))

/* Error codes stored through the error pointer of DhNet_Login. */
#define DHNET_ERR_NONE 0
#define DHNET_ERR_PASSWORD 1  /* user name or password refused */
#define DHNET_ERR_FAMILY 2    /* the recorder belongs to another family */
#define DHNET_ERR_CONNECT 3   /* recorder unreachable or silent */
#define DHNET_ERR_NOINIT 4    /* DhNet_Init not called */
#define DHNET_ERR_PARAMETER 5 /* a bad argument */

/* Downloaded size of the last progress call of a transfer that is complete: all 32 bits set, so
 * that compared unsigned it is >= any total. A transfer that fails (recorder gone, file not
 * writable) ends without a last call: its progress stops. */
#define DHNET_DOWNLOAD_END 0xFFFFFFFFu

/* 53-byte device information filled by DhNet_Login. */
typedef struct DhNetDeviceInfo {
    char serialNumber[48]; /* zero-terminated serial-number text */
    uint8_t alarmInputs;
    uint8_t alarmOutputs;
    uint8_t diskCount;
    uint8_t deviceKind;
    uint8_t channelCount;
} DhNetDeviceInfo;

/* 24-byte time block: year, month (1-12), day, hour, minute, second. */
typedef struct DhNetTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} DhNetTime;

/* 196-byte description of the recorded file being transferred. */
typedef struct DhNetRecordFile {
    int32_t channel;     /* channel from 0 */
    char fileName[124];  /* the recorder's name of the span */
    int32_t recordType;  /* 0 = all recordings */
    uint32_t frameCount; /* frames in the span */
    uint32_t sizeBytes;  /* clip size, same as the callback's total size */
    DhNetTime startTime;
    DhNetTime endTime;
    uint8_t reserved[8];
} DhNetRecordFile;

/* Disconnect notification. Accepted by DhNet_Init; the stand-in does not watch idle logins and
 * never calls it. */
typedef void (*DhNetDisconnectCallback)(int32_t loginId, const char* ip, int32_t port, void* user);

/*
 * Transfer progress, called on a library thread (never on the caller's thread, never inside a
 * library call), one call at a time per transfer: after each piece written (downloadedSize below
 * totalSize), and a last time with DHNET_DOWNLOAD_END once the file is complete and closed. A
 * failed transfer makes no last call. The callback may call DhNet_StopDownload on its
 * own transfer.
 */
typedef void (*DhNetDownloadPosCallback)(int32_t transferHandle, uint32_t totalSize,
                                         uint32_t downloadedSize, int32_t index,
                                         DhNetRecordFile recordFile, void* user);

/* ordinal 1 */ DHNET_API int32_t DhNet_Init(DhNetDisconnectCallback callback, void* user);
/* ordinal 2: ends every login and transfer and joins every library thread. Waits for a running
 * progress callback, so it must not be called from inside one. */
DHNET_API void DhNet_Cleanup(void);

/* ordinal 5: zeroes and fills *deviceInfo, sets *error (0 on success). Returns the login id, 0 on
 * failure. */
DHNET_API int32_t DhNet_Login(const char* ip, uint16_t port, const char* user, const char* password,
                              DhNetDeviceInfo* deviceInfo, int32_t* error);
/* ordinal 6: ends the login with its live views and transfers; no progress call of those
 * transfers comes after it returns (except the one it may be called from). Transfer handles stay
 * valid for DhNet_StopDownload. Nonzero = ended. */
DHNET_API int32_t DhNet_Logout(int32_t loginId);

/* ordinal 11: channel from 0. Returns the live-view handle, 0 on failure. */
DHNET_API int32_t DhNet_StartRealPlay(int32_t loginId, int32_t channel, uint32_t playWindow);

/* ordinal 21: writes the live view's current picture as a 24-bit BMP at path. Nonzero = written. */
DHNET_API int32_t DhNet_CapturePicture(int32_t realHandle, const char* path);

/* ordinal 54: nonzero = device clock set. */
DHNET_API int32_t DhNet_SetDeviceTime(int32_t loginId, const DhNetTime* time);

/* ordinal 75: starts the download of the span [start, end] of channel (from 0) into the file at
 * path, on a library thread. recordType 0. Returns the transfer handle, 0 on failure. The first
 * progress call can come before this call returns. */
DHNET_API int32_t DhNet_DownloadByTime(int32_t loginId, int32_t channel, int32_t recordType,
                                       const DhNetTime* start, const DhNetTime* end,
                                       const char* path, DhNetDownloadPosCallback callback,
                                       void* user);

/* ordinal 33: ends the transfer (no further callbacks after it returns, unless called from the
 * transfer's own callback, which is then its last) and frees the handle. Nonzero = ok. */
DHNET_API int32_t DhNet_StopDownload(int32_t transferHandle);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(DhNetDeviceInfo) == 53);
static_assert(sizeof(DhNetTime) == 24);
static_assert(sizeof(DhNetRecordFile) == 196);
#endif
