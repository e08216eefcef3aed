// host-sim: a stand-in for the site's host program on the D-Bus session bus.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "tools/host-sim/HostSimulator.h"

namespace {

const char kUsage[] =
    "usage: host-sim MODE [options]\n"
    "  swipe  --card C [--name N] [--cert-type T] [--cert-no X] [--time EPOCH] [--path P]\n"
    "         [--wait-result S] [--reply-heartbeats]\n"
    "         sends a CardSwipe (2053); with --wait-result, owns the host window first and\n"
    "         waits up to S seconds for the CaptureResult\n"
    "  video  --id I --card C --start EPOCH --end EPOCH [--path P] [--wait-result S]\n"
    "         [--reply-heartbeats]\n"
    "         sends a VideoRequest (2075); --wait-result waits for the VideoResult\n"
    "  heartbeat-reply [--time EPOCH]      sends a HeartbeatReply (2065)\n"
    "  send --code N [--hex BYTES]         sends any code with any block (bad input tests)\n"
    "  listen [--reply-heartbeats] [--count N] [--timeout S]\n"
    "         owns the host window THIRD_AGENT_HEART and prints what arrives, one line each;\n"
    "         ends after N records (exit 0) or after S seconds (exit 1 when N was not reached)\n"
    "common: --codepage NAME  code page of the record texts (default: the locale's)\n"
    "Texts are given in UTF-8 and sent in the code page. Printed lines: \"<Record> size=<n>\n"
    "field=value ... path=<text>\"; \"Sent reply=<r> <Record> ...\" for each message sent.\n"
    "Exit: 0 done, 1 no result in time, 2 agent missing, 3 host window unavailable, 64 usage.\n";

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);

    kestrel::hostsim::Options options;
    int i = 1;
    if (i < argc && argv[i][0] != '-') options.mode = argv[i++];
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "host-sim: unexpected argument %s\n%s", arg.c_str(), kUsage);
            return kestrel::hostsim::kUsage;
        }
        const std::string key = arg.substr(2);
        if (key == "reply-heartbeats") {
            options.flags.insert(key);
        } else if (i + 1 < argc) {
            options.values[key] = argv[++i];
        } else {
            std::fprintf(stderr, "host-sim: %s needs a value\n%s", arg.c_str(), kUsage);
            return kestrel::hostsim::kUsage;
        }
    }
    if (options.mode.empty()) {
        std::fputs(kUsage, stderr);
        return kestrel::hostsim::kUsage;
    }
    if (options.Has("codepage")) kestrel::CodePage::SetAnsiCodeSet(options.Get("codepage"));

    // SIGINT / SIGTERM end the event loop normally, so the window's bus name is given back.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
    }
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app,
                     [] { QCoreApplication::exit(0); });

    kestrel::hostsim::HostSimulator simulator(std::move(options));
    return simulator.Run();
}
