// The central server of the Windows tests: the Linux server-sim program, started through Wine
// (tests/support/win32/UnixProgram.h). Its request lines are taken from its log as they appear
// (a watcher, and every look at the lines), so a line's time is when it was seen, within a few
// milliseconds. The program is named by KESTREL_LINUX_SERVER_SIM (CMake: KESTREL_LINUX_BUILD_DIR);
// the environment variable of that name overrides it.
#include "tests/support/RunningSim.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/win32/UnixProgram.h"

namespace kestrel::test {
namespace {

constexpr int kStartTimeoutMs = 10000;
const std::string kListening = "server-sim listening on 127.0.0.1:";

}  // namespace

struct RunningSim::Run {
    explicit Run(const sim::ServerSimOptions& options)
        : program(UnixProgram::Named("KESTREL_LINUX_SERVER_SIM", KESTREL_LINUX_SERVER_SIM),
                  sim::ServerSimArguments(options), kListening, kStartTimeoutMs) {}

    UnixProgram program;
    std::mutex collectLock;
    size_t collected = 0;  // GUARDED_BY(collectLock): bytes of the log taken in
    std::atomic<bool> stop{false};
    std::thread watcher;
};

RunningSim::RunningSim(sim::ServerSimOptions options) {
    options.bind = "127.0.0.1";
    if (!options.captureDir.empty()) {
        options.captureDir = UnixProgram::UnixPath(options.captureDir);
    }
    run_ = std::make_unique<Run>(options);
    const std::string log = run_->program.Log();
    port_ = std::atoi(log.c_str() + log.find(kListening) + kListening.size());
    run_->watcher = std::thread([this] {
        while (!run_->stop) {
            Collect();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

RunningSim::~RunningSim() {
    run_->stop = true;
    run_->watcher.join();
    run_->program.Stop();
}

void RunningSim::Collect() {
    std::lock_guard<std::mutex> lock(run_->collectLock);
    const std::string log = run_->program.Log();
    size_t end;
    while ((end = log.find('\n', run_->collected)) != std::string::npos) {
        const std::string line = log.substr(run_->collected, end - run_->collected);
        run_->collected = end + 1;
        if (line.rfind(kListening, 0) != 0) Record(line);
    }
}

}  // namespace kestrel::test
