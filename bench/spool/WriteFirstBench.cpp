// The price of storing an upload before its first attempt: swipes reported one after the other
// (as the worker does) against server-sim in this process, alternately with the spool attached
// (the body is written to the spool, tried, and its file removed after the 200; the retry
// thread flushes it meanwhile) and without one (the body is only posted, which is what a
// healthy server cost before uploads were stored first). The figure is the time from the start
// of ReportTaskResult to its end, which holds the upload; the host's result follows it.
//
//   write_first_bench [--swipes N] [--picture-kb KB] [--folder DIR]
//
// Defaults: 400 swipes of each kind, a 150 KB picture, a folder "write-first-bench/" in the
// current folder (a real disk, as the program folder is; /tmp may be in memory). Exit status 0
// when the median with the spool is at most 1 ms above the one without; 1 otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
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

class ResultHost : public HostLink {
  public:
    bool HostPresent() override { return true; }
    bool Send(uint32_t, const void*, size_t) override { return true; }
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    return values[at];
}

int Main(int argc, char** argv) {
    int swipes = 400;
    int pictureKb = 150;
    std::string folder = "write-first-bench/";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--swipes") == 0) swipes = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--picture-kb") == 0) pictureKb = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--folder") == 0) folder = std::string(argv[i + 1]) + "/";
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string jpegPath = folder + "123.jpg";
    {
        std::mt19937 random(42);
        std::string picture(static_cast<size_t>(pictureKb) * 1024, '\0');
        for (char& c : picture) c = static_cast<char>(random());
        FILE* file = std::fopen(jpegPath.c_str(), "wb");
        if (file == nullptr) return 2;
        std::fwrite(picture.data(), 1, picture.size(), file);
        std::fclose(file);
    }

    sim::ServerSimOptions options;
    sim::ServerSim server(options, [](const std::string&) {});
    const int port = server.Start();
    if (port <= 0) return 2;
    SettingsStore settings;
    settings.Update([&](DeviceSettings& s) {
        s.ServerAddr = "http://127.0.0.1:" + std::to_string(port);
        s.DeviceId = "BENCH";
        s.ChannelNo = 1;
    });
    DailyLog log(folder + "log/");
    ResultHost host;
    UploadSpool spool(folder + "spool/", {100000, uint64_t{8} << 30}, log);
    if (!spool.Open()) return 2;
    UploadRetrier retrier(spool, settings, log);
    retrier.Start();
    TaskReporter spooled(settings, host, jpegPath, log);
    spooled.SetSpool(&spool, [&retrier] { retrier.Kick(); });
    TaskReporter direct(settings, host, jpegPath, log);

    std::vector<double> withSpool, without;
    for (int n = 0; n < 2 * swipes; ++n) {
        AgentTask task;
        CopyField(task.cardNo, "6222" + std::to_string(n));
        CopyField(task.certNo, "B" + std::to_string(n));
        task.startTime = 1704164645 + n;
        const bool useSpool = n % 2 == 1;
        const auto start = Clock::now();
        (useSpool ? spooled : direct).ReportTaskResult(task, 1);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (useSpool ? withSpool : without).push_back(ms);
    }
    retrier.Stop();
    server.Stop();
    const bool emptied = spool.Empty();

    const double p50With = Percentile(withSpool, 0.5), p50Without = Percentile(without, 0.5);
    std::printf("swipes %d of each kind, picture %d KB, folder %s\n", swipes, pictureKb,
                folder.c_str());
    std::printf("without spool: median %.3f ms, p90 %.3f ms, p99 %.3f ms\n", p50Without,
                Percentile(without, 0.9), Percentile(without, 0.99));
    std::printf("stored first:  median %.3f ms, p90 %.3f ms, p99 %.3f ms\n", p50With,
                Percentile(withSpool, 0.9), Percentile(withSpool, 0.99));
    std::printf("median difference %.3f ms (bound 1 ms); spool emptied: %s\n", p50With - p50Without,
                emptied ? "yes" : "no");
    std::filesystem::remove_all(folder);
    return emptied && p50With - p50Without <= 1.0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    return kestrel::Main(argc, argv);
}
