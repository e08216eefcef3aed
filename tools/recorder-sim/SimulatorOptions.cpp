#include "tools/recorder-sim/SimulatorOptions.h"

#include <charconv>
#include <functional>
#include <map>

namespace kestrel::recorder {
namespace {

bool ToInt64(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    *value = v;
    return true;
}

}  // namespace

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

Signals: SIGUSR1 drops every connection (the recorder goes away and comes back);
SIGINT and SIGTERM end the program. One line is printed per request served.
)";
}

bool ParseSimulatorOptions(const std::vector<std::string>& args, SimulatorOptions* o,
                           std::string* error, bool* help) {
    *help = false;
    using Setter = std::function<bool(const std::string&)>;
    auto number = [](auto* field, int64_t min, int64_t max) -> Setter {
        return [field, min, max](const std::string& v) {
            int64_t n = 0;
            if (!ToInt64(v, min, max, &n)) return false;
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
            return true;
        };
    };
    auto text = [](std::string* field) -> Setter {
        return [field](const std::string& v) {
            if (v.size() > 63) return false;  // the wire carries at most 64 bytes
            *field = v;
            return true;
        };
    };
    const std::map<std::string, Setter> withValue = {
        {"--port", number(&o->port, 0, 65535)},
        {"--bind", text(&o->bind)},
        {"--family", number(&o->family, 1, 4)},
        {"--user", text(&o->user)},
        {"--password", text(&o->password)},
        {"--serial", text(&o->serial)},
        {"--channels", number(&o->channels, 1, 64)},
        {"--width", number(&o->width, 16, 1920)},
        {"--height", number(&o->height, 16, 1080)},
        {"--fail-captures", number(&o->failCaptures, 0, 1000000)},
        {"--logon-delay", number(&o->logonDelayMs, 0, 600000)},
        {"--logon-status", number(&o->logonStatus, 16, 0xFEFF)},
        {"--rate", number(&o->rateBytesPerSecond, 0, int64_t{1} << 40)},
        {"--stall-after", number(&o->stallAfterBytes, 0, int64_t{1} << 40)},
        {"--drop-after", number(&o->dropAfterBytes, 0, int64_t{1} << 40)},
        {"--max-span", number(&o->maxSpanSeconds, 1, 86400)},
    };
    const std::map<std::string, bool*> flags = {
        {"--refuse-live", &o->refuseLive},
        {"--fail-all-captures", &o->failAllCaptures},
        {"--refuse-time", &o->refuseTime},
        {"--instant-stream", &o->instantStream},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            *help = true;
            return true;
        }
        if (auto f = flags.find(name); f != flags.end() && !hasValue) {
            *f->second = true;
            continue;
        }
        auto s = withValue.find(name);
        if (s == withValue.end()) {
            *error = "unknown option " + args[i];
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (!s->second(value)) {
            *error = "bad value for " + name + ": " + value;
            return false;
        }
    }
    return true;
}

}  // namespace kestrel::recorder
