// A disk that fills up under the spool, by a switch in the write path (DiskFull): uploads that
// cannot be written wait in memory, in their place, and nothing is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/server/TaskReporter.h"
#include "agent/server/UploadRetrier.h"
#include "agent/server/UploadSpool.h"
#include "platform/CodePage.h"
#include "tests/server/DiskFull.h"
#include "tests/server/RawHttpServer.h"
#include "tests/support/RecordingHostLink.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::DiskFull;
using test::TempDir;
using test::WaitUntil;

// The search resumes one character after each match, so overlapping matches count: Count("aaa",
// "aa") is 2.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class SpoolDiskFullTest : public ::testing::Test {
  protected:
    // Resets the switch even after a failed test, so later tests do not find every write refused.
    void TearDown() override { DiskFull() = false; }
    std::string LogText() {
        // Returns empty until the log has written its first line.
        return TempDir::Exists(log_.CurrentPath()) ? TempDir::Read(log_.CurrentPath()) : "";
    }

    // dir_ is declared first because folder_ and log_ are built from it, and members are
    // initialised in declaration order.
    TempDir dir_;
    std::string folder_ = dir_.File("spool/");
    DailyLog log_{dir_.File("log/")};
};

TEST_F(SpoolDiskFullTest, EntriesTheDiskRefusesAreHeldInOrderAndStoredWhenItHasRoom) {
    UploadSpool::Limits limits{100, 1 << 20};
    // At most two entries may wait in memory while the disk refuses writes.
    limits.maxHeldFiles = 2;
    UploadSpool spool(folder_, limits, log_);
    ASSERT_TRUE(spool.Open());
    ASSERT_EQ(spool.Add("one"), UploadSpool::AddResult::kStored);

    DiskFull() = true;
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(spool.Add("two", nullptr, &error), UploadSpool::AddResult::kHeld);
    // The error text from the refused write is passed back to the caller.
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    EXPECT_EQ(spool.Add("three"), UploadSpool::AddResult::kHeld);
    // A third refused entry does not fit in the memory hold, so it is neither stored nor held.
    EXPECT_EQ(spool.Add("four", nullptr, &error), UploadSpool::AddResult::kWriteFailed)
        << "past the bound of the hold";
    spool.StoreHeld();  // the disk is still full: they stay held
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // The spool reports the unwritable folder once, even though it failed several times.
    EXPECT_EQ(Count(diagnostics, "upload spool " + folder_ + " cannot be written"), 1u)
        << diagnostics;
    UploadSpool::Stats stats = spool.GetStats();
    EXPECT_EQ(stats.files, 1u);
    EXPECT_EQ(stats.heldFiles, 2u);
    // 8 bytes is "two" (3) plus "three" (5).
    EXPECT_EQ(stats.heldBytes, 8u);

    DiskFull() = false;
    spool.StoreHeld();
    stats = spool.GetStats();
    // The two held entries are now written after "one". "four" was never kept, so it is not
    // written.
    EXPECT_EQ(stats.files, 3u);
    EXPECT_EQ(stats.heldFiles, 0u);

    // On the disk now, in their order: a restart finds them all.
    UploadSpool restarted(folder_, limits, log_);
    ASSERT_TRUE(restarted.Open());
    std::vector<std::string> bodies;
    // Oldest() returns entries first in, so the order shows that the held entries kept their
    // places.
    while (auto entry = restarted.Oldest()) {
        std::string body;
        EXPECT_EQ(restarted.Read(*entry, body), UploadSpool::ReadResult::kOk);
        bodies.push_back(body);
        restarted.Remove(*entry);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three"}));
}

// The road of an upload while the disk is full and the server down: the host is answered, the
// uploads wait in memory, go to the spool when the disk has room and to the server when it is
// back, each once and in order.
TEST_F(SpoolDiskFullTest, AFullDiskAndADeadServerLoseNoUpload) {
    // Sets the code page so that the log phrase counted below is built in the same encoding as the
    // log file.
    CodePage::SetAnsiCodeSet("GBK");
    std::mutex postsLock;
    std::vector<std::string> posts;
    // The responder runs on the server's thread, so posts is only touched under postsLock.
    test::RawHttpServer server([&](const test::RawSocket& peer, const std::string& request) {
        {
            std::lock_guard<std::mutex> lock(postsLock);
            posts.push_back(test::RawHttpServer::Body(request));
        }
        peer.SendAll(test::RawHttpServer::Reply(200, "<Response/>"));
    });
    auto received = [&] {
        std::lock_guard<std::mutex> lock(postsLock);
        return posts;
    };
    SettingsStore settings;
    // Uploads first go to port 1 on the loopback address. The real server's address is set only
    // after the spool has been filled.
    settings.Update([](DeviceSettings& s) { s.ServerAddr = "http://127.0.0.1:1"; });
    const std::string jpeg = dir_.File("123.jpg");
    TempDir::Write(jpeg, "\xFF\xD8 picture \xFF\xD9");
    test::RecordingHostLink host;
    UploadSpool spool(folder_, {100, 1 << 20}, log_);
    ASSERT_TRUE(spool.Open());
    UploadRetrier retrier(spool, settings, log_);
    ASSERT_TRUE(retrier.Start());
    TaskReporter reporter(settings, host, jpeg, log_);
    // Each new spool entry kicks the retrier, so it tries to send without waiting for its own
    // schedule.
    reporter.SetSpool(&spool, [&] { retrier.Kick(); });

    DiskFull() = true;
    testing::internal::CaptureStderr();
    for (int n = 1; n <= 3; ++n) {
        AgentTask task;
        CopyField(task.certNo, "ID" + std::to_string(n));
        reporter.ReportTaskResult(task, 1);
    }
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // The host gets an answer for each report, even though nothing could be stored or sent.
    EXPECT_EQ(host.Messages().size(), 3u);
    EXPECT_EQ(spool.GetStats().heldFiles, 3u);
    EXPECT_EQ(Count(diagnostics, "cannot be written"), 1u) << diagnostics;
    // The log records each of the three entries that was held in memory.
    EXPECT_EQ(Count(LogText(), Ansi("暂存内存")), 3u) << LogText();

    DiskFull() = false;
    retrier.Kick();
    // After the switch is cleared, the retrier's kick stores the held entries.
    EXPECT_TRUE(WaitUntil([&] { return spool.GetStats().files == 3; }, 10s))
        << "written to the spool once the disk had room";
    EXPECT_EQ(spool.GetStats().heldFiles, 0u);

    settings.Update([&](DeviceSettings& s) { s.ServerAddr = server.Url(""); });
    retrier.Kick();
    ASSERT_TRUE(WaitUntil([&] { return spool.Empty(); }, 10s));
    const std::vector<std::string> got = received();
    ASSERT_EQ(got.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        // The trailing '&' pins the field's end, so "ID1" cannot match inside a longer number. The
        // order of the posts shows that each upload was sent once and in sequence.
        EXPECT_NE(got[n - 1].find("CertifiNum=ID" + std::to_string(n) + "&"), std::string::npos)
            << got[n - 1];
    }
    // Stops the retrier's work before the spool, settings and server it uses are destroyed.
    retrier.Stop();
}

}  // namespace
}  // namespace kestrel
