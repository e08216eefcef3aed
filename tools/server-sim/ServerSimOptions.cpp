/*
 * Defines server-sim's command line in both directions. ServerSimCommandLine binds each option to
 * a field of a ServerSimOptions, and ParseServerSimArgs runs that binding without exiting the
 * process. ServerSimArguments goes the other way and writes each field as the option that sets it,
 * so parsing its output over default options gives the same values. The two must be kept in step
 * with each other and with the usage text when an option is added.
 */
#include "tools/server-sim/ServerSimOptions.h"

namespace kestrel::sim {

std::string ServerSimUsage() {
    return "Usage: server-sim [options]\n"
           "server-sim: a stand-in central server for the Kestrel agent.\n"
           "Serves POST <prefix>/catch.do (and /catch.do?) on HTTP and answers the commands\n"
           "\"version\", \"Online\" and \"SaveCaptureData\". Prints one line per request.\n"
           "\n"
           "  --port N            port to listen on; 0 (default) picks a free one and prints it\n"
           "  --bind ADDR         address to listen on (default 127.0.0.1)\n"
           "  --capture-dir DIR   store each uploaded picture as capture-NNNN.jpg with its\n"
           "                      fields in capture-NNNN.txt (default: keep nothing)\n"
           "  --root NAME         root element of the replies (default Response)\n"
           "version reply:\n"
           "  --result TEXT       content of <result> (default 1: up to date)\n"
           "  --no-result         leave <result> out\n"
           "  --ftp-ip TEXT       add <ftpIp> with this text (default: left out)\n"
           "  --result-first      write <result> before <ftpIp> (default: ftpIp first)\n"
           "Online reply:\n"
           "  --is-normal TEXT    content of <IsNormal> (default 1)\n"
           "  --no-is-normal      leave <IsNormal> out\n"
           "  --remind TEXT       add <Remind> with this text; \"\" sends an empty <Remind>\n"
           "  --remind-first      write <Remind> before <IsNormal>\n"
           "every reply:\n"
           "  --status N          HTTP status (default 200)\n"
           "  --delay-ms N        wait before answering (default 0)\n"
           "  --set-cookie TEXT   add a Set-Cookie header (repeatable)\n"
           "  --help              this text; --version: the version\n"
           "Options take their value as --name value or --name=value.\n"
           "Ends on SIGINT or SIGTERM.\n";
}

// The returned CommandLine keeps lambdas that write through pointers into o.
CommandLine ServerSimCommandLine(ServerSimOptions& o) {
    CommandLine line("server-sim", kServerSimVersion, ServerSimUsage());
    // Values arrive as long long and are narrowed to int; every range passed below fits an int.
    auto integer = [&line](const char* name, int* field, int low, int high) {
        line.Integer(name, low, high, [field](long long n) { *field = static_cast<int>(n); });
    };
    // Any text, empty included, sets the field, so --remind "" gives an empty Remind element,
    // while leaving --remind out keeps it unset.
    auto optional = [&line](const char* name, std::optional<std::string>* field) {
        line.Option(name, [field](const std::string& v) {
            *field = v;
            return true;
        });
    };
    integer("--port", &o.port, 0, 65535);
    line.Text("--bind", &o.bind);
    line.Text("--capture-dir", &o.captureDir);
    line.Text("--root", &o.root);
    optional("--result", &o.result);
    // --no-result resets the same field that --result sets, dropping its default "1";
    // --no-is-normal does the same for isNormal.
    line.Flag("--no-result", [&o] { o.result.reset(); });
    optional("--ftp-ip", &o.ftpIp);
    line.Flag("--result-first", [&o] { o.resultFirst = true; });
    optional("--is-normal", &o.isNormal);
    line.Flag("--no-is-normal", [&o] { o.isNormal.reset(); });
    optional("--remind", &o.remind);
    line.Flag("--remind-first", [&o] { o.remindFirst = true; });
    integer("--status", &o.status, 100, 599);
    integer("--delay-ms", &o.delayMs, 0, 3600000);
    // Each occurrence appends, so repeated cookies pile up in command-line order.
    line.Option("--set-cookie", [&o](const std::string& v) {
        o.setCookies.push_back(v);
        return true;
    });
    return line;
}

// --version is folded into help, so a caller treats either one as a request to print and not run.
bool ParseServerSimArgs(const std::vector<std::string>& args, ServerSimOptions& options, bool& help,
                        std::string& error) {
    bool version = false;
    const bool parsed = ServerSimCommandLine(options).ParseOnly(args, &error, &help, &version);
    help = help || version;
    return parsed;
}

// Port, bind, root, status and delay are always written, even at their defaults; captureDir is
// written only when set, since "" means keep nothing.
std::vector<std::string> ServerSimArguments(const ServerSimOptions& o) {
    std::vector<std::string> args = {"--port",     std::to_string(o.port),
                                     "--bind",     o.bind,
                                     "--root",     o.root,
                                     "--status",   std::to_string(o.status),
                                     "--delay-ms", std::to_string(o.delayMs)};
    if (!o.captureDir.empty()) args.insert(args.end(), {"--capture-dir", o.captureDir});
    // An unset field with an absent option writes that option, such as --no-result, so a default
    // "1" does not come back; ftpIp and remind are unset by default, so nothing is written for
    // them.
    auto optional = [&args](const char* name, const char* absent,
                            const std::optional<std::string>& value) {
        if (value) {
            args.insert(args.end(), {name, *value});
        } else if (absent != nullptr) {
            args.push_back(absent);
        }
    };
    optional("--result", "--no-result", o.result);
    optional("--ftp-ip", nullptr, o.ftpIp);
    optional("--is-normal", "--no-is-normal", o.isNormal);
    optional("--remind", nullptr, o.remind);
    if (o.resultFirst) args.push_back("--result-first");
    if (o.remindFirst) args.push_back("--remind-first");
    // Writes one option pair per cookie, keeping their order.
    for (const std::string& cookie : o.setCookies)
        args.insert(args.end(), {"--set-cookie", cookie});
    return args;
}

}  // namespace kestrel::sim
