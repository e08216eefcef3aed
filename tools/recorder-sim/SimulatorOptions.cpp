/*
 * Defines recorder-sim's command line. One parser binds each option to a SimulatorOptions field
 * with range checks, and SimulatorArguments turns options back into arguments that the parser
 * accepts. ParseSimulatorOptions runs the parser and reports --version through the same help flag
 * as --help. Numeric and text options are always written back, while the optional ones and the
 * flags appear only when set.
 */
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

std::vector<std::string> SimulatorArguments(const SimulatorOptions& o) {
    std::vector<std::string> args;
    // decay_t strips the const reference, so is_arithmetic sees int or int64_t. Numbers go through
    // to_string, and strings are pushed as they are.
    auto add = [&args](const char* name, const auto& value) {
        args.push_back(name);
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>) {
            args.push_back(std::to_string(value));
        } else {
            args.push_back(value);
        }
    };
    add("--port", o.port);
    add("--bind", o.bind);
    add("--family", o.family);
    add("--user", o.user);
    add("--password", o.password);
    add("--serial", o.serial);
    add("--channels", o.channels);
    add("--width", o.width);
    add("--height", o.height);
    add("--fail-captures", o.failCaptures);
    add("--logon-delay", o.logonDelayMs);
    // The unset values, 0 for logon status and -1 for stall and drop, lie outside the ranges
    // SimulatorCommandLine accepts. They are left off, so a parse of the list keeps the defaults.
    if (o.logonStatus != 0) add("--logon-status", o.logonStatus);
    add("--rate", o.rateBytesPerSecond);
    if (o.stallAfterBytes >= 0) add("--stall-after", o.stallAfterBytes);
    if (o.dropAfterBytes >= 0) add("--drop-after", o.dropAfterBytes);
    add("--max-span", o.maxSpanSeconds);
    if (o.refuseLive) args.push_back("--refuse-live");
    if (o.failAllCaptures) args.push_back("--fail-all-captures");
    if (o.refuseTime) args.push_back("--refuse-time");
    if (o.instantStream) args.push_back("--instant-stream");
    return args;
}

CommandLine SimulatorCommandLine(SimulatorOptions* o) {
    // The callbacks below write straight into *o, so o must stay valid for as long as the returned
    // line is used.
    CommandLine line("recorder-sim", kSimulatorVersion, SimulatorUsage());
    // The parser enforces min to max on the long long value. The setter then casts it to the
    // field's own type, int or int64_t, and each range given here fits that type.
    auto number = [&line](const char* name, auto* field, int64_t min, int64_t max) {
        line.Integer(name, min, max, [field](long long n) {
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
        });
    };
    auto text = [&line](const char* name, std::string* field) {
        line.Option(name, [field](const std::string& v) {
            // Returning false makes the parser reject the value.
            if (v.size() > 63) return false;  // the wire carries at most 64 bytes
            *field = v;
            return true;
        });
    };
    // Port 0 is allowed here and is resolved when Start binds.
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
    // The byte counts take a range far beyond any clip. Stall and drop start at 0, so a value of 0
    // stops or drops at the very first byte.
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
    // version is asked for but only folded into *help, so the caller handles --version and --help
    // through the same flag.
    const bool parsed = SimulatorCommandLine(o).ParseOnly(args, error, help, &version);
    *help = *help || version;
    return parsed;
}

}  // namespace kestrel::recorder
