#pragma once

#include <string>

#include "agent/config/DeviceSettings.h"
#include "agent/config/SettingsForm.h"
#include "agent/config/SettingsStore.h"

namespace kestrel {

// Reading and writing the settings keys of the agent's profile file (section General).
class SettingsFile {
  public:
    // All eight settings with their defaults; a protected DevicePwd is opened, a plain one taken
    // as it is. A protected one that cannot be opened (sealed by another user or on another PC)
    // reads as "" and sets *passwordUnopened (if given).
    static DeviceSettings Load(const std::string& iniPath, bool* passwordUnopened = nullptr);
    // Writes the eight keys in their fixed order: ServerAddr, DeviceId, DeviceType, DeviceIp,
    // DevicePort, DeviceUser, DevicePwd (protected), ChannelNo. False when the password could not
    // be sealed, in which case the stored DevicePwd stays as it was (the clear text is never
    // written). *allWritten (if given) says whether every write succeeded (a read-only file or
    // folder writes none).
    static bool Save(const std::string& iniPath, const DeviceSettings& settings,
                     bool* allWritten = nullptr);

    // The save button without the window: checks the form into the live settings and, when it
    // passes, writes exactly the checked values. Both happen under settingsLock, the lock the
    // heartbeat's re-read (RereadServerKeys) holds, so the re-read never puts the old ServerAddr
    // or DeviceId between the check and the write.
    struct FormSave {
        int code = kValid;           // the form check's result; nothing written unless kValid
        bool passwordSealed = true;  // false: DevicePwd in the file was left as it was
        bool written = true;         // false: a key could not be written (see WriteProblem)
    };
    static FormSave SaveForm(const std::string& iniPath, const SettingsFormValues& form,
                             SettingsStore& store);

    // The heartbeat's re-read: ServerAddr and DeviceId from the file (with their defaults) into
    // the live settings, read and stored under settingsLock; the values are returned too.
    static void RereadServerKeys(const std::string& iniPath, SettingsStore& store,
                                 std::string& serverAddr, std::string& deviceId);

    // Why the settings file cannot be written, in plain words (UTF-8), or "" when it can: the
    // folder it lies in (or, for a link, its target's folder) or the file itself is not writable.
    static std::string WriteProblem(const std::string& iniPath);

    // General/CodePage: the site's ANSI code page ("GBK"), "" when the key is missing. Read before
    // anything else is read or written, since every other text of the file is in that code page.
    static std::string ReadCodePage(const std::string& iniPath);

    // Update/"Kestrel.exe" = the agent's version and General/ShowUpdateTip = "0".
    static void StampVersion(const std::string& iniPath);
    static int ReadShowWindow(const std::string& iniPath);
    // SpoolMaxFiles and SpoolMaxMB; a missing key or a value below 1 gives the default.
    static int ReadSpoolMaxFiles(const std::string& iniPath);
    static int ReadSpoolMaxMB(const std::string& iniPath);
};

}  // namespace kestrel
