// Soak of the capture upload with the central server going down: N swipes are reported one after
// the other (as the worker does) while server-sim is stopped and started again on its port for a
// share of the time; a second thread plays the heartbeat and asks for a retry round at each pass.
// The same run without outages gives the reference latency.
//
// Figures: uploads that never arrived (must be 0), duplicates, uploads out of swipe order, and the
// latency from the start of ReportTaskResult to the host's CaptureResult (median, 90th and 99th
// percentile), which holds the upload or the spooling. The capture itself is not part of it: the
// server's state does not change it.
//
//   spool_soak [--swipes N] [--down-share P] [--cycle-ms MS] [--pace-ms MS] [--picture-kb KB]
//
// Defaults: 2000 swipes, the server down 10% of every 4000 ms cycle, one swipe every 20 ms,
// a 150 KB picture. Exit status 0 when nothing was lost and the median with outages is within
// 10% of the one without; 1 otherwise.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/server/TaskReporter.h"
#include "agent/server/UploadRetrier.h"
#include "agent/server/UploadSpool.h"
#include "platform/HostLink.h"
#include "tools/server-sim/ServerSim.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int swipes = 2000;
    double downShare = 0.10;
    int cycleMs = 4000;
    int paceMs = 20;
    int pictureKb = 150;
};

class ResultHost : public HostLink {
  public:
    bool HostPresent() override { return true; }
    bool Send(uint32_t, const void*, size_t) override { return true; }
};

// server-sim in this process, stopped and started again on one port; collects the CertifiNum
// of every upload it stored, in arrival order, across its lives.
class FlakyServer {
  public:
    FlakyServer() { port_ = StartOn(0); }
    ~FlakyServer() { Down(); }
    int port() const { return port_; }
    void Down() {
        std::lock_guard<std::mutex> lock(serverLock_);
        if (server_) server_->Stop();
        server_.reset();
    }
    void Up() {
        std::lock_guard<std::mutex> lock(serverLock_);
        if (!server_) StartOnLocked(port_);
    }
    std::vector<std::string> Arrivals() {
        std::lock_guard<std::mutex> lock(arrivalsLock_);
        return arrivals_;
    }
    void ClearArrivals() {
        std::lock_guard<std::mutex> lock(arrivalsLock_);
        arrivals_.clear();
    }

  private:
    int StartOn(int port) {
        std::lock_guard<std::mutex> lock(serverLock_);
        return StartOnLocked(port);
    }
    int StartOnLocked(int port) {
        sim::ServerSimOptions options;
        options.port = port;
        server_ = std::make_unique<sim::ServerSim>(options, [this](const std::string& line) {
            static const std::regex upload("CmdType=SaveCaptureData .*CertifiNum=(\\S+)");
            std::smatch match;
            if (!std::regex_search(line, match, upload)) return;
            std::lock_guard<std::mutex> lock(arrivalsLock_);
            arrivals_.push_back(match[1]);
        });
        // The port may still be held by the connections of the last life for a moment.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int bound = server_->Start();
            if (bound > 0) return bound;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::fprintf(stderr, "spool_soak: server-sim cannot bind port %d\n", port);
        std::exit(2);
    }

    int port_ = 0;
    std::mutex serverLock_;
    std::unique_ptr<sim::ServerSim> server_;  // guarded by serverLock_
    std::mutex arrivalsLock_;
    std::vector<std::string> arrivals_;  // guarded by arrivalsLock_
};

struct RunFigures {
    size_t lost = 0;
    size_t duplicates = 0;
    size_t outOfOrder = 0;
    size_t spooledPeak = 0;
    double p50 = 0, p90 = 0, p99 = 0;  // ms
    double seconds = 0;
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    return values[at];
}

RunFigures Run(const Options& options, bool outages, const std::string& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string jpegPath = folder + "123.jpg";
    {
        std::mt19937 random(42);
        std::string picture(static_cast<size_t>(options.pictureKb) * 1024, '\0');
        for (char& c : picture) c = static_cast<char>(random());
        picture[0] = '\xFF';
        picture[1] = '\xD8';
        FILE* file = std::fopen(jpegPath.c_str(), "wb");
        if (file == nullptr) std::exit(2);
        std::fwrite(picture.data(), 1, picture.size(), file);
        std::fclose(file);
    }

    FlakyServer server;
    SettingsStore settings;
    settings.Update([&](DeviceSettings& s) {
        s.ServerAddr = "http://127.0.0.1:" + std::to_string(server.port());
        s.DeviceId = "SOAK";
        s.ChannelNo = 1;
    });
    DailyLog log(folder + "log/");
    ResultHost host;
    UploadSpool spool(folder + "spool/", {100000, uint64_t{8} << 30}, log);
    spool.Open();
    UploadRetrier retrier(spool, settings, log);
    retrier.Start();
    TaskReporter reporter(settings, host, jpegPath, log);
    reporter.SetSpool(&spool, [&retrier] { retrier.Kick(); });

    std::atomic<bool> done{false};
    std::mutex stopLock;
    std::condition_variable stopWake;
    auto waitFor = [&](std::chrono::milliseconds span) {
        std::unique_lock<std::mutex> lock(stopLock);
        return stopWake.wait_for(lock, span, [&] { return done.load(); });
    };
    // The heartbeat: a retry round asked for every 2 s (a pass every 2 minutes, sped up).
    std::thread heartbeat([&] {
        while (!waitFor(std::chrono::milliseconds(2000))) retrier.Kick();
    });
    // The outages: down for downShare of each cycle, at its end.
    std::thread outage([&] {
        if (!outages) return;
        const auto up = std::chrono::milliseconds(
            static_cast<int>(options.cycleMs * (1.0 - options.downShare)));
        const auto down = std::chrono::milliseconds(options.cycleMs) - up;
        for (;;) {
            if (waitFor(up)) return;
            server.Down();
            const bool stop = waitFor(down);
            server.Up();
            if (stop) return;
        }
    });

    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(options.swipes));
    size_t spooledPeak = 0;
    const auto start = Clock::now();
    auto next = start;
    for (int n = 1; n <= options.swipes; ++n) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(options.paceMs);
        AgentTask task;
        CopyField(task.cardNo, "C" + std::to_string(n));
        CopyField(task.customerName, std::string("Soak"));
        task.certType = 1;
        CopyField(task.certNo, "N" + std::to_string(n));
        task.startTime = 1704164645u + static_cast<uint32_t>(n);
        CopyField(task.filePath, std::string("/tmp/capture.bmp"));
        const auto before = Clock::now();
        reporter.ReportTaskResult(task, 1);
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        spooledPeak = std::max(spooledPeak, spool.GetStats().files);
    }
    const auto end = Clock::now();

    {
        std::lock_guard<std::mutex> lock(stopLock);
        done = true;
        stopWake.notify_all();
    }
    outage.join();
    heartbeat.join();
    server.Up();
    // What is still spooled goes out now; wait for the spool to empty.
    const auto drainEnd = Clock::now() + std::chrono::seconds(120);
    while (!spool.Empty() && Clock::now() < drainEnd) {
        retrier.Kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    retrier.Stop();

    RunFigures figures;
    const std::vector<std::string> arrivals = server.Arrivals();
    std::map<int, int> seen;
    int previous = 0;
    for (const std::string& number : arrivals) {
        const int n = std::atoi(number.c_str() + 1);
        if (++seen[n] > 1) ++figures.duplicates;
        if (n < previous) ++figures.outOfOrder;
        previous = std::max(previous, n);
    }
    for (int n = 1; n <= options.swipes; ++n) {
        if (seen.find(n) == seen.end()) ++figures.lost;
    }
    figures.spooledPeak = spooledPeak;
    figures.p50 = Percentile(latencies, 0.50);
    figures.p90 = Percentile(latencies, 0.90);
    figures.p99 = Percentile(latencies, 0.99);
    figures.seconds = std::chrono::duration<double>(end - start).count();
    std::filesystem::remove_all(folder);
    return figures;
}

void Print(const char* name, const RunFigures& f, int swipes) {
    std::printf(
        "%-16s swipes %d  lost %zu  duplicates %zu  out of order %zu  spooled at most %zu  "
        "latency ms p50 %.2f p90 %.2f p99 %.2f  (%.1f s)\n",
        name, swipes, f.lost, f.duplicates, f.outOfOrder, f.spooledPeak, f.p50, f.p90, f.p99,
        f.seconds);
}

int ParseInt(const char* text) {
    return std::atoi(text);
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    using namespace kestrel;
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--swipes") {
            options.swipes = ParseInt(argv[i + 1]);
        } else if (name == "--down-share") {
            options.downShare = std::atof(argv[i + 1]);
        } else if (name == "--cycle-ms") {
            options.cycleMs = ParseInt(argv[i + 1]);
        } else if (name == "--pace-ms") {
            options.paceMs = ParseInt(argv[i + 1]);
        } else if (name == "--picture-kb") {
            options.pictureKb = ParseInt(argv[i + 1]);
        } else {
            std::fprintf(stderr, "spool_soak: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (options.swipes < 1 || options.paceMs < 0 || options.cycleMs < 10 || options.downShare < 0 ||
        options.downShare >= 1 || options.pictureKb < 1) {
        std::fprintf(stderr, "spool_soak: a value is out of range\n");
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                             "/spool-soak-" + std::to_string(getpid()) + "/";

    const RunFigures steady = Run(options, false, base + "steady/");
    Print("server always up", steady, options.swipes);
    const RunFigures flaky = Run(options, true, base + "flaky/");
    char name[32];
    std::snprintf(name, sizeof name, "server down %.0f%%", options.downShare * 100);
    Print(name, flaky, options.swipes);
    std::filesystem::remove_all(base);

    const double ratio = steady.p50 > 0 ? flaky.p50 / steady.p50 : 1;
    std::printf("median with outages / without: %.3f\n", ratio);
    const bool ok = steady.lost == 0 && flaky.lost == 0 && ratio <= 1.10;
    return ok ? 0 : 1;
}
