// The key table against the file itself: each entry's name and section are what a site's file
// holds, a missing key reads as the entry's default, and a write lands under that name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agent/config/ProfileKeys.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

struct Expected {
    const keys::ProfileKey& key;
    const char* section;
    const char* name;
    const char* defaultRead;  // what a read of a missing key gives, as text
};

const Expected kTable[] = {
    {keys::kServerAddr, "General", "ServerAddr", keys::kDefaultServerAddr},
    {keys::kDeviceId, "General", "DeviceId", "0"},
    {keys::kDeviceType, "General", "DeviceType", "1"},
    {keys::kDeviceIp, "General", "DeviceIp", keys::kDefaultDeviceIp},
    {keys::kDevicePort, "General", "DevicePort", "8000"},
    {keys::kDeviceUser, "General", "DeviceUser", "admin"},
    {keys::kDevicePwd, "General", "DevicePwd", "80613"},
    {keys::kChannelNo, "General", "ChannelNo", "1"},
    {keys::kShowWindow, "General", "ShowWindow", "1"},
    {keys::kShowUpdateTip, "General", "ShowUpdateTip", ""},
    {keys::kSpoolMaxFiles, "General", "SpoolMaxFiles", "5000"},
    {keys::kSpoolMaxMB, "General", "SpoolMaxMB", "1024"},
    {keys::kCodePage, "General", "CodePage", ""},
    {keys::kAgentVersionStamp, "Update", "Kestrel.exe", ""},
};

std::string ReadAsText(const std::string& ini, const keys::ProfileKey& key) {
    return key.kind == keys::KeyKind::kNumber ? std::to_string(keys::ReadNumber(ini, key))
                                              : keys::ReadText(ini, key);
}

TEST(ProfileKeysTest, EveryKeyHasItsNameSectionAndDefault) {
    TempDir dir;
    const std::string ini = dir.File("Kestrel.ini");
    std::set<const keys::ProfileKey*> listed;
    for (const Expected& e : kTable) {
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(e.key.section, e.section);
        EXPECT_STREQ(e.key.name, e.name);
        EXPECT_EQ(ReadAsText(ini, e.key), e.defaultRead);
        listed.insert(&e.key);
    }
    // The table of all keys holds exactly these.
    EXPECT_EQ(
        std::set<const keys::ProfileKey*>(std::begin(keys::kAllKeys), std::end(keys::kAllKeys)),
        listed);
}

TEST(ProfileKeysTest, WritesLandUnderTheKeysOwnSectionAndName) {
    TempDir dir;
    const std::string ini = dir.File("Kestrel.ini");
    for (const Expected& e : kTable) {
        ASSERT_TRUE(keys::Write(ini, e.key, "7")) << e.name;
    }
    for (const Expected& e : kTable) {
        EXPECT_EQ(ProfileFile::ReadString(ini, e.section, e.name, "missing"), "7") << e.name;
        EXPECT_EQ(ReadAsText(ini, e.key), "7") << e.name;
    }
    // The version check's own default: no built-in address.
    TempDir empty;
    EXPECT_EQ(keys::ReadTextOr(empty.File("Kestrel.ini"), keys::kServerAddr, ""), "");
}

}  // namespace
}  // namespace kestrel
