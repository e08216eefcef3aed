// HCNetSDK stand-in: family 1 over the recorder client.
#include "sdk/hcnet/HCNetSDK.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "sdk/common/ClipTransfer.h"
#include "sdk/common/HandleTable.h"
#include "sdk/common/RecorderClient.h"

namespace {

using namespace kestrel::recorder;

constexpr int kFamily = 1;

struct Login {
    std::shared_ptr<RecorderClient> client;
};

// Holds its own client reference, so captures work on a copy taken under the lock.
struct LiveView {
    int32_t userId;
    std::shared_ptr<RecorderClient> client;
    uint32_t streamId;
};

struct Transfer {
    int32_t userId;
    std::shared_ptr<ClipTransfer> clip;
};

// The library's whole state. Network calls are made without the lock, on shared copies of what
// they need, so a slow recorder never blocks calls for other handles.
struct Library {
    std::mutex mutex;
    bool initialised = false;         // guarded by mutex
    HandleTable<Login> logins;        // guarded by mutex
    HandleTable<LiveView> views;      // guarded by mutex
    HandleTable<Transfer> transfers;  // guarded by mutex
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Per thread, so NET_DVR_GetLastError reports only the last call made on the calling thread.
thread_local uint32_t tLastError = HCNET_NOERROR;

// Success paths also call this with HCNET_NOERROR, so a successful call clears the error left by
// an earlier one.
int32_t Fail(uint32_t error, int32_t result) {
    tLastError = error;
    return result;
}

uint32_t ErrorOf(uint16_t status) {
    switch (status) {
        case kStatusCredentials:
            return HCNET_ERR_PASSWORD;
        case kStatusFamily:
            return HCNET_ERR_FAMILY;
        case kStatusBadChannel:
            return HCNET_ERR_CHANNEL;
        case kStatusBadParameter:
            return HCNET_ERR_PARAMETER;
        case kStatusUnreachable:
            return HCNET_ERR_CONNECT;
        case kStatusNoAnswer:
            return HCNET_ERR_TIMEOUT;
        case kStatusClosed:
            return HCNET_ERR_HANDLE;
        case kStatusFileError:
            return HCNET_ERR_FILE;
        default:
            return HCNET_ERR_REFUSED;
    }
}

CivilTime ToCivil(const HcnetTime& t) {
    return CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// Copies the client out under the lock so the network request runs without it; null when the id is
// unknown or logged out.
std::shared_ptr<RecorderClient> FindClient(int32_t userId) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    std::shared_ptr<Login> login = lib.logins.Find(userId);
    return login ? login->client : nullptr;
}

// Shared by both logout calls; an unknown id fails with HCNET_ERR_HANDLE.
int32_t EndLogin(int32_t userId) {
    Library& lib = TheLibrary();
    std::shared_ptr<Login> login;
    std::vector<std::shared_ptr<Transfer>> transfers;
    {
        std::lock_guard lock(lib.mutex);
        login = lib.logins.Remove(userId);
        if (!login) return Fail(HCNET_ERR_HANDLE, 0);
        // Views go with the login, and their handles stop working for NET_DVR_CapturePicture.
        lib.views.RemoveIf([userId](const LiveView& v) { return v.userId == userId; });
        // Transfer handles stay until NET_DVR_StopGetFile; their transfers end now.
        lib.transfers.RemoveIf([&](const Transfer& t) {
            // RemoveIf hands the predicate const references, so each matching record is copied
            // into a new shared Transfer that still points at the same clip.
            if (t.userId == userId) transfers.push_back(std::make_shared<Transfer>(t));
            return false;
        });
    }
    // Logout and Stop run after the lock is released; the login is ended before its transfers are
    // stopped.
    login->client->Logout();
    for (auto& t : transfers) t->clip->Stop();
    return Fail(HCNET_NOERROR, 1);
}

}  // namespace

extern "C" {

int32_t NET_DVR_Init(void) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    lib.initialised = true;
    return Fail(HCNET_NOERROR, 1);
}

int32_t NET_DVR_Cleanup(void) {
    Library& lib = TheLibrary();
    std::vector<std::shared_ptr<Login>> logins;
    std::vector<std::shared_ptr<Transfer>> transfers;
    {
        std::lock_guard lock(lib.mutex);
        // Cleared first, so a login still in progress is not stored once it finishes.
        lib.initialised = false;
        logins = lib.logins.RemoveAll();
        lib.views.RemoveAll();
        transfers = lib.transfers.RemoveAll();
    }
    // Clips stop before logins end; the emptied tables mean any later call with an old handle
    // fails.
    for (auto& t : transfers) t->clip->Stop();
    for (auto& l : logins) l->client->Logout();
    return Fail(HCNET_NOERROR, 1);
}

int32_t NET_DVR_Login_V30(const char* ip, uint16_t port, const char* user, const char* password,
                          HcnetDeviceInfo* deviceInfo) {
    // Zeroed even on failure, so a caller never reads old contents.
    if (deviceInfo != nullptr) std::memset(deviceInfo, 0, sizeof *deviceInfo);
    if (ip == nullptr || user == nullptr || password == nullptr) {
        // Login, live view and file requests return -1 on failure; the other calls return 0.
        return Fail(HCNET_ERR_PARAMETER, -1);
    }
    Library& lib = TheLibrary();
    {
        std::lock_guard lock(lib.mutex);
        if (!lib.initialised) return Fail(HCNET_ERR_NOINIT, -1);
    }
    RecorderIdentity identity;
    uint16_t status = 0;
    // The slow login runs with the lock released, then the lock is taken again to store the
    // client.
    std::shared_ptr<RecorderClient> client =
        RecorderClient::Login(Endpoint{ip, port, kFamily, user, password}, &identity, &status);
    if (!client) return Fail(ErrorOf(status), -1);
    if (deviceInfo != nullptr) {
        // Copies at most the field size minus one byte; the final byte stays zero from the memset.
        std::strncpy(deviceInfo->serialNumber, identity.serial.c_str(),
                     sizeof deviceInfo->serialNumber - 1);
        deviceInfo->channelCount = static_cast<uint8_t>(identity.channels);
        deviceInfo->firstChannel = 1;
    }
    std::lock_guard lock(lib.mutex);
    if (!lib.initialised) return Fail(HCNET_ERR_NOINIT, -1);  // cleaned up meanwhile
    return Fail(HCNET_NOERROR, lib.logins.Add(std::make_shared<Login>(Login{client})));
}

int32_t NET_DVR_Logout_V30(int32_t userId) {
    return EndLogin(userId);
}

int32_t NET_DVR_Logout(int32_t userId) {
    return EndLogin(userId);
}

int32_t NET_DVR_SetDVRConfig(int32_t userId, uint32_t command, int32_t channel, const void* buffer,
                             uint32_t size) {
    // Only the time command is handled; the buffer must be exactly one HcnetTime, and any other
    // command or size fails with HCNET_ERR_PARAMETER.
    if (command != HCNET_SET_TIME_CFG || buffer == nullptr || size != sizeof(HcnetTime)) {
        return Fail(HCNET_ERR_PARAMETER, 0);
    }
    std::shared_ptr<RecorderClient> client = FindClient(userId);
    if (!client) return Fail(HCNET_ERR_HANDLE, 0);
    HcnetTime time;
    // Copied into a local first because buffer is untyped and may be unaligned.
    std::memcpy(&time, buffer, sizeof time);
    uint16_t status = client->SetTime(ToCivil(time));
    return status == kStatusOk ? Fail(HCNET_NOERROR, 1) : Fail(ErrorOf(status), 0);
}

int32_t NET_DVR_RealPlay_V30(int32_t userId, const HcnetPreviewInfo* previewInfo,
                             HcnetRealDataCallback callback, void* user, int32_t blocked) {
    if (previewInfo == nullptr) return Fail(HCNET_ERR_PARAMETER, -1);
    std::shared_ptr<RecorderClient> client = FindClient(userId);
    if (!client) return Fail(HCNET_ERR_HANDLE, -1);
    uint32_t streamId = 0;
    // previewInfo->channel is passed to the recorder unchanged.
    uint16_t status = client->StartLive(previewInfo->channel, &streamId);
    if (status != kStatusOk) return Fail(ErrorOf(status), -1);
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    // A logout during StartLive leaves the login gone, so no view is added for it.
    if (!lib.logins.Find(userId)) return Fail(HCNET_ERR_HANDLE, -1);  // logged out meanwhile
    return Fail(HCNET_NOERROR,
                lib.views.Add(std::make_shared<LiveView>(LiveView{userId, client, streamId})));
}

int32_t NET_DVR_CapturePicture(int32_t realHandle, const char* path) {
    if (path == nullptr || *path == '\0') return Fail(HCNET_ERR_PARAMETER, 0);
    std::shared_ptr<LiveView> view;
    {
        Library& lib = TheLibrary();
        std::lock_guard lock(lib.mutex);
        view = lib.views.Find(realHandle);
    }
    if (!view) return Fail(HCNET_ERR_HANDLE, 0);
    uint16_t status = view->client->CaptureToFile(view->streamId, path);
    return status == kStatusOk ? Fail(HCNET_NOERROR, 1) : Fail(ErrorOf(status), 0);
}

uint32_t NET_DVR_GetLastError(void) {
    return tLastError;
}

int32_t NET_DVR_GetFileByTime_V40(int32_t userId, const char* path,
                                  const HcnetPlayCond* condition) {
    if (path == nullptr || *path == '\0' || condition == nullptr) {
        return Fail(HCNET_ERR_PARAMETER, -1);
    }
    Library& lib = TheLibrary();
    // Held while the request and clip are built, so a concurrent logout cannot remove the login
    // between the lookup and Add.
    std::lock_guard lock(lib.mutex);
    std::shared_ptr<Login> login = lib.logins.Find(userId);
    if (!login) return Fail(HCNET_ERR_HANDLE, -1);
    ClipTransfer::Request request{login->client->endpoint(), condition->channel,
                                  ToCivil(condition->startTime), ToCivil(condition->stopTime),
                                  path};
    // No callbacks, and the clip is not started: it stays kCreated until NET_DVR_PlayBackControl
    // with HCNET_PLAY_START, and its progress is read by polling HCNET_PLAY_GETPOS.
    auto clip = std::make_shared<ClipTransfer>(std::move(request), nullptr, nullptr);
    return Fail(HCNET_NOERROR,
                lib.transfers.Add(std::make_shared<Transfer>(Transfer{userId, clip})));
}

int32_t NET_DVR_PlayBackControl(int32_t fileHandle, uint32_t controlCode, uint32_t inValue,
                                uint32_t* outValue) {
    std::shared_ptr<Transfer> transfer;
    {
        Library& lib = TheLibrary();
        std::lock_guard lock(lib.mutex);
        transfer = lib.transfers.Find(fileHandle);
    }
    if (!transfer) return Fail(HCNET_ERR_HANDLE, 0);
    ClipTransfer& clip = *transfer->clip;
    switch (controlCode) {
        case HCNET_PLAY_START:
            // Start is allowed once: any state past kCreated fails with HCNET_ERR_PARAMETER.
            if (clip.state() != ClipTransfer::State::kCreated) return Fail(HCNET_ERR_PARAMETER, 0);
            clip.Start();
            return Fail(HCNET_NOERROR, 1);
        case HCNET_PLAY_GETPOS: {
            if (outValue == nullptr) return Fail(HCNET_ERR_PARAMETER, 0);
            // state, total and done are read by separate calls, so they may come from slightly
            // different moments of the transfer.
            const ClipTransfer::State state = clip.state();
            const uint64_t total = clip.total();
            const uint64_t done = clip.done();
            // 64-bit, so done * 100 cannot overflow; a total of 2000 with 1990 done gives 99, and
            // an unknown total of 0 gives 0.
            uint32_t percent = total == 0 ? 0 : static_cast<uint32_t>(done * 100 / total);
            if (state == ClipTransfer::State::kDone) {
                *outValue = 100;
                return Fail(HCNET_NOERROR, 1);
            }
            *outValue = percent > 99 ? 99 : percent;
            // A failed transfer still writes its last percentage but returns 0 with
            // HCNET_ERR_RECV.
            return state == ClipTransfer::State::kFailed ? Fail(HCNET_ERR_RECV, 0)
                                                         : Fail(HCNET_NOERROR, 1);
        }
        default:
            return Fail(HCNET_ERR_PARAMETER, 0);
    }
}

int32_t NET_DVR_StopGetFile(int32_t fileHandle) {
    std::shared_ptr<Transfer> transfer;
    {
        Library& lib = TheLibrary();
        std::lock_guard lock(lib.mutex);
        // Removed under the lock first, so a second stop of the same handle fails with
        // HCNET_ERR_HANDLE.
        transfer = lib.transfers.Remove(fileHandle);
    }
    if (!transfer) return Fail(HCNET_ERR_HANDLE, 0);
    // Stopped outside the lock, so other handles are not held up while the transfer ends.
    transfer->clip->Stop();
    return Fail(HCNET_NOERROR, 1);
}

}  // extern "C"
