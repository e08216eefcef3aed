/*
 * Parses and checks the updater's file list. ReadUpdateKey reads single values from a list file.
 * Read takes the agent name, the count and each filename<i> in turn, and refuses the whole list at
 * the first name that IsSafeName rejects or IsSiteData matches. IsSafeName also guards the agent
 * name taken from the updater's own settings, through AgentProfilePath. LocalNameFor maps the
 * updater's own file to its staged name.
 */
#include "updater/UpdateList.h"

#include <cstring>

#include "agent/config/SettingsKeys.h"
#include "platform/Paths.h"
#include "platform/ProfileFile.h"
#include "updater/AsciiCase.h"

namespace kestrel {
namespace {

// The decimal number at the start of text, as the list's counts were always read; 0 without
// digits, saturated far above any accepted count.
long long LeadingNumber(const std::string& text) {
    // Leading blanks and tabs are skipped, then one optional sign is read: "  +12abc" gives 12 and
    // "abc" gives 0.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once n reaches 1e9, further digits are dropped, so n stays below 1e10 and cannot
        // overflow; ten or more digits still exceed kMaxFiles.
        if (n < 1000000000LL) n = n * 10 + (text[i] - '0');
    }
    // A negative count comes back negative, so Read's loop runs no times and the list is empty.
    return negative ? -n : n;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9: Windows opens the device whatever extension follows.
bool IsDeviceName(const std::string& name) {
    // The stem runs up to the first dot, so "com1.txt" gives "com1"; without a dot, find returns
    // npos and the whole name is the stem.
    const std::string stem = name.substr(0, name.find('.'));
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (EqualsIgnoringAsciiCase(stem, device)) return true;
    }
    // Only a four-letter stem ending in 1-9 can be COMn or LPTn, so "COM0" and "COM10" pass.
    if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
    return EqualsIgnoringAsciiCase(stem.substr(0, 3), "COM") ||
           EqualsIgnoringAsciiCase(stem.substr(0, 3), "LPT");
}

}  // namespace

std::string UpdateList::ReadUpdateKey(const std::string& iniPath, const std::string& key) {
    // A missing key reads as the "" default, and kValueBuffer caps how much of a value is read.
    return ProfileFile::ReadString(iniPath, kSection, key, "", kValueBuffer);
}

bool UpdateList::IsSafeName(const std::string& name) {
    // A leading dot covers ".", ".." and hidden names. An empty name is what a missing key reads
    // as, so a missing filename<i> is refused here.
    if (name.empty() || name.front() == '.') return false;
    // ".." is refused anywhere in the name, not only as a whole path part; "a..b" is refused too.
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        // The cast makes bytes of 0x80 and up compare as large values, so they pass; only
        // 0x00-0x1f and 0x7f count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
        if (std::strchr(":<>\"|?*", c) != nullptr) return false;
    }
    // name cannot be empty here because the first check refused that case, so back() has a
    // character to read.
    if (name.back() == '.' || name.back() == ' ') return false;
    return !IsDeviceName(name);
}

bool UpdateList::IsSiteData(const std::string& name, const std::string& agentName) {
    // The log and spool folder names are refused in any letter case, whatever agentName is.
    if (EqualsIgnoringAsciiCase(name, keys::kLogFolder) ||
        EqualsIgnoringAsciiCase(name, keys::kSpoolFolder)) {
        return true;
    }
    if (agentName.empty()) return false;
    // The profile path is built for a root-level name only so that its last path part, the
    // settings file's name, can be taken.
    const std::string profile = Paths::ProfilePathFor("/" + agentName);
    return EqualsIgnoringAsciiCase(name, profile.substr(profile.rfind('/') + 1));
}

std::string UpdateList::LocalNameFor(const std::string& listedName) {
    return EqualsIgnoringAsciiCase(listedName, Paths::ProgramFileName(kUpdaterName))
               ? Paths::ProgramFileName(kStagedUpdaterName)
               : listedName;
}

std::string UpdateList::AgentProfilePath(const std::string& programDir,
                                         const std::string& agentName) {
    // An empty name also fails IsSafeName, so both cases give "".
    if (!IsSafeName(agentName)) return {};
    return Paths::ProfilePathFor(programDir + agentName);
}

bool UpdateList::Read(const std::string& iniPath, UpdateList& list, std::string* problem) {
    auto refuse = [problem](std::string reason) {
        if (problem != nullptr) *problem = std::move(reason);
        return false;
    };
    // The list is reset first so nothing from an earlier list survives. On a refusal, list may
    // still hold agentName and the names read so far; only the return value tells whether it is
    // usable.
    list = UpdateList();
    list.agentName = ReadUpdateKey(iniPath, "fileName");
    // An empty fileName is allowed; the list then names no agent, and IsSiteData checks only the
    // log and spool folders.
    if (!list.agentName.empty() && !IsSafeName(list.agentName)) {
        return refuse("fileName is not a plain file name");
    }
    const long long count = LeadingNumber(ReadUpdateKey(iniPath, "filecount"));
    // A count of zero or less passes and yields an empty list, while "300" is refused.
    if (count > kMaxFiles) return refuse("filecount above " + std::to_string(kMaxFiles));
    for (long long i = 0; i < count; ++i) {
        // Keys are numbered from 0, so a count of 3 reads filename0, filename1 and filename2; any
        // missing one reads as "" and refuses the list.
        const std::string key = "filename" + std::to_string(i);
        std::string name = ReadUpdateKey(iniPath, key);
        if (!IsSafeName(name)) return refuse(key + " is not a plain file name");
        // Names are checked against the agentName just read, so a list cannot overwrite its own
        // agent's settings file.
        if (IsSiteData(name, list.agentName)) {
            return refuse(key + " names the site's own data (" + name + ")");
        }
        list.files.push_back(std::move(name));
    }
    return true;
}

}  // namespace kestrel
