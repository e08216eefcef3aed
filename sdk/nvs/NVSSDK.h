#pragma once

/*
 * NVSSDK: client library of recorder family 3 (stand-in).
 *
 * Logons and stream connections complete asynchronously: the library posts window message
 * NVS_MESSAGE (5681, or the number given to NetClient_SetMSGHandle) to the registered window
 * through the window registry of platform/WinMsg.h (kwin_post_message). The first message parameter
 * is code | status << 16; the second is described with each code below.
 *
 * Handles and ids are 32-bit integers. Any thread may call; the library serialises its own state.
 * Network waits are bounded: connecting, and each answer of the recorder, time out after 3 s.
 * Layouts are fixed and little-endian; the sizes below are part of the contract.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NVS_API __attribute__((visibility("default")))

#define NVS_MESSAGE 5681

/* Notification codes (low 16 bits of the first message parameter). */
#define NVS_NOTIFY_LOGON 7      /* logon finished; lParam = const NvsNotifyRecord* */
#define NVS_NOTIFY_RECV_READY 8 /* receive connection ready; lParam = const NvsNotifyRecord* */
/* Time-span transfer ended, file complete and closed; lParam = transfer id. Both codes have this
 * meaning; this library sends 19. A transfer that fails (recorder gone, file not writable) is not
 * notified: its file stops growing. */
#define NVS_NOTIFY_DOWNLOAD_DONE 19
#define NVS_NOTIFY_DOWNLOAD_ENDED 29

/* Status values (high 16 bits). 0 = success. */
#define NVS_STATUS_OK 0
#define NVS_STATUS_PASSWORD 1 /* logon: user or password refused */
#define NVS_STATUS_FAMILY 2   /* logon: the recorder belongs to another family */
#define NVS_STATUS_CONNECT 3  /* logon / receive: recorder unreachable or silent */
#define NVS_STATUS_REFUSED 4  /* receive: the recorder refused the stream */
/* A recorder may also answer a logon with a status of its own choosing (nonzero). */

/*
 * Record of codes 7 and 8. The second and third fields point to the device identity text and to
 * the 32-bit logon id; on this 64-bit platform every field is pointer-sized. One record per
 * logon serves both codes. The record, the text and the id stay valid while the logon lives and
 * for the next 1024 logoffs after its own (so a message still queued when its logon ends can be
 * read safely), and at the latest until NetClient_Cleanup.
 */
typedef struct NvsNotifyRecord {
    intptr_t reserved;    /* 0 */
    const char* identity; /* zero-terminated device identity (serial-number) text */
    const int32_t* logonId;
} NvsNotifyRecord;

/* 320-byte client-information block of NetClient_StartRecv. All 0 except the named fields. */
typedef struct NvsClientInfo {
    int32_t logonId;        /* offset 0 */
    int32_t channel;        /* offset 4: channel from 0 */
    uint8_t reserved1[272]; /* offsets 8..279 */
    int32_t streamKind;     /* offset 280: 1 */
    int32_t bufferTimeMs;   /* offset 284: 2000 */
    int32_t bufferFrames;   /* offset 288: 8 */
    int32_t frameRateLimit; /* offset 292: 50 */
    int32_t retryCount;     /* offset 296: 10 */
    uint8_t reserved2[20];  /* offsets 300..319 */
} NvsClientInfo;

/* Time of a download span: year, month (1-12), day, hour, minute, second. 12 bytes. */
typedef struct NvsTime {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
} NvsTime;

typedef struct NvsRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} NvsRect;

/* Raw stream data callback of NetClient_StartRecv. The stand-in delivers none; pass null. */
typedef void (*NvsRecvDataCallback)(int32_t connectionId, const uint8_t* data, int32_t size,
                                    void* user);

/* Registers the window (a window id of platform/WinMsg.h) that receives the notifications as
 * message number `message`; reserved1 and reserved2 are 0. 0 = ok. */
NVS_API int32_t NetClient_SetMSGHandle(uint32_t message, uint32_t window, uint32_t reserved1,
                                       uint32_t reserved2);
/* 0 = ok. */
NVS_API int32_t NetClient_Startup(void);
/* Ends every logon, connection and transfer, joins every library thread and frees every
 * notification record. 0 = ok. */
NVS_API int32_t NetClient_Cleanup(void);

/* Starts a logon; proxy and productId are empty strings. Returns the logon id (>= 0), whose
 * completion comes as code 7 with status 0 or a failure status; negative = not started. */
NVS_API int32_t NetClient_Logon(const char* proxy, const char* ip, const char* user,
                                const char* password, const char* productId, int32_t port);
/* Ends the logon with its connections and transfers; no notification of them is posted after it
 * returns. 0 = ok, negative for an unknown id. */
NVS_API int32_t NetClient_Logoff(int32_t logonId);

/* 0 = device clock set. */
NVS_API int32_t NetClient_SetTime(int32_t logonId, int32_t year, int32_t month, int32_t day,
                                  int32_t hour, int32_t minute, int32_t second);

/* Opens a receive connection; *connectionId is set whenever the result is not negative.
 * Negative = failure; 0 = connecting, code 8 follows; positive = connected at once. */
NVS_API int32_t NetClient_StartRecv(int32_t* connectionId, const NvsClientInfo* clientInfo,
                                    NvsRecvDataCallback callback);
/* window 0, rect all 0, reserved 0. 0 = stream decoding. */
NVS_API int32_t NetClient_StartPlay(int32_t connectionId, uint32_t window, NvsRect rect,
                                    int32_t reserved);
/* Writes the stream's current picture as a 24-bit BMP at path. >= 0 = written. */
NVS_API int32_t NetClient_CaptureBmpPic(int32_t connectionId, const char* path);

/* Starts the download of [start, end] of channel (from 0) into the file at path, on a library
 * thread; startOffset 0, rateLimit -1 (none), fileKind 8. 0 = started and *transferId set; the end
 * of a complete transfer comes as code 19 (or 29) with the transfer id. Other values = failure. */
NVS_API int32_t NetClient_NetFileDownloadByTimeSpanEx(int32_t* transferId, int32_t logonId,
                                                      const char* path, int32_t channel,
                                                      const NvsTime* start, const NvsTime* end,
                                                      int32_t startOffset, int32_t rateLimit,
                                                      int32_t fileKind);
/* Ends the transfer (no notification of it is posted afterwards) and frees the id. 0 = ok. */
NVS_API int32_t NetClient_NetFileStopDownloadFile(int32_t transferId);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(NvsClientInfo) == 320);
static_assert(__builtin_offsetof(NvsClientInfo, streamKind) == 280);
static_assert(__builtin_offsetof(NvsClientInfo, retryCount) == 296);
static_assert(sizeof(NvsTime) == 12);
#endif
