// A card swipe's road through the real agent, from the host's CardSwipe to its CaptureResult:
// Kestrel.exe under Wine (with host-sim.exe, WM_COPYDATA) against the Linux Kestrel (with
// host-sim, the session bus), in one run. Each agent runs from a program folder of its own with the
// same settings, against the same recorder-sim (family 1, 704 x 576) and server-sim on loopback,
// so each swipe is a login, a capture, a JPEG, an upload and the result. host-sim times each round
// trip from the swipe sent to its result received (--repeat), so no program's start is in the
// figure; an iteration is kSwipes swipes one after another.
//
// Target: Kestrel.exe's mean round trip within 2x of the Linux agent's (the line after the table).
//
// Run after both builds (presets default and windows), inside the Wine session (its X server,
// wineserver and Chinese desktop), on a session bus of its own, in the loopback-only namespace:
//   scripts/loopback-only.sh scripts/wine-session.sh dbus-run-session --
//   build/bench/bin/swipe_road_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ChildProcess;
using test::TempDir;

constexpr int kSwipes = 10;

std::string FromEnvironment(const char* name, const char* builtIn) {
    const char* value = std::getenv(name);
    std::string dir = value != nullptr && *value != '\0' ? value : builtIn;
    return dir.back() == '/' ? dir : dir + "/";
}

const std::string kLinuxPrograms =
    FromEnvironment("KESTREL_PROGRAM_DIR", KESTREL_BENCH_PROGRAM_DIR);
const std::string kWindowsPrograms =
    FromEnvironment("KESTREL_WINDOWS_PROGRAM_DIR", KESTREL_BENCH_WINDOWS_PROGRAM_DIR);

// recorder-sim and server-sim, shared by both agents.
struct Peers {
    ChildProcess recorder{kLinuxPrograms + "recorder-sim", {"--port", "0", "--family", "1"}};
    ChildProcess server{kLinuxPrograms + "server-sim", {"--port", "0"}};
    int recorderPort = recorder.WaitForPort("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
    int serverPort = server.WaitForPort("listening on 127\\.0\\.0\\.1:([0-9]+)");

    static Peers& Get() {
        static Peers peers;
        return peers;
    }
};

// One desktop's agent and host program.
struct Desktop {
    const char* name;
    bool wine;

    // The program and the arguments that start it ("Kestrel", "host-sim").
    std::vector<std::string> Command(const std::string& path) const {
        if (!wine) return {path};
        return {KESTREL_BENCH_WINE_RUN, path};
    }
    std::string HostSim() const {
        return wine ? kWindowsPrograms + "host-sim.exe" : kLinuxPrograms + "host-sim";
    }
    // The agent in folder, copied from its build (the Linux one's libraries linked to theirs).
    void Install(test::ProgramFolder& folder) const {
        if (!wine) {
            folder.Install("Kestrel");
            return;
        }
        for (const auto& entry : fs::directory_iterator(kWindowsPrograms)) {
            const std::string name = entry.path().filename().string();
            if (name == "Kestrel.exe" || entry.path().extension() == ".dll") {
                fs::copy_file(entry.path(), folder.File(name));
            }
        }
    }
    std::string Agent(const std::string& folder) const {
        return folder + (wine ? "Kestrel.exe" : "Kestrel");
    }
};

std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& command,
                                    std::vector<std::string> args,
                                    const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), command.begin() + 1, command.end());
    return std::make_unique<ChildProcess>(command.front(), args, env);
}

// Runs host-sim to its end; its standard output, or nothing after a failure.
std::optional<std::string> HostSim(const Desktop& desktop, const std::vector<std::string>& args) {
    auto host = Start(desktop.Command(desktop.HostSim()), args);
    if (host->Wait(300s) != 0) return std::nullopt;
    return host->Stdout();
}

std::optional<double> meanMs[2];  // per desktop, for the comparison after the table

void BM_SwipeRoad(benchmark::State& state, Desktop desktop) {
    if (desktop.wine && std::getenv("KESTREL_WINE_SESSION") == nullptr) {
        state.SkipWithError("Kestrel.exe runs only inside scripts/wine-session.sh");
        return;
    }
    for (const std::string& program :
         {desktop.Agent(desktop.wine ? kWindowsPrograms : kLinuxPrograms), desktop.HostSim()}) {
        if (!fs::exists(program)) {
            state.SkipWithError(("not built: " + program).c_str());
            return;
        }
    }
    Peers& peers = Peers::Get();
    if (peers.recorderPort == 0 || peers.serverPort == 0) {
        state.SkipWithError("recorder-sim or server-sim did not start");
        return;
    }
    test::ProgramFolder folder;
    desktop.Install(folder);
    folder.WriteSettings({{"ServerAddr", "http://127.0.0.1:" + std::to_string(peers.serverPort)},
                          {"DeviceId", "77"},
                          {"DeviceType", "1"},
                          {"DevicePort", std::to_string(peers.recorderPort)},
                          {"ChannelNo", "1"},
                          {"ShowWindow", "1"}});
    auto agent = Start(desktop.Command(desktop.Agent(folder.path())), {},
                       {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1"});
    // Up once its window takes a message.
    bool up = false;
    for (int i = 0; i < 120 && !up; ++i) {
        up = HostSim(desktop, {"heartbeat-reply"}).has_value();
        if (!up) std::this_thread::sleep_for(250ms);
    }
    const std::vector<std::string> swipe = {
        "swipe", "--card",    "6222000011112222",   "--name",
        "张三",  "--cert-no", "110101199003077777", "--wait-result",
        "60"};
    // The first swipe also makes the agent's working folders: not timed.
    if (!up || !HostSim(desktop, swipe)) {
        state.SkipWithError(("the agent did not serve: " + agent->Stderr()).c_str());
        return;
    }

    std::vector<std::string> repeated = swipe;
    repeated.insert(repeated.end(), {"--repeat", std::to_string(kSwipes)});
    const std::regex total("RoundTrips count=([0-9]+) total_ms=([0-9.]+)");
    double sumMs = 0;
    long swipes = 0;
    for (auto _ : state) {
        const std::optional<std::string> out = HostSim(desktop, repeated);
        std::smatch match;
        if (!out || !std::regex_search(*out, match, total) || std::stoi(match[1]) != kSwipes) {
            state.SkipWithError(("a swipe got no result: " + agent->Stderr()).c_str());
            break;
        }
        const double ms = std::stod(match[2]);
        state.SetIterationTime(ms / 1000.0);
        sumMs += ms;
        swipes += kSwipes;
    }
    agent->Terminate();
    if (swipes == 0) return;
    state.counters["swipes"] = double(swipes);
    state.counters["ms_per_swipe"] = sumMs / double(swipes);
    meanMs[desktop.wine ? 1 : 0] = sumMs / double(swipes);
}

BENCHMARK_CAPTURE(BM_SwipeRoad, linux_Kestrel, Desktop{"Kestrel", false})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_SwipeRoad, Kestrel_exe_under_Wine, Desktop{"Kestrel.exe", true})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    // The agents keep their secrets key and autostart entry in a configuration home of the run's.
    kestrel::test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("KESTREL_PROGRAM_DIR", KESTREL_BENCH_PROGRAM_DIR, 0);  // the Linux build's programs
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& [linuxMs, wineMs] = kestrel::meanMs;
    if (linuxMs && wineMs) {
        std::printf(
            "Mean round trip: Kestrel.exe under Wine %.1f ms, Linux Kestrel %.1f ms: "
            "%.2fx (target: within 2x)\n",
            *wineMs, *linuxMs, *wineMs / *linuxMs);
    }
    return 0;
}
