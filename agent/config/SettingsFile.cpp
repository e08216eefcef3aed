#include "agent/config/SettingsFile.h"

#include <string>

#include "agent/config/SettingsKeys.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "platform/Secrets.h"

namespace kestrel {

DeviceSettings SettingsFile::Load(const std::string& iniPath, bool* passwordUnopened) {
    using namespace keys;
    DeviceSettings s;
    s.ServerAddr = ProfileFile::ReadString(iniPath, kGeneral, kServerAddr, kDefaultServerAddr);
    s.DeviceId = ProfileFile::ReadString(iniPath, kGeneral, kDeviceId, kDefaultDeviceId);
    s.DeviceType = ProfileFile::ReadInt(iniPath, kGeneral, kDeviceType, kDefaultDeviceType);
    s.DeviceIp = ProfileFile::ReadString(iniPath, kGeneral, kDeviceIp, kDefaultDeviceIp);
    s.DevicePort = ProfileFile::ReadInt(iniPath, kGeneral, kDevicePort, kDefaultDevicePort);
    s.DeviceUser = ProfileFile::ReadString(iniPath, kGeneral, kDeviceUser, kDefaultDeviceUser);
    // A sealed password is longer than the 254 bytes of an ordinary value buffer.
    std::string stored =
        ProfileFile::ReadString(iniPath, kGeneral, kDevicePwd, kDefaultDevicePwd, 1024);
    s.DevicePwd = Secrets::Unprotect(stored);
    if (passwordUnopened != nullptr) {
        *passwordUnopened = Secrets::IsProtected(stored) && s.DevicePwd.empty();
    }
    if (s.DevicePwd.size() > 254) s.DevicePwd.resize(254);
    s.ChannelNo = ProfileFile::ReadInt(iniPath, kGeneral, kChannelNo, kDefaultChannelNo);
    return s;
}

bool SettingsFile::Save(const std::string& iniPath, const DeviceSettings& s, bool* allWritten) {
    using namespace keys;
    bool written = true;
    auto write = [&](const char* key, const std::string& value) {
        written = ProfileFile::WriteString(iniPath, kGeneral, key, value) && written;
    };
    write(kServerAddr, s.ServerAddr);
    write(kDeviceId, s.DeviceId);
    write(kDeviceType, std::to_string(s.DeviceType));
    write(kDeviceIp, s.DeviceIp);
    write(kDevicePort, std::to_string(s.DevicePort));
    write(kDeviceUser, s.DeviceUser);
    // Never the clear text: when the password cannot be sealed the stored one stays as it was.
    std::string sealed = Secrets::Protect(s.DevicePwd);
    if (!sealed.empty()) write(kDevicePwd, sealed);
    write(kChannelNo, std::to_string(s.ChannelNo));
    if (allWritten != nullptr) *allWritten = written;
    return !sealed.empty();
}

SettingsFile::FormSave SettingsFile::SaveForm(const std::string& iniPath,
                                              const SettingsFormValues& form,
                                              SettingsStore& store) {
    FormSave result;
    store.Update([&](DeviceSettings& live) {
        result.code = ValidateSettingsForm(form, live);
        if (result.code == kValid) result.passwordSealed = Save(iniPath, live, &result.written);
    });
    return result;
}

void SettingsFile::RereadServerKeys(const std::string& iniPath, SettingsStore& store,
                                    std::string& serverAddr, std::string& deviceId) {
    using namespace keys;
    store.Update([&](DeviceSettings& live) {
        serverAddr = ProfileFile::ReadString(iniPath, kGeneral, kServerAddr, kDefaultServerAddr);
        deviceId = ProfileFile::ReadString(iniPath, kGeneral, kDeviceId, kDefaultDeviceId);
        live.ServerAddr = serverAddr;
        live.DeviceId = deviceId;
    });
}

std::string SettingsFile::WriteProblem(const std::string& iniPath) {
    return FileSystem::WriteProblem(iniPath);
}

std::string SettingsFile::ReadCodePage(const std::string& iniPath) {
    return ProfileFile::ReadString(iniPath, keys::kGeneral, keys::kCodePage, "");
}

void SettingsFile::StampVersion(const std::string& iniPath) {
    ProfileFile::WriteString(iniPath, keys::kUpdate, keys::kAgentVersionKey, keys::kAgentVersion);
    ProfileFile::WriteString(iniPath, keys::kGeneral, keys::kShowUpdateTip, "0");
}

int SettingsFile::ReadShowWindow(const std::string& iniPath) {
    return ProfileFile::ReadInt(iniPath, keys::kGeneral, keys::kShowWindow,
                                keys::kDefaultShowWindow);
}

namespace {
int ReadPositive(const std::string& iniPath, const char* key, int defaultValue) {
    const int value = ProfileFile::ReadInt(iniPath, keys::kGeneral, key, defaultValue);
    return value >= 1 ? value : defaultValue;
}
}  // namespace

int SettingsFile::ReadSpoolMaxFiles(const std::string& iniPath) {
    return ReadPositive(iniPath, keys::kSpoolMaxFiles, keys::kDefaultSpoolMaxFiles);
}

int SettingsFile::ReadSpoolMaxMB(const std::string& iniPath) {
    return ReadPositive(iniPath, keys::kSpoolMaxMB, keys::kDefaultSpoolMaxMB);
}

}  // namespace kestrel
