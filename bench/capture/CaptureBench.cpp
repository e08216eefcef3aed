// Time from a card swipe to its CaptureResult for family 1 with a 1920 x 1080 picture: login,
// clock, live view, capture over loopback, bitmap read, JPEG, copy, upload of the hexadecimal
// body to a loopback server and the result record to the host. The fixed wait of the course
// (300 ms after the live view starts) is taken off each iteration (manual time); the target is at
// most 50 ms.
//
// The simulator and the stand-in library run in this process: rendering, encoding and shipping
// a 6 MB bitmap per capture is recorder time that lands in the first figure. The second
// benchmark times the agent's own share alone: from a bitmap the library has written to the
// CaptureResult.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "agent/config/SettingsStore.h"
#include "agent/device/DeviceAccess.h"
#include "agent/device/SnapshotCapture.h"
#include "agent/device/vendor/hcnet/HcNet.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/server/TaskReporter.h"
#include "platform/HostLink.h"
#include "platform/Timing.h"
#include "platform/UserPrompts.h"
#include "tools/recorder-sim/RecorderSimulator.h"
#include "tools/server-sim/ServerSim.h"

namespace kestrel {
namespace {

// The host: takes every record at once and counts the capture results.
class CountingHost : public HostLink {
  public:
    bool HostPresent() override { return true; }
    bool Send(uint32_t code, const void* record, size_t size) override {
        if (code == kCaptureResult && size == sizeof(CaptureResultRecord)) {
            const auto* r = static_cast<const CaptureResultRecord*>(record);
            lastResult = r->result;
            ++results;
        }
        return true;
    }
    std::atomic<int> results{0};
    std::atomic<int> lastResult{-1};
};

class SilentPrompts : public UserPrompts {
  public:
    void Inform(const std::string&, const std::string&, Icon) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void BeginShutdown() override {}
};

std::string MakeFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name +
                       "-" + std::to_string(::getpid()) + "/";
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(path);
    return path;
}

// The peers every benchmark here needs: a family-1 recorder simulator with a 1920 x 1080 test
// card, a central server simulator, settings pointing at both, and a private working folder.
// Stops them and removes the folder when it goes.
class Peers {
  public:
    explicit Peers(const char* folder)
        : recorder_(RecorderOptions()), server_({}, [](const std::string&) {}) {
        ready_ = recorder_.Start(&error_);
        const int serverPort = server_.Start();
        work_ = MakeFolder(folder);
        settings_.Update([&](DeviceSettings& s) {
            s.ServerAddr = "http://127.0.0.1:" + std::to_string(serverPort);
            s.DeviceType = 1;
            s.DeviceIp = "127.0.0.1";
            s.DevicePort = recorder_.port();
            s.DeviceUser = options_.user;
            s.DevicePwd = options_.password;
            s.ChannelNo = 1;
        });
    }
    ~Peers() {
        server_.Stop();
        recorder_.Stop();
        std::filesystem::remove_all(work_);
    }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    // False, with the reason in error(), when the recorder could not start.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    SettingsStore& settings() { return settings_; }
    const std::string& work() const { return work_; }

  private:
    recorder::SimulatorOptions RecorderOptions() {
        options_.port = 0;
        options_.family = 1;
        options_.width = 1920;
        options_.height = 1080;
        return options_;
    }

    recorder::SimulatorOptions options_;
    recorder::RecorderSimulator recorder_;
    sim::ServerSim server_;
    std::string error_;
    bool ready_ = false;
    std::string work_;
    SettingsStore settings_;
};

void BM_SwipeToCaptureResult_Family1_1080p(benchmark::State& state) {
    timing::SetScale(1);
    Peers peers("capture-bench-work");
    if (!peers.ready()) {
        state.SkipWithError(peers.error().c_str());
        return;
    }
    const std::string& work = peers.work();
    SettingsStore& settings = peers.settings();
    CountingHost host;
    DailyLog log(work);
    TaskReporter reporter(settings, host, work + "123.jpg", log);
    DeviceAccess device(settings);
    device.InitLibraries(0);
    SilentPrompts prompts;
    SnapshotCapture capture(
        settings, device, prompts,
        [&](const AgentTask& task, int success, bool pictureTaken) {
            reporter.ReportTaskResult(task, success, pictureTaken);
        },
        work, work, log);

    AgentTask task;
    CopyField(task.cardNo, std::string("6222000011112222"));
    CopyField(task.customerName, std::string("Zhang San"));
    task.certType = 1;
    CopyField(task.certNo, std::string("110101199003077777"));
    task.startTime = 1425637200;
    CopyField(task.filePath, work + "capture.bmp");

    const auto fixedWaits = std::chrono::milliseconds(timing::kLiveViewSettleMs);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        capture.CaptureSnapshot(task);
        const auto elapsed = std::chrono::steady_clock::now() - start - fixedWaits;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    if (host.lastResult.load() != 1) state.SkipWithError("the capture did not succeed");
    state.counters["results"] = host.results.load();
    device.CleanupLibraries();
}
BENCHMARK(BM_SwipeToCaptureResult_Family1_1080p)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The agent's share: read the 1920 x 1080 bitmap, write the working JPEG, copy it to the
// destination, upload it and report, as the capture finishes after a successful capture call.
void BM_FinishFromBitmapAndReport_1080p(benchmark::State& state) {
    Peers peers("capture-bench-finish");
    if (!peers.ready()) {
        state.SkipWithError(peers.error().c_str());
        return;
    }
    const std::string& work = peers.work();
    SettingsStore& settings = peers.settings();
    CountingHost host;
    DailyLog log(work);
    TaskReporter reporter(settings, host, work + "123.jpg", log);
    CaptureFiles files(work, work);
    AgentTask task;
    CopyField(task.certNo, std::string("110101199003077777"));
    CopyField(task.filePath, work + "capture.bmp");

    // One real picture from the recorder, kept aside and put back before each iteration.
    {
        DeviceAccess device(settings);
        device.InitLibraries(0);
        auto use = device.AcquireSession();
        auto live =
            use ? HcNet::RealPlay(use->handle, 1, SnapshotCapture::kPlayWindow) : std::nullopt;
        if (!live || !HcNet::CapturePicture(*live, work + "picture.bmp")) {
            state.SkipWithError("no picture from the recorder");
            return;
        }
        device.ReleaseSession(LogoutKind::kAfterCapture);
        device.CleanupLibraries();
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(work + "picture.bmp", files.WorkingBitmap(),
                                   std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        std::optional<CapturedBitmap> bitmap =
            CaptureFiles::ReadBitmapWithin(files.WorkingBitmap(), std::chrono::seconds(1));
        auto hold = files.WorkingJpegLock();
        const bool ok = bitmap && files.WriteWorkingJpeg(*bitmap) == 0 &&
                        files.CopyWorkingJpegTo(task.filePath);
        bitmap.reset();
        CaptureFiles::DeleteBitmap(files.WorkingBitmap());
        reporter.ReportTaskResult(task, ok ? 1 : 0);
    }
    if (host.lastResult.load() != 1) state.SkipWithError("the finishing did not succeed");
}
BENCHMARK(BM_FinishFromBitmapAndReport_1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

// The recorder's share: one capture call of the stand-in library on an open live view (the
// simulator renders and encodes the 1920 x 1080 test card, the library receives and writes it).
void BM_RecorderCaptureCall_1080p(benchmark::State& state) {
    Peers peers("capture-bench-call");
    if (!peers.ready()) {
        state.SkipWithError(peers.error().c_str());
        return;
    }
    const std::string& work = peers.work();
    SettingsStore& settings = peers.settings();
    DeviceAccess device(settings);
    device.InitLibraries(0);
    auto use = device.AcquireSession();
    auto live = use ? HcNet::RealPlay(use->handle, 1, SnapshotCapture::kPlayWindow) : std::nullopt;
    if (!live) {
        state.SkipWithError("no live view");
        return;
    }
    for (auto _ : state) {
        if (!HcNet::CapturePicture(*live, work + "123.bmp")) state.SkipWithError("capture failed");
    }
    device.ReleaseSession(LogoutKind::kAfterCapture);
    device.CleanupLibraries();
}
BENCHMARK(BM_RecorderCaptureCall_1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
