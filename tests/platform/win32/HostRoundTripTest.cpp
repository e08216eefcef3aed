// The host link between two programs: kestrel-test-host (the host program, window
// "THIRD_AGENT_HEART") sends WM_COPYDATA to this process's window "QV_AGENT_SNAP", served by the
// real intake, queue and worker of the task pipeline; the result, made by the agent's result
// reporting, comes back as WM_COPYDATA.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/HostRequestIntake.h"
#include "agent/pipeline/TaskPipeline.h"
#include "agent/pipeline/TaskQueue.h"
#include "agent/server/TaskReporter.h"
#include "platform/CodePage.h"
#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/CopyDataReceiver.h"
#include "platform/win32/Win32Window.h"
#include "tests/platform/win32/WindowTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

template <typename R>
std::string Bytes(const R& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string FieldText(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs kestrel-test-host with args to its end while this thread, the agent's window thread,
// keeps serving the agent's window; returns its exit code (-1 when it could not run).
int RunHost(const std::string& args, DWORD timeoutMs = 60000) {
    std::wstring line = L"\"" + test::ProgramFolder() + L"kestrel-test-host.exe\" ";
    line += std::wstring(args.begin(), args.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start kestrel-test-host: error " << GetLastError();
        return -1;
    }
    CloseHandle(process.hThread);
    const bool ended = Win32Window::PumpUntil(
        [&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, timeoutMs);
    DWORD exitCode = static_cast<DWORD>(-1);
    if (!ended) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 10000);
        ADD_FAILURE() << "kestrel-test-host did not end: " << args;
    } else {
        GetExitCodeProcess(process.hProcess, &exitCode);
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}

CardSwipeRecord Swipe(const std::string& card, const std::string& name) {
    CardSwipeRecord r;
    std::memset(&r, 0, sizeof r);
    SetText(r.cardNo, card);
    SetText(r.customerName, name);
    r.certType = 1;
    SetText(r.certNo, "110101199003077777");
    r.swipeTime = 1425637200;
    SetText(r.filePath, "C:\\captures\\6222.bmp");
    return r;
}

class HostRoundTripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CodePage::SetAnsiCodeSet("GBK");
        log_ = std::make_unique<DailyLog>(dir_.path());
    }
    void TearDown() override {
        receiver_.reset();
        window_.reset();
        if (pipeline_) pipeline_->Stop();
        CodePage::SetAnsiCodeSet("UTF-8");
    }
    // The agent's window, handing each message to handler.
    void OpenAgentWindow(CopyDataReceiver::Handler handler) {
        std::string error;
        window_ = Win32Window::Create(L"QV_AGENT_SNAP", &error);
        ASSERT_NE(window_, nullptr) << error;
        receiver_ = std::make_unique<CopyDataReceiver>(*window_, std::move(handler));
    }

    test::TempDir dir_;
    std::unique_ptr<DailyLog> log_;
    CopyDataHostLink hostLink_;  // the agent's link: THIRD_AGENT_HEART
    std::atomic<int> isNormal_{1};
    std::unique_ptr<TaskPipeline> pipeline_;
    std::unique_ptr<Win32Window> window_;
    std::unique_ptr<CopyDataReceiver> receiver_;
};

TEST_F(HostRoundTripTest, ACardSwipeReachesTheCoreAndItsCaptureResultComesBackByteForByte) {
    pipeline_ = std::make_unique<TaskPipeline>(hostLink_, isNormal_, *log_);
    // The capture itself is the device's business: here every snapshot is taken, its picture
    // not uploaded, and the result goes to the host through the agent's real reporting.
    SettingsStore settings;
    TaskReporter reporter(settings, hostLink_, dir_.File("123.jpg"), *log_);
    std::atomic<int> captures{0};
    pipeline_->SetCaptureSnapshot([&](const AgentTask& task) {
        ++captures;
        reporter.ReportTaskResult(task, 1, /*pictureTaken=*/false);
    });
    ASSERT_TRUE(pipeline_->Start());
    OpenAgentWindow([this](uint32_t code, const void* data, size_t size) {
        return pipeline_->OnCopyData(code, data, size);
    });

    const std::string gbkName = "\xD5\xC5\xC8\xFD";  // 张三 in GBK
    const CardSwipeRecord swipe = Swipe("6222000011112222", gbkName);
    const std::string out = dir_.File("result.bin");
    ASSERT_EQ(RunHost(std::to_string(kCardSwipe) + " " + Hex(Bytes(swipe)) + " " +
                      std::to_string(kCaptureResult) + " 30000 \"" + out + "\""),
              0);
    EXPECT_EQ(captures, 1);

    CaptureResultRecord expected;
    std::memset(&expected, 0, sizeof expected);
    expected.result = 1;
    std::memcpy(expected.cardNo, swipe.cardNo, sizeof expected.cardNo);
    std::memcpy(expected.customerName, swipe.customerName, sizeof expected.customerName);
    expected.certType = 1;
    std::memcpy(expected.certNo, swipe.certNo, sizeof expected.certNo);
    expected.swipeTime = swipe.swipeTime;
    expected.one1 = expected.one2 = 1;
    std::memcpy(expected.filePath, swipe.filePath, sizeof expected.filePath);
    const std::string got = ReadFile(out);
    ASSERT_EQ(got.size(), sizeof(CaptureResultRecord));
    EXPECT_EQ(Hex(got), Hex(Bytes(expected)));
}

// Blocks from another program as a careless host makes them: each is answered, and the intake
// reads no more than the block (short: zero-padded, long: the rest ignored, unknown: no trace).
TEST_F(HostRoundTripTest, MalformedAndOversizedBlocksFromTheHostAreHandledAsOnLinux) {
    TaskQueue queue;
    HostRequestIntake intake(queue, *log_);
    OpenAgentWindow([&](uint32_t code, const void* data, size_t size) {
        return intake.OnCopyData(code, data, size);
    });
    const std::string full = Bytes(Swipe("full", "Li"));
    const std::string swipeCode = std::to_string(kCardSwipe);
    EXPECT_EQ(RunHost(swipeCode + " \"\""), 0);                        // empty
    EXPECT_EQ(RunHost(swipeCode + " " + Hex(full.substr(0, 30))), 0);  // short
    // Long: 10,000 bytes past the record. The block travels as hexadecimal on the host program's
    // command line, which Windows bounds at 32,767 characters.
    EXPECT_EQ(RunHost(swipeCode + " " + Hex(full + std::string(10000, 'x'))), 0);
    EXPECT_EQ(RunHost("2054 " + Hex(full)), 0);  // unknown
    EXPECT_EQ(RunHost(std::to_string(kVideoRequest) + " " + Hex(std::string(3, '\1'))), 0);

    ASSERT_EQ(queue.Count(), 4u);
    auto empty = queue.WaitAndTake();
    EXPECT_EQ(FieldText(empty->cardNo, sizeof empty->cardNo), "");
    auto shortOne = queue.WaitAndTake();
    EXPECT_EQ(FieldText(shortOne->cardNo, sizeof shortOne->cardNo), "full");
    EXPECT_EQ(FieldText(shortOne->certNo, sizeof shortOne->certNo), "");
    auto longOne = queue.WaitAndTake();
    EXPECT_EQ(FieldText(longOne->certNo, sizeof longOne->certNo), "110101199003077777");
    EXPECT_EQ(FieldText(longOne->filePath, sizeof longOne->filePath), "C:\\captures\\6222.bmp");
    EXPECT_EQ(queue.WaitAndTake()->certType, 0x010101);

    std::ifstream logFile(log_->CurrentPath(), std::ios::binary);
    std::string line;
    int shortLines = 0;
    while (std::getline(logFile, line)) {
        if (line.find(Ansi("消息长度不足")) != std::string::npos) ++shortLines;
    }
    EXPECT_EQ(shortLines, 3);  // the empty, the short swipe and the short video request
}

TEST_F(HostRoundTripTest, AHostWithoutTheAgentsWindowIsToldSo) {
    EXPECT_EQ(RunHost(std::to_string(kCardSwipe) + " 00"), 2);
}

}  // namespace
}  // namespace kestrel
