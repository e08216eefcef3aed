/*
 * Runs server-sim inside the test's process: its line sink calls Record, so Lines and Times see
 * each line as soon as the server makes it and Collect has nothing to do.
 */
#include "tests/support/RunningSim.h"

#include <stdexcept>

#include "tools/server-sim/ServerSim.h"

namespace kestrel::test {

struct RunningSim::Run {
    Run(sim::ServerSimOptions options, sim::ServerSim::LineSink sink)
        : server(std::move(options), std::move(sink)) {}
    sim::ServerSim server;
};

RunningSim::RunningSim(sim::ServerSimOptions options)
    : run_(std::make_unique<Run>(std::move(options),
                                 [this](const std::string& line) { Record(line); })) {
    port_ = run_->server.Start();
    // A negative port from Start means the server could not listen, so construction fails with an
    // exception.
    if (port_ < 0) throw std::runtime_error("server-sim cannot listen");
}

RunningSim::~RunningSim() {
    run_->server.Stop();
}

// Lines arrive through the sink as they are made.
void RunningSim::Collect() {}

}  // namespace kestrel::test
