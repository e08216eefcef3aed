// dhnetsdk stand-in: family 2 over the recorder client.
#include "sdk/dhnet/dhnetsdk.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/common/CivilTime.h"
#include "sdk/common/ClipTransfer.h"
#include "sdk/common/HandleTable.h"
#include "sdk/common/RecorderClient.h"
#include "sdk/common/RetiredTransfers.h"

namespace {

using namespace kestrel::recorder;

// Family number put in every Endpoint; a login status of kStatusFamily becomes DHNET_ERR_FAMILY.
constexpr int kFamily = 2;

struct Login {
    std::shared_ptr<RecorderClient> client;
};

// A view keeps its own client reference, so a capture can run after the lock is released, even if
// the login is removed meanwhile.
struct LiveView {
    int32_t loginId;
    std::shared_ptr<RecorderClient> client;
    uint32_t streamId;
};

struct Transfer {
    int32_t loginId;
    std::shared_ptr<ClipTransfer> clip;
};

// The library's whole state. Network calls and transfer joins are made without the lock.
struct Library {
    std::mutex mutex;
    bool initialised = false;         // guarded by mutex
    HandleTable<Login> logins;        // guarded by mutex
    HandleTable<LiveView> views;      // guarded by mutex
    HandleTable<Transfer> transfers;  // guarded by mutex
    RetiredTransfers retired;         // transfers stopped from inside their own progress call
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Returns a shared copy of the login's client, so the network call that follows runs without the
// lock; null for an unknown id.
std::shared_ptr<RecorderClient> FindClient(int32_t loginId) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    std::shared_ptr<Login> login = lib.logins.Find(loginId);
    return login ? login->client : nullptr;
}

CivilTime ToCivil(const DhNetTime& t) {
    return CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// Only refused credentials and a wrong family get their own codes; every other status, including
// timeouts, reports DHNET_ERR_CONNECT.
int32_t LoginError(uint16_t status) {
    switch (status) {
        case kStatusCredentials:
            return DHNET_ERR_PASSWORD;
        case kStatusFamily:
            return DHNET_ERR_FAMILY;
        default:
            return DHNET_ERR_CONNECT;
    }
}

DhNetRecordFile DescribeSpan(int32_t channel, const DhNetTime& start, const DhNetTime& end) {
    DhNetRecordFile file;
    // Zeroes the reserved bytes and any padding, so the block passed to the callback holds no
    // stale memory.
    std::memset(&file, 0, sizeof file);
    file.channel = channel;
    // The channel is shown from 1, so channel 0 gives a name starting ch01_, followed by start and
    // end as year, month, day, hour, minute and second; snprintf cuts the name to fit the 124
    // bytes.
    std::snprintf(file.fileName, sizeof file.fileName,
                  "ch%02d_%04d%02d%02d%02d%02d%02d_%04d%02d%02d%02d%02d%02d", channel + 1,
                  start.year, start.month, start.day, start.hour, start.minute, start.second,
                  end.year, end.month, end.day, end.hour, end.minute, end.second);
    file.recordType = 0;
    // One frame per second of span: an end 90 seconds after the start gives a frameCount of 90,
    // and an end at or before the start gives 0.
    const int64_t seconds = ToEpochSeconds(ToCivil(end)) - ToEpochSeconds(ToCivil(start));
    file.frameCount = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
    file.startTime = start;
    file.endTime = end;
    return file;
}

}  // namespace

extern "C" {

// Only marks the library ready; callback and user are accepted and dropped, as the header states.
int32_t DhNet_Init(DhNetDisconnectCallback callback, void* user) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    lib.initialised = true;
    return 1;
}

void DhNet_Cleanup(void) {
    Library& lib = TheLibrary();
    std::vector<std::shared_ptr<Login>> logins;
    // Handles are taken out under the lock, then ended without it: transfers first, then the
    // threads held by retired are joined, and logins last.
    std::vector<std::shared_ptr<Transfer>> transfers;
    {
        std::lock_guard lock(lib.mutex);
        lib.initialised = false;
        logins = lib.logins.RemoveAll();
        lib.views.RemoveAll();
        transfers = lib.transfers.RemoveAll();
    }
    for (auto& t : transfers) t->clip->Stop();
    lib.retired.JoinAll();
    for (auto& l : logins) l->client->Logout();
}

int32_t DhNet_Login(const char* ip, uint16_t port, const char* user, const char* password,
                    DhNetDeviceInfo* deviceInfo, int32_t* error) {
    int32_t ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = DHNET_ERR_NONE;
    if (deviceInfo != nullptr) std::memset(deviceInfo, 0, sizeof *deviceInfo);
    if (ip == nullptr || user == nullptr || password == nullptr) {
        *error = DHNET_ERR_PARAMETER;
        return 0;
    }
    TheLibrary().retired.Reap();
    Library& lib = TheLibrary();
    {
        std::lock_guard lock(lib.mutex);
        // Checked before the slow network login, so an uninitialised library fails at once.
        if (!lib.initialised) {
            *error = DHNET_ERR_NOINIT;
            return 0;
        }
    }
    RecorderIdentity identity;
    uint16_t status = 0;
    std::shared_ptr<RecorderClient> client =
        RecorderClient::Login(Endpoint{ip, port, kFamily, user, password}, &identity, &status);
    if (!client) {
        *error = LoginError(status);
        return 0;
    }
    if (deviceInfo != nullptr) {
        // Copies at most 47 bytes; the last byte stays zero from the memset above, so the serial
        // is always terminated.
        std::strncpy(deviceInfo->serialNumber, identity.serial.c_str(),
                     sizeof deviceInfo->serialNumber - 1);
        deviceInfo->channelCount = static_cast<uint8_t>(identity.channels);
        deviceInfo->diskCount = 1;
    }
    std::lock_guard lock(lib.mutex);
    // Checked again because DhNet_Cleanup may have run during the login; in that case the new
    // client is not stored.
    if (!lib.initialised) {
        *error = DHNET_ERR_NOINIT;
        return 0;
    }
    return lib.logins.Add(std::make_shared<Login>(Login{client}));
}

int32_t DhNet_Logout(int32_t loginId) {
    Library& lib = TheLibrary();
    std::shared_ptr<Login> login;
    std::vector<std::shared_ptr<ClipTransfer>> clips;
    {
        std::lock_guard lock(lib.mutex);
        login = lib.logins.Remove(loginId);
        if (!login) return 0;
        lib.views.RemoveIf([loginId](const LiveView& v) { return v.loginId == loginId; });
        // Used only to collect this login's clips: the predicate returns false, so no transfer
        // handle is removed.
        lib.transfers.RemoveIf([&](const Transfer& t) {
            if (t.loginId == loginId) clips.push_back(t.clip);
            return false;  // handles stay valid for DhNet_StopDownload
        });
    }
    // Runs after the lock is released, so a slow recorder does not hold up other calls.
    login->client->Logout();
    // Clips are ended through retired rather than stopped here, since this call may come from one
    // of those clips' own progress callbacks.
    for (auto& clip : clips) TheLibrary().retired.End(clip);
    TheLibrary().retired.Reap();
    return 1;
}

int32_t DhNet_StartRealPlay(int32_t loginId, int32_t channel, uint32_t playWindow) {
    std::shared_ptr<RecorderClient> client = FindClient(loginId);
    if (!client || channel < 0) return 0;
    uint32_t streamId = 0;
    // The recorder numbers channels from 1, the caller from 0.
    if (client->StartLive(channel + 1, &streamId) != kStatusOk) return 0;
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    // Rechecked under the lock, so a logout during StartLive does not leave a view in the table.
    if (!lib.logins.Find(loginId)) return 0;  // logged out meanwhile
    return lib.views.Add(std::make_shared<LiveView>(LiveView{loginId, client, streamId}));
}

int32_t DhNet_CapturePicture(int32_t realHandle, const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    std::shared_ptr<LiveView> view;
    {
        Library& lib = TheLibrary();
        std::lock_guard lock(lib.mutex);
        view = lib.views.Find(realHandle);
    }
    if (!view) return 0;
    return view->client->CaptureToFile(view->streamId, path) == kStatusOk ? 1 : 0;
}

int32_t DhNet_SetDeviceTime(int32_t loginId, const DhNetTime* time) {
    if (time == nullptr) return 0;
    std::shared_ptr<RecorderClient> client = FindClient(loginId);
    if (!client) return 0;
    return client->SetTime(ToCivil(*time)) == kStatusOk ? 1 : 0;
}

int32_t DhNet_DownloadByTime(int32_t loginId, int32_t channel, int32_t recordType,
                             const DhNetTime* start, const DhNetTime* end, const char* path,
                             DhNetDownloadPosCallback callback, void* user) {
    if (start == nullptr || end == nullptr || path == nullptr || *path == '\0' || channel < 0) {
        return 0;
    }
    TheLibrary().retired.Reap();
    Library& lib = TheLibrary();
    // The lock is held to the end, so the handle exists before the clip's first callback, which
    // can fire before this call returns.
    std::lock_guard lock(lib.mutex);
    std::shared_ptr<Login> login = lib.logins.Find(loginId);
    if (!login) return 0;
    // Added with a null clip first, so its handle is known and can be captured by the callbacks.
    auto transfer = std::make_shared<Transfer>(Transfer{loginId, nullptr});
    const int32_t handle = lib.transfers.Add(transfer);
    const DhNetRecordFile described = DescribeSpan(channel, *start, *end);
    ClipTransfer::Progress progress;
    ClipTransfer::Finished finished;
    if (callback != nullptr) {
        progress = [=](uint32_t total, uint32_t done) {
            DhNetRecordFile file = described;
            file.sizeBytes = total;
            callback(handle, total, done, 0, file, user);
        };
        finished = [=](bool ok, uint32_t total, uint32_t) {
            if (!ok) return;  // a failed transfer just stops
            DhNetRecordFile file = described;
            file.sizeBytes = total;
            callback(handle, total, DHNET_DOWNLOAD_END, 0, file, user);
        };
    }
    // The channel goes to the recorder counted from 1; the transfer reaches the recorder through
    // the login's endpoint.
    ClipTransfer::Request request{login->client->endpoint(), channel + 1, ToCivil(*start),
                                  ToCivil(*end), path};
    transfer->clip = std::make_shared<ClipTransfer>(std::move(request), std::move(progress),
                                                    std::move(finished));
    transfer->clip->Start();
    return handle;
}

int32_t DhNet_StopDownload(int32_t transferHandle) {
    std::shared_ptr<Transfer> transfer;
    {
        Library& lib = TheLibrary();
        std::lock_guard lock(lib.mutex);
        transfer = lib.transfers.Remove(transferHandle);
    }
    if (!transfer) return 0;
    // Handed to retired, which holds transfers stopped from inside their own progress call; this
    // call may be one of those.
    TheLibrary().retired.End(transfer->clip);
    TheLibrary().retired.Reap();
    return 1;
}

}  // extern "C"
