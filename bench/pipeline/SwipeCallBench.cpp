// Cost of a card swipe as the host sees it: one blocking CopyData call over the session bus into
// the agent's window (receiver thread, window thread, intake, queue, log line) against a bare
// CopyData method on the same bus that does nothing, with the same 324-byte payload.
// Run under dbus-run-session. Reports the median and 99th percentile per call in microseconds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/TaskPipeline.h"
#include "platform/linux/DbusWindowService.h"
#include "platform/linux/WindowBus.h"

namespace kestrel {

// The reference: a CopyData that does nothing, served the plain Qt way on the window thread.
class BareWindow : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrel.Window")
  public slots:
    int CopyData(uint, const QByteArray&) { return 0; }
};

namespace {

class NoHost : public HostLink {
  public:
    bool HostPresent() override { return false; }
    bool Send(uint32_t, const void*, size_t) override { return false; }
};

QByteArray SwipeBlock() {
    CardSwipeRecord r;
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.cardNo, "6222000011112222");
    std::strcpy(r.customerName, "Li Si");
    r.certType = 1;
    std::strcpy(r.certNo, "110101199003077777");
    r.swipeTime = 1425637200;
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
}

void MeasureCalls(benchmark::State& state, const char* title) {
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-client"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        windowbus::BusNameFor(title), "/", windowbus::kInterface, windowbus::kCopyDataMethod);
    call << static_cast<uint>(kCardSwipe) << SwipeBlock();
    std::vector<double> micros;
    micros.reserve(200000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QDBusMessage reply = client.call(call, QDBus::Block);
        const auto end = std::chrono::steady_clock::now();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError("call failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_BareCopyData(benchmark::State& state) {
    MeasureCalls(state, "BENCH_BARE");
}
void BM_AgentSwipeWorkerIdle(benchmark::State& state) {
    MeasureCalls(state, "QV_AGENT_SNAP");
}
void BM_AgentSwipeWorkerBusy(benchmark::State& state) {
    MeasureCalls(state, "BENCH_BUSY_AGENT");
}

BENCHMARK(BM_BareCopyData)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_AgentSwipeWorkerIdle)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_AgentSwipeWorkerBusy)->Iterations(20000)->UseRealTime();

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    using namespace kestrel;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    char folder[] = "/tmp/kestrel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    DailyLog log(std::string(folder) + "/");
    NoHost host;
    std::atomic<int> isNormal{1};

    // The agent with its worker consuming every swipe at once (a capture that does nothing).
    TaskPipeline idle(host, isNormal, log);
    idle.SetCaptureSnapshot([](const AgentTask&) {});
    idle.Start();
    DbusWindowService agent(windowbus::kAgentWindowTitle, [&](uint32_t code, const QByteArray& d) {
        return idle.OnCopyData(code, d.constData(), d.size());
    });
    // An agent whose worker is busy with a slow capture while swipes keep arriving.
    TaskPipeline busy(host, isNormal, log);
    busy.SetCaptureSnapshot(
        [](const AgentTask&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    busy.Start();
    DbusWindowService busyAgent(
        "BENCH_BUSY_AGENT",
        [&](uint32_t code, const QByteArray& d) {
            return busy.OnCopyData(code, d.constData(), d.size());
        },
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("busy-agent")));

    QDBusConnection bareBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bare"));
    BareWindow bare;
    std::string error;
    if (!agent.Start(&error) || !busyAgent.Start(&error) ||
        !bareBus.registerObject("/", &bare, QDBusConnection::ExportAllSlots) ||
        !bareBus.registerService(windowbus::BusNameFor("BENCH_BARE"))) {
        std::fprintf(stderr, "cannot serve the windows (run under dbus-run-session): %s\n",
                     error.c_str());
        return 1;
    }

    // The benchmarks play the host on their own thread; this thread is the agent's window thread.
    std::thread host_thread([&] {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    host_thread.join();
    idle.Stop();
    busy.Stop();
    agent.Stop();
    busyAgent.Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

#include "SwipeCallBench.moc"
