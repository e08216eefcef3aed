#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrel {

// The command-line conventions every Kestrel program shares:
// - "--name value" and "--name=value" give an option its value; a flag takes none;
// - "--help" (or "-h") prints the usage on standard output, "--version" prints "<program>
//   <version>"; both end the program with exit code 0;
// - an unknown option, a missing or bad value, or a stray word ends it with one line on standard
//   error, "<program>: <what is wrong> (see <program> --help)", and exit code 2.
// Options are handled in the order given; a later one overrides an earlier one.
class CommandLine {
  public:
    // Stores value; false when the value is bad (the error line names the option and value).
    using Setter = std::function<bool(const std::string& value)>;

    CommandLine(std::string program, std::string version, std::string usage);

    void Flag(const std::string& name, std::function<void()> set);
    void Option(const std::string& name, Setter set);
    // Options setting a string or a bounded integer.
    void Text(const std::string& name, std::string* value);
    void Integer(const std::string& name, long long min, long long max,
                 std::function<void(long long)> set);
    // Words that are not options are collected here instead of being an error.
    void Words(std::vector<std::string>* words) { words_ = words; }

    // The parse alone: false with *error on a mistake; *help or *version set when asked for.
    bool ParseOnly(const std::vector<std::string>& args, std::string* error, bool* help,
                   bool* version) const;

    enum class Result { kRun, kExit };
    // The parse with the conventions above: kRun, or kExit with *exitCode once the usage, the
    // version or the error line has been printed.
    Result Parse(int argc, char** argv, int* exitCode) const;
    Result Parse(const std::vector<std::string>& args, int* exitCode) const;

    const std::string& usage() const { return usage_; }

  private:
    std::string program_;
    std::string version_;
    std::string usage_;
    std::map<std::string, std::function<void()>> flags_;
    std::map<std::string, Setter> options_;
    std::vector<std::string>* words_ = nullptr;
};

}  // namespace kestrel
