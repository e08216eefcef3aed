// The recorder of the Linux tests: recorder-sim in-process, logging into a string.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>

#include "tests/sdk/SimulatorHarness.h"
#include "tests/support/TempDir.h"
#include "tools/recorder-sim/RecorderSimulator.h"

namespace kestrel::test {

// The log is declared before the stream and the stream before the simulator, so members are
// destroyed in reverse order: the simulator goes first, while the stream it writes to still
// exists.
struct SimulatorHarness::Run {
    SimulatorLog log;
    std::ostream stream{&log};
    std::unique_ptr<recorder::RecorderSimulator> sim;
};

SimulatorHarness::SimulatorHarness(recorder::SimulatorOptions options)
    : run_(std::make_unique<Run>()) {
    // Whatever the caller asked for, the simulator is started on port 0 and the loopback address,
    // and tests read the port back through port().
    options.port = 0;
    options.bind = "127.0.0.1";
    run_->sim = std::make_unique<recorder::RecorderSimulator>(std::move(options), &run_->stream);
    std::string error;
    // A failed Start becomes an exception carrying the simulator's error text, so a harness object
    // only exists for a started simulator.
    if (!run_->sim->Start(&error)) throw std::runtime_error(error);
}

SimulatorHarness::~SimulatorHarness() {
    run_->sim->Stop();
}

int SimulatorHarness::port() const {
    return run_->sim->port();
}

std::string SimulatorHarness::Log() const {
    return run_->log.Text();
}

void SimulatorHarness::DropAllConnections() {
    run_->sim->DropAllConnections();
}

// An empty reason means none: on this side every option set is taken.
std::string SimulatorHarness::Unplayable(const recorder::SimulatorOptions&) {
    return "";
}

std::vector<std::string> NonRegularDestinations(const TempDir& dir, const std::string& victim) {
    const std::string fifo = dir.File("fifo.bin");
    const std::string link = dir.File("link.bin");
    // Both paths are made inside dir, and if either call fails the list is empty.
    if (mkfifo(fifo.c_str(), 0600) != 0 || symlink(victim.c_str(), link.c_str()) != 0) return {};
    return {fifo, link};
}

}  // namespace kestrel::test
