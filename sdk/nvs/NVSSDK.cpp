// NVSSDK stand-in: family 3 over the recorder client; notifications through platform/WinMsg.h.
#include "sdk/nvs/NVSSDK.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WinMsg.h"
#include "sdk/common/BackgroundTasks.h"
#include "sdk/common/ClipTransfer.h"
#include "sdk/common/HandleTable.h"
#include "sdk/common/RecorderClient.h"
#include "sdk/common/RetiredTransfers.h"

namespace {

using namespace kestrel::recorder;

// Family number put in every Endpoint built by NetClient_Logon.
constexpr int kFamily = 3;
// How many ended logons keep their notification record alive (see NvsNotifyRecord).
constexpr size_t kRetiredRecords = 1024;

// The memory a code 7 / code 8 message points into. Never moves once created.
struct NotifyBlock {
    // Posted as lparam of the logon and recv-ready messages; NetClient_Logon points its identity
    // and logonId at the two fields below, so all three share one fixed heap address.
    NvsNotifyRecord record{};
    // CompleteLogon copies at most 127 characters, so the text stays terminated.
    char identity[128] = {};
    int32_t logonId = 0;
};

struct Logon {
    Endpoint endpoint;
    // A separate allocation, so Logoff can move it to retiredBlocks and a record already posted
    // stays readable.
    std::unique_ptr<NotifyBlock> block;
    // Null until CompleteLogon, and also after a failed login; SetTime, StartRecv and downloads
    // refuse such a logon.
    std::shared_ptr<RecorderClient> client;  // set when the logon has succeeded
};

struct Connection {
    int32_t logonId;
    std::shared_ptr<RecorderClient> client;
    int32_t channel;        // from 1
    // StartPlay and CaptureBmpPic read it under mutex and treat 0 as not ready.
    uint32_t streamId = 0;  // nonzero once ready
};

struct Transfer {
    int32_t logonId;
    // Null only between Add and the assignment, both done under mutex in the download call.
    std::shared_ptr<ClipTransfer> clip;
};

// The library's whole state. Network calls, joins and posts are made without `mutex`. Posts are
// made under `postMutex` after checking, under `mutex`, that their object still exists, so that
// once Logoff, StopDownload or Cleanup has passed `postMutex` no message about what it ended can
// follow. Order: postMutex before mutex. Recursive, since a window handler may call back in.
struct Library {
    std::recursive_mutex postMutex;
    std::mutex mutex;
    // Cleared first by Cleanup; while false, Post sends nothing and Logon, StartRecv and downloads
    // return -1.
    bool started = false;                                    // guarded by mutex
    uint32_t window = 0;                                     // guarded by mutex
    uint32_t message = NVS_MESSAGE;                          // guarded by mutex
    HandleTable<Logon> logons;                               // guarded by mutex
    HandleTable<Connection> connections;                     // guarded by mutex
    HandleTable<Transfer> transfers;                         // guarded by mutex
    // Blocks of ended logons, so a record posted before a logoff stays readable until
    // kRetiredRecords later logoffs have passed.
    std::deque<std::unique_ptr<NotifyBlock>> retiredBlocks;  // guarded by mutex
    RetiredTransfers retired;  // transfers stopped from inside their own notification
    // Runs CompleteLogon and CompleteRecv; its cancel flag is passed into the login and checked
    // after it.
    BackgroundTasks tasks;
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Posts code | status << 16 with lparam if `stillValid` holds under the lock.
template <typename Check>
void Post(uint16_t code, uint16_t status, intptr_t lparam, Check stillValid) {
    // stillValid runs with mutex held, so the lambdas read the tables directly; window and message
    // are copied, and the post is sent after unlocking mutex but under postMutex. Code 2 with
    // status 3 gives wparam 0x00030002; window 0 posts nothing.
    Library& lib = TheLibrary();
    std::lock_guard post(lib.postMutex);
    uint32_t window = 0;
    uint32_t message = 0;
    {
        std::lock_guard lock(lib.mutex);
        if (!lib.started || !stillValid()) return;
        window = lib.window;
        message = lib.message;
    }
    if (window != 0) {
        kwin_post_message(window, message, uintptr_t{code} | uintptr_t{status} << 16, lparam);
    }
}

// Waits until no post is in progress on another thread.
void PostBarrier() {
    // Taking and dropping postMutex waits out any Post already past its check; later Posts fail
    // it, since the caller removed the object under mutex first.
    std::lock_guard post(TheLibrary().postMutex);
}

// The three transport failures all become NVS_STATUS_CONNECT.
uint16_t LogonStatus(uint16_t status) {
    switch (status) {
        case kStatusOk:
            return NVS_STATUS_OK;
        case kStatusCredentials:
            return NVS_STATUS_PASSWORD;
        case kStatusFamily:
            return NVS_STATUS_FAMILY;
        case kStatusUnreachable:
        case kStatusNoAnswer:
        case kStatusClosed:
            return NVS_STATUS_CONNECT;
        default:
            return status;  // the recorder's own
    }
}

// Caller holds mutex. Pushing the 1025th block pops the oldest, so the queue never exceeds
// kRetiredRecords.
void RetireBlockLocked(Library& lib, std::unique_ptr<NotifyBlock> block) {
    if (!block) return;
    lib.retiredBlocks.push_back(std::move(block));
    while (lib.retiredBlocks.size() > kRetiredRecords) lib.retiredBlocks.pop_front();
}

// Runs on a task thread. The status is posted on failure too, leaving the logon with a null
// client; after cancellation nothing is posted.
void CompleteLogon(int32_t logonId, const Endpoint& endpoint) {
    Library& lib = TheLibrary();
    RecorderIdentity identity;
    uint16_t status = 0;
    std::shared_ptr<RecorderClient> client =
        RecorderClient::Login(endpoint, &identity, &status, lib.tasks.cancel());
    if (lib.tasks.cancel()->load()) return;
    const NvsNotifyRecord* record = nullptr;
    {
        std::lock_guard lock(lib.mutex);
        std::shared_ptr<Logon> logon = lib.logons.Find(logonId);
        if (!logon) return;  // logged off meanwhile; the client logs out as it goes
        logon->client = client;
        std::strncpy(logon->block->identity, identity.serial.c_str(),
                     sizeof logon->block->identity - 1);
        // Still valid after unlocking: a Logoff meanwhile retires the block rather than freeing
        // it.
        record = &logon->block->record;
    }
    Post(NVS_NOTIFY_LOGON, LogonStatus(status), reinterpret_cast<intptr_t>(record),
         [&] { return lib.logons.Find(logonId) != nullptr; });
}

void CompleteRecv(int32_t connectionId, const std::shared_ptr<Connection>& connection) {
    Library& lib = TheLibrary();
    uint32_t streamId = 0;
    // Started without the lock; the checks below decide whether the result is kept.
    uint16_t status = connection->client->StartLive(connection->channel, &streamId);
    const NvsNotifyRecord* record = nullptr;
    {
        std::lock_guard lock(lib.mutex);
        std::shared_ptr<Logon> logon = lib.logons.Find(connection->logonId);
        // The pointer comparison accepts only this same connection object, not just any entry
        // under its id.
        if (!logon || lib.connections.Find(connectionId) != connection) return;
        if (status == kStatusOk) connection->streamId = streamId;
        record = &logon->block->record;
    }
    // Statuses numerically at or above kStatusUnreachable become NVS_STATUS_CONNECT, other
    // failures NVS_STATUS_REFUSED.
    const uint16_t notifyStatus = status == kStatusOk            ? NVS_STATUS_OK
                                  : status >= kStatusUnreachable ? NVS_STATUS_CONNECT
                                                                 : NVS_STATUS_REFUSED;
    Post(NVS_NOTIFY_RECV_READY, notifyStatus, reinterpret_cast<intptr_t>(record),
         [&] { return lib.connections.Find(connectionId) == connection; });
}

std::shared_ptr<Connection> FindConnection(int32_t connectionId) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    return lib.connections.Find(connectionId);
}

}  // namespace

extern "C" {

// Post reads window and message at post time, so a change affects every later post; the result is
// always 0.
int32_t NetClient_SetMSGHandle(uint32_t message, uint32_t window, uint32_t reserved1,
                               uint32_t reserved2) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    lib.message = message;
    lib.window = window;
    return 0;
}

int32_t NetClient_Startup(void) {
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    // Resets the tasks only on a stopped-to-started transition, so a repeated Startup leaves
    // running work alone.
    if (!lib.started) lib.tasks.Reset();
    lib.started = true;
    return 0;
}

// Order matters: tables emptied and started cleared under the lock, then the barrier, task
// cancellation, transfer stops and joins, and only then the client logouts; retired blocks are
// freed last.
int32_t NetClient_Cleanup(void) {
    Library& lib = TheLibrary();
    std::vector<std::shared_ptr<Logon>> logons;
    std::vector<std::shared_ptr<Transfer>> transfers;
    {
        std::lock_guard lock(lib.mutex);
        lib.started = false;
        logons = lib.logons.RemoveAll();
        lib.connections.RemoveAll();
        transfers = lib.transfers.RemoveAll();
    }
    PostBarrier();
    lib.tasks.StopAll();
    for (auto& t : transfers) t->clip->Stop();
    lib.retired.JoinAll();
    for (auto& l : logons) {
        if (l->client) l->client->Logout();
    }
    std::lock_guard lock(lib.mutex);
    lib.retiredBlocks.clear();
    return 0;
}

// proxy and productId are unused. Returns the id at once; the login result arrives later as a
// logon notification.
int32_t NetClient_Logon(const char* proxy, const char* ip, const char* user, const char* password,
                        const char* productId, int32_t port) {
    if (ip == nullptr || user == nullptr || password == nullptr || port <= 0 || port > 65535) {
        return -1;
    }
    TheLibrary().retired.Reap();
    Library& lib = TheLibrary();
    auto logon = std::make_shared<Logon>();
    logon->endpoint = Endpoint{ip, port, kFamily, user, password};
    logon->block = std::make_unique<NotifyBlock>();
    int32_t id = 0;
    {
        std::lock_guard lock(lib.mutex);
        if (!lib.started) return -1;
        id = lib.logons.Add(logon);
        logon->block->logonId = id;
        // Wired under the lock before the task exists, so any posted record is complete.
        logon->block->record.identity = logon->block->identity;
        logon->block->record.logonId = &logon->block->logonId;
    }
    // The endpoint is copied into the task, which thus needs no Logon pointer.
    lib.tasks.Run([id, endpoint = logon->endpoint] { CompleteLogon(id, endpoint); });
    return id;
}

int32_t NetClient_Logoff(int32_t logonId) {
    Library& lib = TheLibrary();
    std::shared_ptr<Logon> logon;
    std::vector<std::shared_ptr<ClipTransfer>> clips;
    {
        std::lock_guard lock(lib.mutex);
        logon = lib.logons.Remove(logonId);
        if (!logon) return -1;
        // Connections and transfers of this logon go in the same locked step as the logon itself.
        lib.connections.RemoveIf([logonId](const Connection& c) { return c.logonId == logonId; });
        for (auto& t : lib.transfers.RemoveIf(
                 [logonId](const Transfer& t) { return t.logonId == logonId; })) {
            clips.push_back(t->clip);
        }
        RetireBlockLocked(lib, std::move(logon->block));
    }
    // After the barrier no message about this logon can follow the return.
    PostBarrier();
    if (logon->client) logon->client->Logout();
    // Ended through RetiredTransfers, which handles transfers stopped from inside their own
    // notification.
    for (auto& clip : clips) TheLibrary().retired.End(clip);
    TheLibrary().retired.Reap();
    return 0;
}

int32_t NetClient_SetTime(int32_t logonId, int32_t year, int32_t month, int32_t day, int32_t hour,
                          int32_t minute, int32_t second) {
    std::shared_ptr<RecorderClient> client;
    {
        Library& lib = TheLibrary();
        std::lock_guard lock(lib.mutex);
        std::shared_ptr<Logon> logon = lib.logons.Find(logonId);
        if (logon) client = logon->client;
    }
    if (!client) return -1;
    // The fields pass unchecked to the client; 0 means the clock was set, -1 any failure.
    return client->SetTime(CivilTime{year, month, day, hour, minute, second}) == kStatusOk ? 0 : -1;
}

int32_t NetClient_StartRecv(int32_t* connectionId, const NvsClientInfo* clientInfo,
                            NvsRecvDataCallback callback) {
    // The channel counts from 0 here and is stored from 1.
    if (connectionId == nullptr || clientInfo == nullptr || clientInfo->channel < 0) return -1;
    Library& lib = TheLibrary();
    auto connection = std::make_shared<Connection>();
    connection->logonId = clientInfo->logonId;
    connection->channel = clientInfo->channel + 1;
    int32_t id = 0;
    {
        std::lock_guard lock(lib.mutex);
        std::shared_ptr<Logon> logon = lib.logons.Find(clientInfo->logonId);
        if (!lib.started || !logon || !logon->client) return -1;
        connection->client = logon->client;
        id = lib.connections.Add(connection);
    }
    *connectionId = id;
    // Instant-stream recorders start synchronously and return 1; others return 0 and report
    // through a recv-ready notification. *connectionId is already written, so on a synchronous
    // failure it holds a removed id.
    if (connection->client->identity().flags & kFlagInstantStream) {
        uint32_t streamId = 0;
        if (connection->client->StartLive(connection->channel, &streamId) != kStatusOk) {
            std::lock_guard lock(lib.mutex);
            lib.connections.Remove(id);
            return -1;
        }
        std::lock_guard lock(lib.mutex);
        connection->streamId = streamId;
        return 1;
    }
    lib.tasks.Run([id, connection] { CompleteRecv(id, connection); });
    return 0;
}

// window, rect and reserved are unused; the result only says whether the stream is ready (0) or
// not or unknown (-1).
int32_t NetClient_StartPlay(int32_t connectionId, uint32_t window, NvsRect rect, int32_t reserved) {
    std::shared_ptr<Connection> connection = FindConnection(connectionId);
    if (!connection) return -1;
    std::lock_guard lock(TheLibrary().mutex);
    return connection->streamId != 0 ? 0 : -1;
}

int32_t NetClient_CaptureBmpPic(int32_t connectionId, const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    std::shared_ptr<Connection> connection = FindConnection(connectionId);
    if (!connection) return -1;
    uint32_t streamId = 0;
    {
        std::lock_guard lock(TheLibrary().mutex);
        streamId = connection->streamId;
    }
    if (streamId == 0) return -1;
    return connection->client->CaptureToFile(streamId, path) == kStatusOk ? 0 : -1;
}

int32_t NetClient_NetFileDownloadByTimeSpanEx(int32_t* transferId, int32_t logonId,
                                              const char* path, int32_t channel,
                                              const NvsTime* start, const NvsTime* end,
                                              int32_t startOffset, int32_t rateLimit,
                                              int32_t fileKind) {
    // startOffset, rateLimit and fileKind are unused; the channel counts from 0 and is passed from
    // 1.
    if (transferId == nullptr || path == nullptr || *path == '\0' || start == nullptr ||
        end == nullptr || channel < 0) {
        return -1;
    }
    TheLibrary().retired.Reap();
    Library& lib = TheLibrary();
    // Held through Add, setup and Start, so no caller sees the entry before its clip is set.
    std::lock_guard lock(lib.mutex);
    std::shared_ptr<Logon> logon = lib.logons.Find(logonId);
    if (!lib.started || !logon || !logon->client) return -1;
    auto transfer = std::make_shared<Transfer>(Transfer{logonId, nullptr});
    const int32_t id = lib.transfers.Add(transfer);
    auto toCivil = [](const NvsTime& t) {
        return CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
    };
    ClipTransfer::Request request{logon->client->endpoint(), channel + 1, toCivil(*start),
                                  toCivil(*end), path};
    // Failures post nothing; success posts only if the id still maps to this same Transfer object.
    auto finished = [id, raw = transfer.get()](bool ok, uint32_t, uint32_t) {
        if (!ok) return;  // a failed transfer just stops
        Library& lib = TheLibrary();
        Post(NVS_NOTIFY_DOWNLOAD_DONE, NVS_STATUS_OK, id,
             [&] { return lib.transfers.Find(id).get() == raw; });
    };
    transfer->clip = std::make_shared<ClipTransfer>(std::move(request), nullptr, finished);
    transfer->clip->Start();
    *transferId = id;
    return 0;
}

// Removed first, so after the barrier no done message for it can arrive; ending goes through
// RetiredTransfers, which handles transfers stopped from inside their own notification.
int32_t NetClient_NetFileStopDownloadFile(int32_t transferId) {
    std::shared_ptr<Transfer> transfer;
    {
        Library& lib = TheLibrary();
        std::lock_guard lock(lib.mutex);
        transfer = lib.transfers.Remove(transferId);
    }
    if (!transfer) return -1;
    PostBarrier();
    TheLibrary().retired.End(transfer->clip);
    TheLibrary().retired.Reap();
    return 0;
}

}  // extern "C"
