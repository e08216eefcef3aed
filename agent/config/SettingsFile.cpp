/*
 * Maps DeviceSettings to the keys of section General. Load reads each key with its default and
 * opens a sealed password. Save writes the keys in a fixed order and never writes the clear
 * password. SaveForm and RereadServerKeys do all their work inside store.Update, so a form save
 * and the heartbeat's re-read never interleave.
 */
#include "agent/config/SettingsFile.h"

#include <string>

#include "agent/config/ProfileKeys.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "platform/Secrets.h"

namespace kestrel {

DeviceSettings SettingsFile::Load(const std::string& iniPath, bool* passwordUnopened) {
    using namespace keys;
    DeviceSettings s;
    s.ServerAddr = ReadText(iniPath, kServerAddr);
    s.DeviceId = ReadText(iniPath, kDeviceId);
    s.DeviceType = ReadNumber(iniPath, kDeviceType);
    s.DeviceIp = ReadText(iniPath, kDeviceIp);
    s.DevicePort = ReadNumber(iniPath, kDevicePort);
    s.DeviceUser = ReadText(iniPath, kDeviceUser);
    // A sealed password is longer than the 254 bytes of an ordinary value buffer.
    std::string stored = ReadText(iniPath, kDevicePwd, 1024);
    s.DevicePwd = Secrets::Unprotect(stored);
    if (passwordUnopened != nullptr) {
        *passwordUnopened = Secrets::IsProtected(stored) && s.DevicePwd.empty();
    }
    // An opened password is cut to the 254 bytes an ordinary value can hold.
    if (s.DevicePwd.size() > 254) s.DevicePwd.resize(254);
    s.ChannelNo = ReadNumber(iniPath, kChannelNo);
    return s;
}

bool SettingsFile::Save(const std::string& iniPath, const DeviceSettings& s, bool* allWritten) {
    using namespace keys;
    bool written = true;
    auto write = [&](const ProfileKey& key, const std::string& value) {
        // Write runs before the && so every key is still attempted after an earlier failure;
        // written only gathers the results.
        written = Write(iniPath, key, value) && written;
    };
    write(kServerAddr, s.ServerAddr);
    write(kDeviceId, s.DeviceId);
    write(kDeviceType, std::to_string(s.DeviceType));
    write(kDeviceIp, s.DeviceIp);
    write(kDevicePort, std::to_string(s.DevicePort));
    write(kDeviceUser, s.DeviceUser);
    // Never the clear text: when the password cannot be sealed the stored one stays as it was.
    std::string sealed = Secrets::Protect(s.DevicePwd);
    // An empty result from Protect counts as a failed seal, and the DevicePwd key is then skipped.
    if (!sealed.empty()) write(kDevicePwd, sealed);
    write(kChannelNo, std::to_string(s.ChannelNo));
    if (allWritten != nullptr) *allWritten = written;
    // Reports only whether the password was sealed; write failures come back through allWritten.
    return !sealed.empty();
}

SettingsFile::FormSave SettingsFile::SaveForm(const std::string& iniPath,
                                              const SettingsFormValues& form,
                                              SettingsStore& store) {
    FormSave result;
    store.Update([&](DeviceSettings& live) {
        // The check copies each field into live before testing it. A form that fails leaves the
        // fields up to the failing one changed in the live settings, though nothing is written to
        // the file.
        result.code = ValidateSettingsForm(form, live);
        if (result.code == kValid) result.passwordSealed = Save(iniPath, live, &result.written);
    });
    return result;
}

void SettingsFile::RereadServerKeys(const std::string& iniPath, SettingsStore& store,
                                    std::string& serverAddr, std::string& deviceId) {
    using namespace keys;
    store.Update([&](DeviceSettings& live) {
        // Both keys are read from the file inside Update, so a SaveForm cannot write new values
        // between this read and the store.
        serverAddr = ReadText(iniPath, kServerAddr);
        deviceId = ReadText(iniPath, kDeviceId);
        live.ServerAddr = serverAddr;
        live.DeviceId = deviceId;
    });
}

std::string SettingsFile::WriteProblem(const std::string& iniPath) {
    return FileSystem::WriteProblem(iniPath);
}

std::string SettingsFile::ReadCodePage(const std::string& iniPath) {
    return keys::ReadText(iniPath, keys::kCodePage);
}

// Both write results are ignored.
void SettingsFile::StampVersion(const std::string& iniPath) {
    keys::Write(iniPath, keys::kAgentVersionStamp, keys::kAgentVersion);
    keys::Write(iniPath, keys::kShowUpdateTip, "0");
}

int SettingsFile::ReadShowWindow(const std::string& iniPath) {
    return keys::ReadNumber(iniPath, keys::kShowWindow);
}

namespace {
// A value below 1 gives the entry's default, e.g. 0 or -5; a missing key already reads as that
// default.
int ReadPositive(const std::string& iniPath, const keys::ProfileKey& key) {
    const int value = keys::ReadNumber(iniPath, key);
    return value >= 1 ? value : key.defaultNumber;
}
}  // namespace

int SettingsFile::ReadSpoolMaxFiles(const std::string& iniPath) {
    return ReadPositive(iniPath, keys::kSpoolMaxFiles);
}

int SettingsFile::ReadSpoolMaxMB(const std::string& iniPath) {
    return ReadPositive(iniPath, keys::kSpoolMaxMB);
}

}  // namespace kestrel
