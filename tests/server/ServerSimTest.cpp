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
#include "tools/server-sim/ServerSimOptions.h"

namespace kestrel {
namespace {

using sim::ServerSimOptions;
using test::RunningSim;

TEST(ServerSimTest, ParsesItsCommandLine) {
    ServerSimOptions options;
    bool help = false;
    std::string error;
    // "--remind" followed by "" sets an empty reminder, which differs from an unset one
    // (value_or("unset") tells them apart). "--no-result" clears the result, and each
    // "--set-cookie" adds one entry.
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
    // A non-numeric status and an unknown flag are both rejected. "--help" succeeds and sets help
    // instead of failing.
    EXPECT_FALSE(sim::ParseServerSimArgs({"--status", "abc"}, options, help, error));
    EXPECT_FALSE(sim::ParseServerSimArgs({"--bogus"}, options, help, error));
    ASSERT_TRUE(sim::ParseServerSimArgs({"--help"}, options, help, error));
    EXPECT_TRUE(help);
}

// The command line made from options gives the same options back (how a test starts the
// server-sim program).
TEST(ServerSimTest, ArgumentsGiveTheOptionsBack) {
    ServerSimOptions options;
    options.port = 8081;
    options.captureDir = "/tmp/shots";
    options.root = "Reply";
    options.result.reset();
    // The changed options reset two optionals, set an empty reminder and use a cookie containing
    // "; " and a path. These are values the arguments must carry without being altered.
    options.ftpIp = "ftp://127.0.0.1/x";
    options.resultFirst = true;
    options.isNormal.reset();
    options.remind = "";
    options.remindFirst = true;
    options.status = 503;
    options.delayMs = 250;
    options.setCookies = {"a=1", "JSESSIONID=S1; Path=/app"};
    // The defaults are checked too, so that leaving out a flag gives back the default value.
    for (const ServerSimOptions& given : {ServerSimOptions{}, options}) {
        ServerSimOptions parsed;
        bool help = false;
        std::string error;
        ASSERT_TRUE(sim::ParseServerSimArgs(sim::ServerSimArguments(given), parsed, help, error))
            << error;
        EXPECT_EQ(parsed.bind, given.bind);
        EXPECT_EQ(parsed.port, given.port);
        EXPECT_EQ(parsed.captureDir, given.captureDir);
        EXPECT_EQ(parsed.root, given.root);
        EXPECT_EQ(parsed.result, given.result);
        EXPECT_EQ(parsed.ftpIp, given.ftpIp);
        EXPECT_EQ(parsed.resultFirst, given.resultFirst);
        EXPECT_EQ(parsed.isNormal, given.isNormal);
        EXPECT_EQ(parsed.remind, given.remind);
        EXPECT_EQ(parsed.remindFirst, given.remindFirst);
        EXPECT_EQ(parsed.status, given.status);
        EXPECT_EQ(parsed.delayMs, given.delayMs);
        EXPECT_EQ(parsed.setCookies, given.setCookies);
    }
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

    // The outcome comes from ftpIp alone, because result comes first and is missed.
    VersionReply version = ReadVersionReply(PostVersion(client, server.Address("/app")));
    EXPECT_EQ(version.outcome, VersionOutcome::kUpdateAvailable);
    EXPECT_EQ(version.ftpAddress, "ftp.site");
    OnlineReply online = ReadOnlineReply(PostOnline(client, server.Address("/app"), "D1", 0));
    EXPECT_EQ(online.normal, NormalChange::kSet);
    // kNone means the Remind placed before IsNormal was not seen.
    EXPECT_EQ(online.remind, RemindChange::kNone);
    // The client keeps only the cookie's name and value. The "Path=/app" attribute is not kept.
    EXPECT_EQ(client.Cookies(), "JSESSIONID=S1;");

    // The server writes one line per request: method, path, the decoded form fields separated by
    // blanks, and the status sent.
    auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The version post goes to the URL that ends in '?', and the line shows it that way.
    EXPECT_EQ(lines[0], "POST /app/catch.do? CmdType=version version=1.0.3 type=2 -> 200");
    EXPECT_EQ(lines[1], "POST /app/catch.do CmdType=Online DeviceCode=D1 temp=0 -> 200");
}

TEST(ServerSimTest, ErrorStatusReadsAsNoReply) {
    ServerSimOptions options;
    options.status = 500;
    RunningSim server(options);
    HttpClient client;
    // With status 500 the client returns an empty string, and the next line shows that an empty
    // reply reads as kClear.
    EXPECT_EQ(PostOnline(client, server.Address(), "D1", 3), "");
    EXPECT_EQ(ReadOnlineReply("").normal, NormalChange::kClear);
}

TEST(ServerSimTest, StoresUploadedPictures) {
    test::TempDir dir;
    ServerSimOptions options;
    options.captureDir = dir.path();
    RunningSim server(options);

    // The picture is large, so the upload body is big.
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
    // Sends one upload through the agent's real reporting path, using the settings above.
    TaskReporter(settings, host, dir.File("123.jpg"), log).ReportTaskResult(task, 1);

    // The server numbers the pictures it stores, so the first upload becomes capture-0001. The
    // .jpg file holds the decoded bytes and the .txt file holds one decoded field per line.
    ASSERT_TRUE(test::TempDir::Exists(dir.File("capture-0001.jpg")));
    EXPECT_EQ(test::TempDir::Read(dir.File("capture-0001.jpg")), jpeg);
    std::string fields = test::TempDir::Read(dir.File("capture-0001.txt"));
    EXPECT_NE(fields.find("DeviceCode=DEV&1\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("CertifiNum=ID9\n"), std::string::npos) << fields;
    // PicLen is twice the file size because the picture travels hex-encoded.
    EXPECT_NE(fields.find("PicLen=" + std::to_string(2 * jpeg.size()) + "\n"), std::string::npos);
    auto lines = server.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The request line also reports where the picture was saved.
    EXPECT_NE(lines[0].find(" saved="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("capture-0001.jpg"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kestrel
