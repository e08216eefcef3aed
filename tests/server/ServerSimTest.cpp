// The stand-in central server, driven by the agent's own client and reply readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/server/HttpClient.h"
#include "agent/server/ServerProtocol.h"
#include "agent/server/TaskReporter.h"
#include "tests/support/RecordingHostLink.h"
#include "tests/support/RunningSim.h"
#include "tests/support/TempDir.h"
#include "tools/server-sim/ServerSim.h"

namespace kestrel {
namespace {

using sim::ServerSimOptions;
using test::RunningSim;

TEST(ServerSimTest, ParsesItsCommandLine) {
    ServerSimOptions options;
    bool help = false;
    std::string error;
    ASSERT_TRUE(sim::ParseServerSimArgs(
        {"--port", "0", "--no-result", "--ftp-ip", "10.1.1.1", "--remind", "", "--remind-first",
         "--status", "500", "--set-cookie", "a=1", "--set-cookie", "b=2"},
        options, help, error))
        << error;
    EXPECT_FALSE(options.result.has_value());
    EXPECT_EQ(options.ftpIp.value_or(""), "10.1.1.1");
    EXPECT_EQ(options.remind.value_or("unset"), "");
    EXPECT_TRUE(options.remindFirst);
    EXPECT_EQ(options.status, 500);
    EXPECT_EQ(options.setCookies.size(), 2u);
    EXPECT_FALSE(sim::ParseServerSimArgs({"--status", "abc"}, options, help, error));
    EXPECT_FALSE(sim::ParseServerSimArgs({"--bogus"}, options, help, error));
    ASSERT_TRUE(sim::ParseServerSimArgs({"--help"}, options, help, error));
    EXPECT_TRUE(help);
}

TEST(ServerSimTest, RepliesFollowTheChosenElementsAndOrder) {
    ServerSimOptions options;
    bool help = false;
    std::string error;
    // result before ftpIp: the agent misses result; Remind before IsNormal: it misses Remind.
    ASSERT_TRUE(
        sim::ParseServerSimArgs({"--ftp-ip", "ftp.site", "--result-first", "--remind", "renew",
                                 "--remind-first", "--set-cookie", "JSESSIONID=S1; Path=/app"},
                                options, help, error));
    RunningSim server(options);
    HttpClient client;

    VersionReply version = ReadVersionReply(PostVersion(client, server.Address("/app")));
    EXPECT_EQ(version.outcome, VersionOutcome::kUpdateAvailable);
    EXPECT_EQ(version.ftpAddress, "ftp.site");
    OnlineReply online = ReadOnlineReply(PostOnline(client, server.Address("/app"), "D1", 0));
    EXPECT_EQ(online.normal, NormalChange::kSet);
    EXPECT_EQ(online.remind, RemindChange::kNone);
    EXPECT_EQ(client.Cookies(), "JSESSIONID=S1;");

    auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "POST /app/catch.do? CmdType=version version=1.0.3 type=2 -> 200");
    EXPECT_EQ(lines[1], "POST /app/catch.do CmdType=Online DeviceCode=D1 temp=0 -> 200");
}

TEST(ServerSimTest, ErrorStatusReadsAsNoReply) {
    ServerSimOptions options;
    options.status = 500;
    RunningSim server(options);
    HttpClient client;
    EXPECT_EQ(PostOnline(client, server.Address(), "D1", 3), "");
    EXPECT_EQ(ReadOnlineReply("").normal, NormalChange::kClear);
}

TEST(ServerSimTest, StoresUploadedPictures) {
    test::TempDir dir;
    ServerSimOptions options;
    options.captureDir = dir.path();
    RunningSim server(options);

    const std::string jpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00" + std::string(300000, '\x7F');
    test::TempDir::Write(dir.File("123.jpg"), jpeg);
    SettingsStore settings;
    settings.Update([&](DeviceSettings& s) {
        s.ServerAddr = server.Address();
        s.DeviceId = "DEV&1";  // escaped on the way, decoded by the server
        s.ChannelNo = 2;
    });
    test::RecordingHostLink host;
    DailyLog log(dir.File("log/"));
    AgentTask task;
    CopyField(task.cardNo, std::string("C9"));
    CopyField(task.certNo, std::string("ID9"));
    TaskReporter(settings, host, dir.File("123.jpg"), log).ReportTaskResult(task, 1);

    ASSERT_TRUE(test::TempDir::Exists(dir.File("capture-0001.jpg")));
    EXPECT_EQ(test::TempDir::Read(dir.File("capture-0001.jpg")), jpeg);
    std::string fields = test::TempDir::Read(dir.File("capture-0001.txt"));
    EXPECT_NE(fields.find("DeviceCode=DEV&1\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("CertifiNum=ID9\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("PicLen=" + std::to_string(2 * jpeg.size()) + "\n"), std::string::npos);
    auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("saved=" + dir.path()), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kestrel
