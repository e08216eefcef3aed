// The command lines of the agent and the three tools: one set of conventions, tried on the real
// programs (--help and --version answer and end; an unknown option, a bad or missing value ends
// with one line on standard error and exit 2; --opt value and --opt=value alike).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProgramDir;

TEST(CommandLinesTest, EveryProgramFollowsTheSameConventions) {
    for (const std::string program : {"Kestrel", "recorder-sim", "server-sim", "host-sim"}) {
        {
            ChildProcess run(ProgramDir() + program, {"--version"});
            EXPECT_EQ(run.Wait(20s), 0) << program;
            EXPECT_EQ(run.Stdout(), program + " 1.0.3\n") << program;
        }
        {
            ChildProcess run(ProgramDir() + program, {"--help"});
            EXPECT_EQ(run.Wait(20s), 0) << program;
            EXPECT_NE(run.Stdout().find("Usage: " + program), std::string::npos)
                << program << ": " << run.Stdout();
        }
        {
            ChildProcess run(ProgramDir() + program, {"--no-such-option"});
            EXPECT_EQ(run.Wait(20s), 2) << program;
            EXPECT_EQ(run.Stderr(),
                      program + ": unknown option --no-such-option (see " + program + " --help)\n")
                << program;
        }
    }
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* error;
    } mistakes[] = {
        {"recorder-sim", {"--port=abc"}, "bad value for --port: abc"},
        {"recorder-sim", {"--family", "9"}, "bad value for --family: 9"},
        {"server-sim", {"--status"}, "--status needs a value"},
        {"server-sim", {"--no-result=1"}, "--no-result takes no value"},
        {"host-sim", {"swipe", "--card=1", "extra"}, "unexpected argument extra"},
    };
    for (const auto& m : mistakes) {
        ChildProcess run(ProgramDir() + m.program, m.args);
        EXPECT_EQ(run.Wait(20s), 2) << m.program << " " << m.args[0];
        EXPECT_NE(run.Stderr().find(std::string(m.program) + ": " + m.error), std::string::npos)
            << run.Stderr();
    }
    // --opt=value works as --opt value does: server-sim listens on the port either way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port=0", "--status=500"},
          std::vector<std::string>{"--port", "0", "--status", "500"}}) {
        ChildProcess server(ProgramDir() + "server-sim", args);
        EXPECT_NE(server.WaitForPort("listening on 127\\.0\\.0\\.1:([0-9]+)"), 0) << args[0];
    }
}

}  // namespace
}  // namespace kestrel
