/*
 * Reads and writes the agent's settings file: defaults for a missing file, the order of the keys
 * written and the sealing of the password, values edited by hand, and saves from the form while
 * another thread changes the live settings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/config/SettingsFile.h"
#include "platform/ProfileFile.h"
#include "platform/Secrets.h"
#include "tests/config/GoodForm.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::GoodForm;
using test::TempDir;

TEST(SettingsFileTest, MissingFileGivesTheDefaults) {
    TempDir dir;
    DeviceSettings s = SettingsFile::Load(dir.File("Kestrel.ini"));
    // Only the scheme of the default server address is pinned; rfind at position 0 tests for a
    // prefix.
    EXPECT_EQ(s.ServerAddr.rfind("http://", 0), 0u);
    EXPECT_EQ(s.DeviceId, "0");
    EXPECT_EQ(s.DeviceType, 1);
    EXPECT_EQ(s.DevicePort, 8000);
    EXPECT_EQ(s.DeviceUser, "admin");
    EXPECT_EQ(s.DevicePwd, "80613");
    EXPECT_EQ(s.ChannelNo, 1);
    EXPECT_EQ(SettingsFile::ReadShowWindow(dir.File("Kestrel.ini")), 1);
    // Loading defaults from a missing file must not create it.
    EXPECT_FALSE(TempDir::Exists(dir.File("Kestrel.ini")));
}

TEST(SettingsFileTest, SaveWritesTheEightKeysInOrderWithThePasswordSealed) {
    TempDir dir;
    const std::string ini = dir.File("Kestrel.ini");
    // Keys already present before the save: the eight written keys must go between ShowWindow and
    // the [Update] section.
    TempDir::Write(ini, "[General]\nShowWindow=0\n[Update]\nKestrel.exe=1.0.3\n");
    DeviceSettings s{"http://10.0.0.1:8080", "42", 0, "10.0.0.2", 37777, "user", "plain", 32};
    SettingsFile::Save(ini, s);
    const std::string text = TempDir::Read(ini);
    const char* order[] = {"ShowWindow=0",      "ServerAddr=http://10.0.0.1:8080",
                           "DeviceId=42",       "DeviceType=0",
                           "DeviceIp=10.0.0.2", "DevicePort=37777",
                           "DeviceUser=user",   "DevicePwd=",
                           "ChannelNo=32",      "[Update]",
                           "Kestrel.exe=1.0.3"};
    // Each piece is looked for from where the previous one started, so the pieces must appear in
    // the order of the list; only "DevicePwd=" is matched, as its value is sealed.
    size_t at = 0;
    for (const char* piece : order) {
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("DevicePwd=plain"), std::string::npos);
    EXPECT_TRUE(
        Secrets::IsProtected(ProfileFile::ReadString(ini, "General", "DevicePwd", "", 1024)));
    // A sealed password reads back as the clear text that was saved.
    EXPECT_EQ(SettingsFile::Load(ini).DevicePwd, "plain");
}

TEST(SettingsFileTest, StampAndHandBrokenValues) {
    TempDir dir;
    const std::string ini = dir.File("Kestrel.ini");
    // A device type the form would not offer, an address of 10000 characters and a password
    // written in clear.
    TempDir::Write(ini, "[General]\nDeviceType=7\nDeviceIp=" + std::string(10000, '9') +
                            "\nShowUpdateTip=1\nCustom=keep\nDevicePwd=plain\n");
    SettingsFile::StampVersion(ini);
    DeviceSettings s = SettingsFile::Load(ini);
    EXPECT_EQ(s.DeviceType, 7);
    // The 10000 characters of DeviceIp come back cut to 254.
    EXPECT_EQ(s.DeviceIp.size(), 254u);
    EXPECT_EQ(s.DevicePwd, "plain");  // a hand-written clear password still reads
    EXPECT_EQ(ProfileFile::ReadString(ini, "General", "ShowUpdateTip", ""), "0");
    // The stamp sets ShowUpdateTip to 0 and writes the version under [Update], while the unknown
    // Custom key is left as it was.
    EXPECT_EQ(ProfileFile::ReadString(ini, "Update", "Kestrel.exe", ""), "1.0.3");
    EXPECT_EQ(ProfileFile::ReadString(ini, "General", "Custom", ""), "keep");
}

// Another thread (the heartbeat's re-read) replaces ServerAddr in the live settings while the
// user saves the form: every save must write the values it checked, never one stored between
// the check and the write.
TEST(SettingsFileTest, SaveWritesTheCheckedValuesWhileAnotherThreadUpdates) {
    TempDir dir;
    const std::string ini = dir.File("Kestrel.ini");
    SettingsStore store;
    std::atomic<bool> stop{false};
    std::thread heartbeat([&] {
        while (!stop) store.Update([](DeviceSettings& live) { live.ServerAddr = "http://old"; });
    });
    int wrong = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string typed = "http://new" + std::to_string(i);
        ASSERT_EQ(SettingsFile::SaveForm(ini, GoodForm(typed), store).code, kValid);
        // The comparison counts as 1 each time the file holds something other than what was typed.
        wrong += ProfileFile::ReadString(ini, "General", "ServerAddr", "") != typed;
    }
    stop = true;
    heartbeat.join();
    EXPECT_EQ(wrong, 0);

    // The re-read itself takes both keys from the file into the live settings.
    std::string serverAddr, deviceId;
    SettingsFile::RereadServerKeys(ini, store, serverAddr, deviceId);
    EXPECT_EQ(serverAddr, "http://new19");
    EXPECT_EQ(deviceId, "7");
    EXPECT_EQ(store.Snapshot().ServerAddr, "http://new19");
}

}  // namespace
}  // namespace kestrel
