#pragma once

/*
 * HCNetSDK: client library of recorder family 1 (stand-in).
 *
 * Every call may be made from any thread; the library serialises its own state. Handles and ids
 * are 32-bit integers; -1 is the failure value of every call that returns a handle or an id, 0
 * the failure value of every call that returns a BOOL-style int32_t. NET_DVR_GetLastError names
 * the cause of the last failure of the calling thread.
 *
 * Network waits are bounded: connecting, and each answer of the recorder, time out after 3 s, so
 * no call blocks for ever on an unreachable or silent recorder.
 *
 * Layouts are fixed and little-endian; the sizes below are part of the contract.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HCNET_API __attribute__((visibility("default")))

/* Command of NET_DVR_SetDVRConfig: set the device clock from an HcnetTime block. */
#define HCNET_SET_TIME_CFG 119

/* Codes of NET_DVR_PlayBackControl. */
#define HCNET_PLAY_START 1   /* start the transfer of a download handle */
#define HCNET_PLAY_GETPOS 13 /* progress of a download handle in percent (100 = finished) */

/* Error codes of NET_DVR_GetLastError. */
#define HCNET_NOERROR 0
#define HCNET_ERR_PASSWORD 1   /* user name or password refused */
#define HCNET_ERR_NOINIT 3     /* NET_DVR_Init not called */
#define HCNET_ERR_CHANNEL 4    /* channel number out of range */
#define HCNET_ERR_CONNECT 7    /* recorder unreachable */
#define HCNET_ERR_SEND 8       /* sending to the recorder failed */
#define HCNET_ERR_RECV 9       /* the recorder broke off or answered badly */
#define HCNET_ERR_TIMEOUT 10   /* the recorder did not answer in time */
#define HCNET_ERR_FAMILY 11    /* the recorder belongs to another family */
#define HCNET_ERR_HANDLE 12    /* unknown user id or handle */
#define HCNET_ERR_REFUSED 23   /* the recorder refused the operation */
#define HCNET_ERR_FILE 34      /* a local file could not be written */
#define HCNET_ERR_PARAMETER 17 /* a bad argument */

/* 80-byte device information filled by NET_DVR_Login_V30. */
typedef struct HcnetDeviceInfo {
    char serialNumber[48]; /* zero-terminated serial-number text */
    uint8_t channelCount;
    uint8_t firstChannel; /* number of the first channel (1) */
    uint8_t reserved[30];
} HcnetDeviceInfo;

/* 24-byte time block: year, month (1-12), day, hour, minute, second. */
typedef struct HcnetTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} HcnetTime;

/*
 * 20-byte live-view request. The play window is a 32-bit window id (the ids of the window
 * registry of platform/WinMsg.h, or any id the caller uses for its play control); the stand-in
 * renders nowhere. On a 64-bit build the multicast address pointer takes the last 8 bytes, so
 * the block is packed to 4: offset 0 channel, 4 link mode, 8 play window, 12 multicast address.
 */
#pragma pack(push, 4)
typedef struct HcnetPreviewInfo {
    int32_t channel;              /* channel number, from 1 */
    int32_t linkMode;             /* 0 */
    uint32_t playWindow;          /* window id, 0 = none */
    const char* multicastAddress; /* null */
} HcnetPreviewInfo;
#pragma pack(pop)

/* 116-byte download condition of NET_DVR_GetFileByTime_V40. */
typedef struct HcnetPlayCond {
    int32_t channel; /* channel number, from 1 */
    HcnetTime startTime;
    HcnetTime stopTime;
    uint8_t reserved[64]; /* 0 */
} HcnetPlayCond;

/* Live-stream data callback. The stand-in delivers no stream data; it is accepted and unused. */
typedef void (*HcnetRealDataCallback)(int32_t realHandle, uint32_t dataType, uint8_t* buffer,
                                      uint32_t size, void* user);

HCNET_API int32_t NET_DVR_Init(void);
/* Ends every login, transfer and library thread. */
HCNET_API int32_t NET_DVR_Cleanup(void);

/* Logs in; fills *deviceInfo (zeroed first). Returns the user id, -1 on failure. */
HCNET_API int32_t NET_DVR_Login_V30(const char* ip, uint16_t port, const char* user,
                                    const char* password, HcnetDeviceInfo* deviceInfo);
/* Both end a login with everything started under it (live views, transfers). Nonzero = ended. */
HCNET_API int32_t NET_DVR_Logout_V30(int32_t userId);
HCNET_API int32_t NET_DVR_Logout(int32_t userId);

/* command HCNET_SET_TIME_CFG, channel 0, buffer an HcnetTime, size 24. Nonzero = clock set. */
HCNET_API int32_t NET_DVR_SetDVRConfig(int32_t userId, uint32_t command, int32_t channel,
                                       const void* buffer, uint32_t size);

/* Starts a live view. Returns the live-view handle, -1 on failure. The view lives until the
 * logout. */
HCNET_API int32_t NET_DVR_RealPlay_V30(int32_t userId, const HcnetPreviewInfo* previewInfo,
                                       HcnetRealDataCallback callback, void* user, int32_t blocked);

/* Writes the current picture of the live view as a 24-bit BMP file at path. Nonzero = written. */
HCNET_API int32_t NET_DVR_CapturePicture(int32_t realHandle, const char* path);

HCNET_API uint32_t NET_DVR_GetLastError(void);

/* Prepares the download of a recorded span into the file at path; the transfer runs on a library
 * thread after NET_DVR_PlayBackControl(HCNET_PLAY_START). Returns the transfer handle, -1 on
 * failure. */
HCNET_API int32_t NET_DVR_GetFileByTime_V40(int32_t userId, const char* path,
                                            const HcnetPlayCond* condition);

/* HCNET_PLAY_START: start the transfer (nonzero = running). HCNET_PLAY_GETPOS: *outValue = the
 * progress in percent, 100 only once the whole clip is in the file. When the transfer has failed
 * (recorder gone, file not writable) the call returns 0 and *outValue holds the percentage
 * reached, below 100, so a failed clip never reads as finished. Nonzero = ok. */
HCNET_API int32_t NET_DVR_PlayBackControl(int32_t fileHandle, uint32_t controlCode,
                                          uint32_t inValue, uint32_t* outValue);

/* Ends the transfer and frees the handle; a partial file stays as written. Nonzero = ok. */
HCNET_API int32_t NET_DVR_StopGetFile(int32_t fileHandle);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(HcnetDeviceInfo) == 80);
static_assert(sizeof(HcnetTime) == 24);
static_assert(sizeof(HcnetPreviewInfo) == 20);
static_assert(sizeof(HcnetPlayCond) == 116);
#endif
