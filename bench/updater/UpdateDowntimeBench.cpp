// How long a site is without an agent during an update: the real agent runs from a program
// folder, the real update program fetches a release from a real FTP server on loopback
// (pyftpdlib, as in the tests), ends the agent and starts it again. The figure is the time from
// the old agent's exit to the new one serving the host (its window's name on the session bus,
// where the host finds it). The release is 5, 50 or 200 MB: the agent's own program file plus a
// data file making up the size (for 5 MB, the data file alone: the agent is restarted unchanged).
//
// Target: median <= 1.5 s at every size; the download happens while the old agent still serves,
// so the size must not show in the figure beyond noise.
//
// Run on a session bus of its own, in the loopback-only namespace:
//   scripts/loopback-only.sh dbus-run-session -- build/bench/bin/update_downtime_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ProcessTable.h"
#include "platform/ProfileFile.h"
#include "platform/linux/WindowBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TempDir.h"
#include "updater/AgentProcesses.h"
#include "updater/UpdateSettings.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kEnv = {"QT_QPA_PLATFORM=offscreen", "KESTREL_UNATTENDED=1"};

// The unique bus name that serves the agent's window now; "" when none does.
QString AgentOwner() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus == nullptr) return {};
    const QDBusReply<QString> owner =
        bus->serviceOwner(windowbus::BusNameFor(windowbus::kAgentWindowTitle));
    return owner.isValid() ? owner.value() : QString();
}

QString AwaitOwner(const QString& other, Clock::time_point until) {
    for (;;) {
        const QString owner = AgentOwner();
        if (!owner.isEmpty() && owner != other) return owner;
        if (Clock::now() >= until) return {};
        std::this_thread::sleep_for(1ms);
    }
}

void BM_UpdateDowntime(benchmark::State& state) {
    const size_t releaseBytes = size_t(state.range(0)) << 20;
    test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    std::filesystem::create_directories(config.File("kestrel"));
    test::FtpServer ftp;
    if (!ftp.started()) {
        state.SkipWithError("no FTP server (python3-pyftpdlib)");
        return;
    }
    ProfileFile::WriteString(UpdateSettings::Path(), UpdateSettings::kSection,
                             UpdateSettings::kPortKey, std::to_string(ftp.port()));
    const std::string agentBytes = test::TempDir::Read(test::ProgramDir() + "Kestrel");
    std::string list = "[TextCaption]\nfileName=Kestrel\nfilecount=";
    size_t dataBytes = releaseBytes;
    if (releaseBytes > agentBytes.size()) {
        dataBytes = releaseBytes - agentBytes.size();
        list += "2\nfilename0=release.dat\nfilename1=Kestrel\n";
        ftp.Put("Kestrel", agentBytes);
    } else {
        list += "1\nfilename0=release.dat\n";
    }
    ftp.Put("update.ini", list);
    ftp.Put("release.dat", std::string(dataBytes, 'r'));

    for (auto _ : state) {
        test::ProgramFolder folder;
        folder.Install("Kestrel");
        const std::string updater = folder.Install("update");
        test::TempDir::Write(folder.File("update.ini"), "[TextCaption]\nfileName=Kestrel\n");
        const std::string agentPath = folder.File("Kestrel");
        test::ChildProcess agent(agentPath, {}, kEnv);
        const QString oldOwner = AwaitOwner({}, Clock::now() + 30s);
        if (oldOwner.isEmpty()) {
            state.SkipWithError(("the agent did not come up: " + agent.Stderr()).c_str());
            return;
        }
        ProfileFile::WriteString(folder.File("Kestrel.ini"), "General", "ShowUpdateTip", "1");
        test::ChildProcess update(updater, {"127.0.0.1"}, kEnv);

        // The old agent's exit, seen within a millisecond; then the new one on the bus.
        const auto giveUp = Clock::now() + 300s;
        while (!ProcessTable::HasExited(agent.pid()) && Clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
        const auto ended = Clock::now();
        const QString newOwner = AwaitOwner(oldOwner, Clock::now() + 60s);
        const auto serving = Clock::now();
        if (newOwner.isEmpty()) {
            state.SkipWithError(("no agent after the update: " + update.Stderr()).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(serving - ended).count());
        update.Wait(30s);
        AgentProcesses::End(agentPath, 30s, 5s);
        agent.Wait(1s);
    }
    state.counters["release_MB"] = double(state.range(0));
}

BENCHMARK(BM_UpdateDowntime)
    ->Arg(5)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the session bus connection wants one
    setenv("KESTREL_PROGRAM_DIR", KESTREL_BENCH_PROGRAM_DIR, 0);  // the built programs
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
