// host-sim: a stand-in for the site's host program, on the desktop's host link (the D-Bus session
// bus on Linux, WM_COPYDATA on Windows).
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "agent/Version.h"
#include "platform/CodePage.h"
#include "platform/CommandLine.h"
#include "tools/host-sim/HostDesktop.h"
#include "tools/host-sim/HostSimulator.h"

namespace {

// Handed to CommandLine as the text for --help.
const char kUsage[] =
    "Usage: host-sim MODE [options]\n"
    "  swipe  --card C [--name N] [--cert-type T] [--cert-no X] [--time EPOCH] [--path P]\n"
    "         [--wait-result S] [--repeat K] [--reply-heartbeats]\n"
    "         sends a CardSwipe (2053); with --wait-result, owns the host window first and\n"
    "         waits up to S seconds for the CaptureResult; --repeat sends it K times, each\n"
    "         after the last one's result, and ends with a line \"RoundTrips count=K\n"
    "         total_ms=T mean_ms=M slowest_ms=W\" (request sent to result received)\n"
    "  video  --id I --card C --start EPOCH --end EPOCH [--path P] [--wait-result S]\n"
    "         [--reply-heartbeats]\n"
    "         sends a VideoRequest (2075); --wait-result waits for the VideoResult\n"
    "  heartbeat-reply [--time EPOCH]      sends a HeartbeatReply (2065)\n"
    "  send --code N [--hex BYTES]         sends any code with any block (bad input tests)\n"
    "  listen [--reply-heartbeats] [--count N] [--timeout S]\n"
    "         owns the host window THIRD_AGENT_HEART and prints what arrives, one line each;\n"
    "         ends after N records (exit 0) or after S seconds (exit 1 when N was not reached)\n"
    "common: --codepage NAME  code page of the record texts (default: the system's, which is\n"
    "        the locale's on Linux and the ANSI code page on Windows)\n"
    "Texts are given in UTF-8 (on Windows: as typed) and sent in the code page. Printed lines,\n"
    "in UTF-8: \"<Record> size=<n> field=value ... path=<text>\"; \"Sent reply=<r> <Record> ...\"\n"
    "for each message sent.\n"
    "Options take their value as --name value or --name=value; --version prints the version.\n"
    "Exit: 0 done, 1 no result in time, 2 agent missing or a bad command line, 3 host window\n"
    "unavailable, 64 a mode without what it needs.\n";

}  // namespace

int main(int argc, char** argv) {
    // Made first because on Linux it creates the application from argc and argv, installs the stop
    // handlers, and supplies the arguments parsed below.
    kestrel::hostsim::HostDesktop desktop(argc, argv);

    kestrel::hostsim::Options options;
    kestrel::CommandLine line("host-sim", kestrel::kVersion, kUsage);
    for (const char* key :
         {"card", "name", "cert-type", "cert-no", "time", "path", "wait-result", "repeat", "id",
          "start", "end", "code", "hex", "count", "timeout", "codepage"}) {
        // operator[] creates an empty entry for every key at registration, which the loop after
        // parsing removes again.
        line.Text(std::string("--") + key, &options.values[key]);
    }
    line.Flag("--reply-heartbeats", [&options] { options.flags.insert("reply-heartbeats"); });
    std::vector<std::string> words;
    // The words that are not options; exactly one, the mode, is expected.
    line.Words(&words);
    int exitCode = 0;
    // When Parse asks to stop, its exit code is returned as is.
    if (line.Parse(desktop.Arguments(), &exitCode) == kestrel::CommandLine::Result::kExit) {
        return exitCode;
    }
    // Options not given are not there at all (a given empty value is).
    for (auto it = options.values.begin(); it != options.values.end();) {
        // Dropping the empty entries made at registration makes Options::Has mean that the option
        // was given.
        it = it->second.empty() ? options.values.erase(it) : std::next(it);
    }
    if (words.size() != 1) {
        std::fprintf(stderr, "host-sim: %s (see host-sim --help)\n",
                     words.empty() ? "no mode given" : ("unexpected argument " + words[1]).c_str());
        return 2;
    }
    options.mode = words[0];
    // Set before the simulator converts any text to the code page.
    if (options.Has("codepage")) kestrel::CodePage::SetAnsiCodeSet(options.Get("codepage"));

    kestrel::hostsim::HostSimulator simulator(std::move(options), desktop);
    return simulator.Run();
}
