/*
 * Parses program arguments against flags and options registered beforehand, each holding a
 * callback that receives its value. ParseOnly walks the arguments once and calls callbacks as it
 * goes, so all registration must come before parsing. Parse wraps ParseOnly to print the usage,
 * the version or an error line and to choose the exit code.
 */
#include "platform/CommandLine.h"

#include <charconv>
#include <cstdio>

namespace kestrel {

CommandLine::CommandLine(std::string program, std::string version, std::string usage)
    : program_(std::move(program)), version_(std::move(version)), usage_(std::move(usage)) {}

// Registering a name again replaces its earlier callback. A name registered as both a flag and an
// option acts as a flag, because flags are looked up first.
void CommandLine::Flag(const std::string& name, std::function<void()> set) {
    flags_[name] = std::move(set);
}

void CommandLine::Option(const std::string& name, Setter set) {
    options_[name] = std::move(set);
}

void CommandLine::Text(const std::string& name, std::string* value) {
    Option(name, [value](const std::string& text) {
        *value = text;
        return true;
    });
}

// from_chars rejects a leading "+" or spaces, and the whole text must be consumed. So
// "--port=70000" with max 65535, or "--port=8x", fails with "bad value for --port".
void CommandLine::Integer(const std::string& name, long long min, long long max,
                          std::function<void(long long)> set) {
    Option(name, [min, max, set = std::move(set)](const std::string& text) {
        long long n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n < min || n > max) {
            return false;
        }
        set(n);
        return true;
    });
}

bool CommandLine::ParseOnly(const std::vector<std::string>& args, std::string* error, bool* help,
                            bool* version) const {
    *help = false;
    *version = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // Returns at once: setters of options before it have already run, and options after it are
        // not checked.
        if (name == "--help" || name == "-h") {
            *help = true;
            return true;
        }
        if (name == "--version") {
            *version = true;
            return true;
        }
        // Anything not starting with "--", including "-x" or "-", is treated as a word.
        if (name.rfind("--", 0) != 0) {
            if (words_ != nullptr) {
                words_->push_back(name);
                continue;
            }
            *error = "unexpected argument " + name;
            return false;
        }
        std::string value;
        bool hasValue = false;
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (auto flag = flags_.find(name); flag != flags_.end()) {
            if (hasValue) {
                *error = name + " takes no value";
                return false;
            }
            flag->second();
            continue;
        }
        const auto option = options_.find(name);
        if (option == options_.end()) {
            *error = "unknown option " + name;
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // The next argument is taken as the value even when it starts with "--", so "--out
            // --help" sets out to "--help".
            value = args[++i];
        }
        if (!option->second(value)) {
            *error = "bad value for " + name + ": " + value;
            return false;
        }
    }
    return true;
}

CommandLine::Result CommandLine::Parse(int argc, char** argv, int* exitCode) const {
    // argv[0] is the program name and is skipped.
    return Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), exitCode);
}

CommandLine::Result CommandLine::Parse(const std::vector<std::string>& args, int* exitCode) const {
    std::string error;
    bool help = false;
    bool version = false;
    if (!ParseOnly(args, &error, &help, &version)) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", program_.c_str(), error.c_str(),
                     program_.c_str());
        *exitCode = 2;
        return Result::kExit;
    }
    if (help || version) {
        std::fputs(help ? usage_.c_str() : (program_ + " " + version_ + "\n").c_str(), stdout);
        // Flushed so the text is out before the caller ends the program with the exit code.
        std::fflush(stdout);
        *exitCode = 0;
        return Result::kExit;
    }
    return Result::kRun;
}

}  // namespace kestrel
