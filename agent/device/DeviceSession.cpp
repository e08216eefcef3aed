#include "agent/device/DeviceSession.h"

#include <cstring>

#include "agent/device/DeviceDiagnostics.h"
#include "agent/device/vendor/dhnet/DhNet.h"
#include "agent/device/vendor/hcnet/HcNet.h"
#include "agent/device/vendor/norvel/NorvelSdk.h"
#include "agent/device/vendor/nvs/Nvs.h"

namespace kestrel {

DeviceSession::DeviceSession(const SettingsStore& settings, NorvelSdk& norvelSdk)
    : settings_(settings), norvelSdk_(norvelSdk) {}

DeviceSession::~DeviceSession() = default;

std::optional<SessionUse> DeviceSession::Acquire(
    const std::function<void(const SessionUse&)>& whileLocked) {
    const DeviceSettings settings = settings_.Snapshot();
    const std::optional<DeviceFamily> family = FamilyOfType(settings.DeviceType);
    if (!family) {
        DeviceDiagnostics::NoFamily(settings.DeviceType);
        return std::nullopt;
    }

    std::lock_guard<std::mutex> hold(sessionLock_);
    if (handle_ >= 0 && family_ != *family) return std::nullopt;
    if (handle_ < 0) {
        int32_t handle = -1;
        switch (*family) {
            case DeviceFamily::kHcNet:
                if (auto login = HcNet::LoginV30(settings)) {
                    handle = login->userId;
                    StoreSerialLocked(login->serial);
                }
                break;
            case DeviceFamily::kDhNet:
                if (auto login = DhNet::LoginWithInfo(settings)) {
                    handle = login->loginId;
                    StoreSerialLocked(login->serial);
                }
                break;
            case DeviceFamily::kNvs:
                handle = Nvs::Logon(settings).value_or(-1);
                break;
            case DeviceFamily::kNorvel:
                handle = norvelSdk_.Login(settings.DeviceIp, settings.DevicePort,
                                          settings.DeviceUser, settings.DevicePwd);
                break;
        }
        if (handle < 0) return std::nullopt;
        handle_ = handle;
        family_ = *family;
        users_ = 0;
    }
    ++users_;
    SessionUse use{handle_, users_, family_};
    if (whileLocked) whileLocked(use);
    return use;
}

void DeviceSession::Release(LogoutKind how) {
    std::lock_guard<std::mutex> hold(sessionLock_);
    if (users_ <= 0 || handle_ < 0) return;
    if (--users_ == 0) LogoutLocked(how);
}

void DeviceSession::LogoutLocked(LogoutKind how) {
    switch (family_) {
        case DeviceFamily::kHcNet:
            if (how == LogoutKind::kAfterCapture) {
                HcNet::LogoutV30(handle_);
            } else {
                HcNet::Logout(handle_);
            }
            break;
        case DeviceFamily::kDhNet:
            DhNet::Logout(handle_);
            break;
        case DeviceFamily::kNvs:
            Nvs::Logoff(handle_);
            break;
        case DeviceFamily::kNorvel:
            norvelSdk_.Logout(handle_);
            break;
    }
    handle_ = -1;
}

int32_t DeviceSession::Handle() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return handle_;
}

int32_t DeviceSession::Users() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return users_;
}

std::optional<DeviceFamily> DeviceSession::Family() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    if (handle_ < 0) return std::nullopt;
    return family_;
}

bool DeviceSession::Holds(DeviceFamily family, int32_t handle) const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return handle_ >= 0 && handle_ == handle && family_ == family;
}

std::string DeviceSession::Serial() const {
    std::lock_guard<std::mutex> hold(sessionLock_);
    return std::string(deviceSerial_, strnlen(deviceSerial_, sizeof deviceSerial_));
}

void DeviceSession::StoreSerial(std::string_view text) {
    std::lock_guard<std::mutex> hold(sessionLock_);
    StoreSerialLocked(text);
}

void DeviceSession::StoreSerialLocked(std::string_view text) {
    std::memset(deviceSerial_, 0, sizeof deviceSerial_);
    text.copy(deviceSerial_, sizeof deviceSerial_ - 1);
}

}  // namespace kestrel
