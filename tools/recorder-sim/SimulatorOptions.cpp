#include "tools/recorder-sim/SimulatorOptions.h"

#include <type_traits>

namespace kestrel::recorder {

std::string SimulatorUsage() {
    return R"(Usage: recorder-sim [options]
Plays one recorder for the Kestrel stand-in vendor libraries on a TCP port.

Recorder:
  --port N               TCP port (default 8000; 0 picks a free port and prints it)
  --bind ADDRESS         address to listen on (default 127.0.0.1)
  --family N             vendor family 1 to 4, as the agent's DeviceType (default 1)
  --user NAME            user name (default admin)
  --password TEXT        password (default 80613)
  --serial TEXT          serial number (default KSIM0000000001)
  --channels N           number of channels (default 4)
  --width N, --height N  size of captured bitmaps (default 704 x 576, at most 1920 x 1080)

Faults:
  --refuse-live          refuse every live view
  --fail-captures N      fail the first N captures
  --fail-all-captures    fail every capture
  --refuse-time          refuse every clock setting
  --logon-delay MS       answer every login MS milliseconds late (beyond 3000 the libraries
                         give up waiting)
  --logon-status N       refuse every login with status N (16 to 65279; family 3 passes it on
                         as the logon notification's status)
  --instant-stream       family 3: receive connections are ready at once
  --rate BYTES           clip transfer rate in bytes per second (default 4194304; 0 = unlimited)
  --stall-after BYTES    stop sending a clip after BYTES bytes, keeping the connection open
  --drop-after BYTES     drop every connection BYTES bytes into a clip transfer
  --max-span SECONDS     longest span with a recording (default 3600)

Options take their value as --name value or --name=value; --version prints the version.
Signals: SIGUSR1 drops every connection (the recorder goes away and comes back);
SIGINT and SIGTERM end the program. One line is printed per request served.
)";
}

CommandLine SimulatorCommandLine(SimulatorOptions* o) {
    CommandLine line("recorder-sim", kSimulatorVersion, SimulatorUsage());
    auto number = [&line](const char* name, auto* field, int64_t min, int64_t max) {
        line.Integer(name, min, max, [field](long long n) {
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
        });
    };
    auto text = [&line](const char* name, std::string* field) {
        line.Option(name, [field](const std::string& v) {
            if (v.size() > 63) return false;  // the wire carries at most 64 bytes
            *field = v;
            return true;
        });
    };
    number("--port", &o->port, 0, 65535);
    text("--bind", &o->bind);
    number("--family", &o->family, 1, 4);
    text("--user", &o->user);
    text("--password", &o->password);
    text("--serial", &o->serial);
    number("--channels", &o->channels, 1, 64);
    number("--width", &o->width, 16, 1920);
    number("--height", &o->height, 16, 1080);
    number("--fail-captures", &o->failCaptures, 0, 1000000);
    number("--logon-delay", &o->logonDelayMs, 0, 600000);
    number("--logon-status", &o->logonStatus, 16, 0xFEFF);
    number("--rate", &o->rateBytesPerSecond, 0, int64_t{1} << 40);
    number("--stall-after", &o->stallAfterBytes, 0, int64_t{1} << 40);
    number("--drop-after", &o->dropAfterBytes, 0, int64_t{1} << 40);
    number("--max-span", &o->maxSpanSeconds, 1, 86400);
    line.Flag("--refuse-live", [o] { o->refuseLive = true; });
    line.Flag("--fail-all-captures", [o] { o->failAllCaptures = true; });
    line.Flag("--refuse-time", [o] { o->refuseTime = true; });
    line.Flag("--instant-stream", [o] { o->instantStream = true; });
    return line;
}

bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions* o,
                           std::string* error, bool* help) {
    bool version = false;
    const bool parsed = SimulatorCommandLine(o).ParseOnly(args, error, help, &version);
    *help = *help || version;
    return parsed;
}

}  // namespace kestrel::recorder
