// Signed releases against a real FTP server (pyftpdlib on loopback): every combination of
// signature, file contents and version, installed or refused, with what the operator sees.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "agent/log/DailyLog.h"
#include "platform/ProfileFile.h"
#include "platform/Timing.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/updater/PublisherKeyPair.h"
#include "tests/updater/RecordingView.h"
#include "tests/updater/ReleaseFixture.h"
#include "updater/AgentProcesses.h"
#include "updater/Sha256.h"
#include "updater/UpdateProcedure.h"
#include "updater/UpdateSettings.h"
#include "updater/UpdateView.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FtpServer;
using test::RecordingView;
using test::TempDir;
using Outcome = UpdateProcedure::Outcome;

// Hex SHA-256 of content, the form the published list carries in its filehash entries.
std::string HashOf(const std::string& content) {
    Sha256 hash;
    hash.Update(content.data(), content.size());
    return hash.HexDigest();
}

// Each axis names one thing Publish can vary, so the main test runs 4 × 3 × 3 = 36 combinations.
enum class Signature { kGood, kMissing, kOtherKey, kChangedByte };
enum class Files { kRight, kOneHashWrong, kOneLonger };
enum class Version { kHigher, kEqual, kLower };

// Each Name indexes its array by the enumerator's position, so the names must stay in the same
// order as the enum.
const char* Name(Signature s) {
    const char* names[] = {"signature good", "signature missing", "signed with another key",
                           "a byte changed after signing"};
    return names[static_cast<int>(s)];
}
const char* Name(Files f) {
    const char* names[] = {"files right", "one hash wrong", "one file longer"};
    return names[static_cast<int>(f)];
}
const char* Name(Version v) {
    const char* names[] = {"version higher", "version equal", "version lower"};
    return names[static_cast<int>(v)];
}

class SignedUpdateTest : public ::testing::Test {
  protected:
    static constexpr const char* kInstalled = "1.0.3";
    static constexpr const char* kNewAgent = "new agent";
    static constexpr const char* kNewUpdater = "new updater";

    void SetUp() override {
        // TearDown sets the scale back to 1, so the change does not carry into other tests.
        timing::SetScale(50);
        ASSERT_TRUE(server_.started()) << server_.Output();
        agent_ = "SignedAgent-" + std::to_string(getpid());
    }
    void TearDown() override { timing::SetScale(1); }

    // A fresh program folder: a stand-in agent that has stamped its version, the old updater.
    void MakeProgramFolder(const TempDir& dir) {
        // ShowUpdateTip starts at 1 so that the refused and same-version cases can check that the
        // run sets it to 0.
        test::MakeProgramFolder(
            dir, agent_,
            std::string("[General]\nShowUpdateTip=1\n[Update]\nKestrel.exe=") + kInstalled + "\n");
    }
    // The run over dir with the publisher's key; open accepts every start.
    UpdateProcedure::Setup Setup(const TempDir& dir) const {
        // Passing the publisher's public key makes every run check the release's signature.
        return test::ReleaseSetup(dir, server_, "127.0.0.1", FtpServer::kPassword,
                                  publisher_.PublicText());
    }
    // The release on the server: the agent and the updater, listed with their sizes and hashes.
    void Publish(Signature signature, Files files, Version version) {
        // Indexed by Version, so kHigher publishes 1.0.4.
        const char* versions[] = {"1.0.4", "1.0.3", "1.0.2"};
        const std::string updater = kNewUpdater;
        std::string served = updater;
        // The list always carries the real updater's hash; only the served bytes change. "new
        // updatez" has the same 11 bytes as "new updater", so only the hash check can catch it,
        // while kOneLonger adds bytes so the size check fails first.
        std::string listedHash = HashOf(updater);
        if (files == Files::kOneHashWrong) served = "new updatez";  // same size, other bytes
        if (files == Files::kOneLonger) served = updater + " and more";
        // Two files are listed: the agent as filename0 and the updater as filename1, each with the
        // size and hash of its real content.
        const std::string list =
            "[TextCaption]\r\nfileName=" + agent_ + "\r\nversion=" + versions[int(version)] +
            "\r\nfilecount=2\r\nfilename0=" + agent_ +
            "\r\nfilesize0=" + std::to_string(std::string(kNewAgent).size()) +
            "\r\nfilehash0=" + HashOf(kNewAgent) +
            "\r\nfilename1=update\r\nfilesize1=" + std::to_string(updater.size()) +
            "\r\nfilehash1=" + listedHash + "\r\n";
        server_.Put(agent_, kNewAgent);
        server_.Put("update", served);
        // kOtherKey signs with a freshly made pair whose public key the updater was never given.
        const std::string sig = signature == Signature::kOtherKey
                                    ? test::PublisherKeyPair().Sign(list)
                                    : publisher_.Sign(list);
        std::string servedList = list;
        // Someone on the way drops the updater from the list.
        if (signature == Signature::kChangedByte) {
            // The signature covers the list with filecount=2; the served list says filecount=1 at
            // the same length, so only the signature check can notice.
            servedList.replace(servedList.find("filecount=2"), 11, "filecount=1");
        }
        server_.Put("update.ini", servedList);
        // The server's folder outlives one Publish call, so an older signature is removed first;
        // kMissing then leaves none at all.
        std::filesystem::remove(server_.UpdateFolder() + "update.ini.sig");
        if (signature != Signature::kMissing) server_.Put("update.ini.sig", sig);
    }

    FtpServer server_;
    test::PublisherKeyPair publisher_;
    std::string agent_;
};

TEST_F(SignedUpdateTest, OnlyASignedNewerReleaseWithTheListedFilesIsInstalled) {
    for (Signature signature :
         {Signature::kGood, Signature::kMissing, Signature::kOtherKey, Signature::kChangedByte}) {
        for (Files files : {Files::kRight, Files::kOneHashWrong, Files::kOneLonger}) {
            for (Version version : {Version::kHigher, Version::kEqual, Version::kLower}) {
                SCOPED_TRACE(std::string(Name(signature)) + ", " + Name(files) + ", " +
                             Name(version));
                TempDir dir;
                MakeProgramFolder(dir);
                // The files a refused or same-version run must leave unchanged; "update" is the
                // text MakeProgramFolder wrote.
                const std::map<std::string, std::string> before = {
                    {agent_, TempDir::Read(dir.File(agent_))},
                    {"update.ini", TempDir::Read(dir.File("update.ini"))},
                    {"update", "old updater"}};
                Publish(signature, files, version);
                // A running agent lets each refused case show that the agent was never ended.
                auto agent = test::StartStandInAgent(dir.File(agent_));
                ASSERT_TRUE(AgentProcesses::IsProcessRunning(dir.File(agent_)));

                DailyLog log(dir.File("log/"));
                RecordingView view;
                test::RecordingPrompts prompts;
                std::vector<std::string> opened;
                UpdateProcedure::Setup setup = Setup(dir);
                // Records each path the run asks to open instead of starting it.
                setup.open = [&opened](const std::string& path) {
                    opened.push_back(path);
                    return true;
                };
                setup.log = &log;
                UpdateProcedure procedure(std::move(setup), view, prompts);
                const Outcome outcome = procedure.RunUpdate();

                // The check that must fail first, and the file it names; none when installed.
                std::string failed;
                // Picks the check expected to fail first, in the order signature, then lower
                // version, then hash, then size. For example, kOtherKey with kLower still expects
                // the signature message, since the signature is checked before the version; an
                // equal version expects no error at all.
                if (signature != Signature::kGood) {
                    failed = "签名校验失败，文件 update.ini";
                } else if (version == Version::kLower) {
                    failed = "版本校验失败，文件 update.ini";
                } else if (version == Version::kEqual) {
                    failed = "";
                } else if (files == Files::kOneHashWrong) {
                    failed = "SHA-256校验失败，文件 update：";
                } else if (files == Files::kOneLonger) {
                    failed = "大小校验失败，文件 update：";
                }
                // Only one of the 36 combinations installs: a good signature, a higher version and
                // the right files.
                const bool installed = signature == Signature::kGood &&
                                       version == Version::kHigher && files == Files::kRight;
                const bool same = signature == Signature::kGood && version == Version::kEqual;
                const std::string logText = TempDir::Read(log.CurrentPath());
                std::vector<std::string> texts;
                for (const auto& box : prompts.boxes) texts.push_back(box.text);

                if (installed) {
                    EXPECT_EQ(outcome, Outcome::kUpdated) << procedure.problem();
                    // The new updater lands beside the old one as update1 rather than over update,
                    // and only the agent is opened again.
                    EXPECT_EQ(TempDir::Read(dir.File(agent_)), kNewAgent);
                    EXPECT_EQ(TempDir::Read(dir.File("update1")), kNewUpdater);
                    EXPECT_EQ(texts, std::vector<std::string>{UpdateProcedure::kUpdatedText});
                    EXPECT_EQ(opened, std::vector<std::string>{dir.File(agent_)});
                    EXPECT_EQ(agent->Wait(5s), 128 + SIGTERM);
                    EXPECT_EQ(logText.find("[Error]"), std::string::npos) << logText;
                    EXPECT_NE(logText.find("[Warning] 更新：已配置发布者公钥，检查发布签名"),
                              std::string::npos)
                        << logText;
                    // Skips the checks below, which hold only for refused or same-version runs.
                    continue;
                }
                // Refused or nothing to install: the program folder is as it was.
                for (const auto& [name, content] : before) {
                    EXPECT_EQ(TempDir::Read(dir.File(name)), content) << name;
                }
                EXPECT_FALSE(TempDir::Exists(dir.File("update1")));
                // No name starting with a dot may remain, so no partly downloaded file is left
                // behind.
                for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
                }
                // Both refused and same-version runs turn the update tip off.
                EXPECT_EQ(ProfileFile::ReadString(dir.File(agent_ + ".ini"), "General",
                                                  "ShowUpdateTip", ""),
                          "0");
                // An equal version is not an error: no prompt and no download failure, only a
                // Warning line.
                if (same) {
                    EXPECT_EQ(outcome, Outcome::kNoUpdate) << procedure.problem();
                    EXPECT_TRUE(texts.empty());
                    EXPECT_EQ(view.downloadFailed, 0);
                    EXPECT_EQ(logText.find("[Error]"), std::string::npos) << logText;
                    EXPECT_NE(logText.find("[Warning] 更新未安装：版本 1.0.3 与已安装的版本相同"),
                              std::string::npos)
                        << logText;
                } else {
                    // The refusal reaches the window once through PostDownloadFailed and is logged
                    // as exactly one Error line.
                    EXPECT_EQ(outcome, Outcome::kDownloadFailed) << procedure.problem();
                    EXPECT_TRUE(texts.empty());  // the window shows the message
                    EXPECT_EQ(view.downloadFailed, 1);
                    // One Error line, naming the check and the file.
                    size_t errors = 0;
                    // Searching again from at + 1 counts every occurrence of "[Error]", even ones
                    // that sit next to each other.
                    for (size_t at = logText.find("[Error]"); at != std::string::npos;
                         at = logText.find("[Error]", at + 1)) {
                        ++errors;
                    }
                    EXPECT_EQ(errors, 1u) << logText;
                    EXPECT_NE(logText.find("[Error] 更新未安装：" + failed), std::string::npos)
                        << logText;
                }
                // Every check runs before the agent is ended: a refused release never ends it.
                EXPECT_TRUE(agent->Running()) << "the agent was ended for a refused release";
                // A refused release or an equal version never asks for anything to be opened.
                EXPECT_TRUE(opened.empty());
            }
        }
    }
}

// A file far larger than its listed size must be refused by the size check.
TEST_F(SignedUpdateTest, AFileFarLongerThanListedIsRefusedAndNothingOfItKept) {
    TempDir dir;
    MakeProgramFolder(dir);
    Publish(Signature::kGood, Files::kRight, Version::kHigher);
    // The updater lists 11 bytes; the server offers 8 MB.
    server_.Put("update", std::string(8 << 20, 'x'));
    RecordingView view;
    test::RecordingPrompts prompts;
    UpdateProcedure procedure(Setup(dir), view, prompts);
    EXPECT_EQ(procedure.RunUpdate(), Outcome::kDownloadFailed);
    EXPECT_NE(procedure.problem().find("大小校验失败，文件 update："), std::string::npos)
        << procedure.problem();
    // The old updater stays in place, and no dot-named partial file is kept.
    EXPECT_EQ(TempDir::Read(dir.File("update")), "old updater");
    // What arrived of it is gone with the refused release.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// Once a signed release is installed the updater remembers it beside the key: an older signed
// release offered later is refused, even where the agent's own stamp says less.
TEST_F(SignedUpdateTest, AnOlderSignedReleaseCannotBeReplayedAfterAnInstall) {
    TempDir dir;
    MakeProgramFolder(dir);
    // Runs one update with recorded as the installed version the run is told about, and returns
    // its outcome and problem text.
    auto run = [&](const std::string& recorded, std::string* problem) {
        RecordingView view;
        test::RecordingPrompts prompts;
        UpdateProcedure::Setup setup = Setup(dir);
        setup.ftp.installedVersion = recorded;
        UpdateProcedure procedure(std::move(setup), view, prompts);
        const Outcome outcome = procedure.RunUpdate();
        *problem = procedure.problem();
        return outcome;
    };
    std::string problem;
    Publish(Signature::kGood, Files::kRight, Version::kHigher);  // 1.0.4
    // The first run has no record and installs 1.0.4; UpdateSettings::Load then reads back the
    // version the run recorded.
    ASSERT_EQ(run("", &problem), Outcome::kUpdated) << problem;
    const std::string recorded = UpdateSettings::Load().installedVersion;
    EXPECT_EQ(recorded, "1.0.4");

    // The agent's stamp rolled back (an old copy of its settings put back, an old agent started).
    ProfileFile::WriteString(dir.File(agent_ + ".ini"), "Update", "Kestrel.exe", "1.0.2");
    TempDir::Write(dir.File("update"), "old updater");
    std::filesystem::remove(dir.File("update1"));
    struct Case {
        Version version;
        Outcome outcome;
        const char* reason;
    };
    // Against the recorded 1.0.4, 1.0.3 and 1.0.2 are refused as lower, while 1.0.4 again counts
    // as the same version, not as an error.
    const Case cases[] = {
        {Version::kEqual, Outcome::kDownloadFailed, "低于已安装的 1.0.4"},  // 1.0.3
        {Version::kLower, Outcome::kDownloadFailed, "低于已安装的 1.0.4"},  // 1.0.2
        {Version::kHigher, Outcome::kNoUpdate, "与已安装的版本相同"},       // 1.0.4 again
    };
    for (const Case& c : cases) {
        // Each run sets ShowUpdateTip to 0, so every case starts again from 1.
        ProfileFile::WriteString(dir.File(agent_ + ".ini"), "General", "ShowUpdateTip", "1");
        Publish(Signature::kGood, Files::kRight, c.version);
        EXPECT_EQ(run(recorded, &problem), c.outcome) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        // No case writes a new updater.
        EXPECT_FALSE(TempDir::Exists(dir.File("update1"))) << problem;
    }
    // Without the record the rolled-back stamp would have let 1.0.3 in.
    ProfileFile::WriteString(dir.File(agent_ + ".ini"), "General", "ShowUpdateTip", "1");
    Publish(Signature::kGood, Files::kRight, Version::kEqual);
    // With no record, only the stamp of 1.0.2 is compared, so 1.0.3 counts as higher and is
    // installed.
    EXPECT_EQ(run("", &problem), Outcome::kUpdated) << problem;
}

}  // namespace
}  // namespace kestrel
