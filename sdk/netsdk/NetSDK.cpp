// NetSDK stand-in: family 4 over the recorder client. NetSdkClient holds no state; everything
// lives in the library object below.
#include "sdk/netsdk/NetSDK.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "sdk/common/HandleTable.h"
#include "sdk/common/RecorderClient.h"

namespace {

using namespace kestrel::recorder;

// Family number put in every Endpoint; a kStatusFamily answer to the login becomes
// kNetSdkErrFamily.
constexpr int kFamily = 4;

// Holds only the shared client, so a live view that copied the pointer keeps the client alive
// after its login entry is gone.
struct Login {
    std::shared_ptr<RecorderClient> client;
};

// The login id lets Logout drop the view with RemoveIf; the client copy lets CapturePicture run
// without looking up the login.
struct LiveView {
    int32_t loginId;
    std::shared_ptr<RecorderClient> client;
    uint32_t streamId;
};

// Freed when the library is unloaded (there is no clean-up call): the destructors log out.
struct Library {
    // One mutex covers both tables; network calls are made only after it is released.
    std::mutex mutex;
    HandleTable<Login> logins;    // guarded by mutex
    HandleTable<LiveView> views;  // guarded by mutex
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Anything other than refused credentials or a wrong family, unknown statuses included, reads as
// kNetSdkErrConnect.
int32_t LoginError(uint16_t status) {
    switch (status) {
        case kStatusCredentials:
            return kNetSdkErrPassword;
        case kStatusFamily:
            return kNetSdkErrFamily;
        default:
            return kNetSdkErrConnect;
    }
}

}  // namespace

// Only creates the library state; the reserved arguments are ignored and the result is always 1.
int32_t NetSdkClient::Initialize(int32_t reserved1, int32_t reserved2) {
    TheLibrary();
    return 1;
}

int32_t NetSdkClient::Login(const char* ip, int32_t port, const char* user, const char* password,
                            NetSdkDeviceInfo* info, int32_t* error, int32_t reserved) {
    // Local sink, so the stores through error below need no null checks.
    int32_t ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = kNetSdkOk;
    // Zeroed before validation, so every failure path leaves a zeroed block.
    if (info != nullptr) std::memset(info, 0, sizeof *info);
    if (ip == nullptr || user == nullptr || password == nullptr || port <= 0 || port > 65535) {
        *error = kNetSdkErrParameter;
        return 0;
    }
    RecorderIdentity identity;
    uint16_t status = 0;
    std::shared_ptr<RecorderClient> client =
        RecorderClient::Login(Endpoint{ip, port, kFamily, user, password}, &identity, &status);
    if (!client) {
        *error = LoginError(status);
        return 0;
    }
    if (info != nullptr) {
        // Copies at most 47 bytes into the zeroed buffer, so byte 47 stays 0: a 60-character
        // serial arrives as its first 47 characters, terminated.
        std::strncpy(info->serialNumber, identity.serial.c_str(), sizeof info->serialNumber - 1);
        info->channelCount = identity.channels;
    }
    Library& lib = TheLibrary();
    std::lock_guard lock(lib.mutex);
    return lib.logins.Add(std::make_shared<::Login>(::Login{client}));
}

int32_t NetSdkClient::Logout(int32_t loginId) {
    Library& lib = TheLibrary();
    std::shared_ptr<::Login> login;
    {
        std::lock_guard lock(lib.mutex);
        // Removal under the lock decides concurrent Logouts of one id: one gets the login, the
        // others return 0.
        login = lib.logins.Remove(loginId);
        if (!login) return 0;
        lib.views.RemoveIf([loginId](const LiveView& v) { return v.loginId == loginId; });
    }
    // Logged out after unlocking, so a slow recorder holds up no other call.
    login->client->Logout();
    return 1;
}

int32_t NetSdkClient::StartRealPlay(int32_t loginId, const NetSdkPlayRequest* request) {
    // The channel counts from 0 here and from 1 in the client: request channel 0 becomes
    // StartLive(1).
    if (request == nullptr || request->channel < 0) return 0;
    Library& lib = TheLibrary();
    std::shared_ptr<RecorderClient> client;
    {
        std::lock_guard lock(lib.mutex);
        std::shared_ptr<::Login> login = lib.logins.Find(loginId);
        if (!login) return 0;
        client = login->client;
    }
    uint32_t streamId = 0;
    if (client->StartLive(request->channel + 1, &streamId) != kStatusOk) return 0;
    std::lock_guard lock(lib.mutex);
    // The lock was dropped during StartLive; without this check a view could be added after
    // Logout's RemoveIf and outlive its login.
    if (!lib.logins.Find(loginId)) return 0;  // logged out meanwhile
    return lib.views.Add(std::make_shared<LiveView>(LiveView{loginId, client, streamId}));
}

int32_t NetSdkClient::CapturePicture(int32_t realHandle, const char* path) {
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
