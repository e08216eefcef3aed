/*
 * Entry point of the agent on Win32. It attaches to the parent's console, answers --help and
 * --version, and makes sure the daily log folder exists. It then asks AgentInstance whether
 * another agent already runs. On a second start it brings the running agent's window forward and
 * tells the user. Otherwise it makes the main window, starts the run, loops until exit and shuts
 * down. A failure to make the window goes to Diagnostics and ends with exit code 1.
 */
#include "agent/app/KestrelApp.h"

#include <windows.h>

#include <exception>
#include <string>

#include "agent/app/AgentInstance.h"
#include "agent/app/win32/AgentDialog.h"
#include "agent/config/SettingsKeys.h"
#include "agent/log/DailyLog.h"
#include "platform/CommandLine.h"
#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "platform/UnattendedPrompts.h"
#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/ParentConsole.h"
#include "platform/win32/WideText.h"

namespace kestrel {
namespace {

const char kUsage[] =
    "Usage: Kestrel.exe [--help] [--version]\n"
    "The capture agent: takes a snapshot from the recorder when the host program reports a card\n"
    "swipe, uploads it to the central server and tells the host the outcome.\n"
    "\n"
    "Settings: Kestrel.ini beside the program (section General: ServerAddr, DeviceId, DeviceType,\n"
    "DeviceIp, DevicePort, DeviceUser, DevicePwd, ChannelNo, ShowWindow, CodePage).\n"
    "Daily log: log\\YYYY-MM-DD.log beside the program, in the code page.\n"
    "Standard error: a start-up banner and one line per mistake found (wrong recorder login or\n"
    "family, unreachable recorder or server, unwritable folder, ...).\n"
    "Environment: KESTREL_CODEPAGE overrides the code page; KESTREL_UNATTENDED=1 answers message\n"
    "boxes on standard error (KESTREL_UNATTENDED_ANSWER=yes|no for questions).\n";

// The answer to a second start, an application message box (unless the run is unattended).
void SayAlreadyRunning() {
    const char* text = "程序已经运行！";
    const UnattendedPrompts unattended = UnattendedPrompts::FromEnvironment();
    if (unattended.on) {
        unattended.Answer(false, Paths::ApplicationName(), text);
        return;
    }
    MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(Paths::ApplicationName()).c_str(),
                MB_OK);
}

}  // namespace

int KestrelApp::Run(int argc, char** argv) {
    UseParentConsole();
    {
        // Kept in its own block so the parser is gone before the run starts; Parse returns kExit
        // for help, version or bad arguments, with the exit code to use.
        CommandLine line("Kestrel", keys::kAgentVersion, kUsage);
        int exitCode = 0;
        if (line.Parse(argc, argv, &exitCode) == CommandLine::Result::kExit) return exitCode;
    }
    DailyLog::Instance();  // the log folder exists before anything else runs

    const std::string exePath = Paths::ExecutablePath();
    AgentInstance instance(exePath, Paths::ModuleDirectory());
    // A failed instance check ends quietly with exit code 0, without a window.
    if (instance.outcome() == AgentInstance::Outcome::kFailed) return 0;
    if (instance.outcome() == AgentInstance::Outcome::kAlreadyRunning) {
        // The running agent's window may be hidden: bring it to the front, then say so.
        CopyDataHostLink(L"QV_AGENT_SNAP").ShowWindow();
        SayAlreadyRunning();
        return 0;
    }

    try {
        // The constructor throws std::runtime_error when the window cannot be made from its
        // template; the catch below turns that into exit code 1.
        AgentDialog dialog(exePath);
        dialog.OnInitDialog();
        dialog.RunMessageLoop();
        // Reached after RunMessageLoop returns on the exit command or WM_QUIT; OnDestroy stops the
        // run and destroys the window, and does nothing if a logoff already ran it.
        dialog.OnDestroy();
    } catch (const std::exception& failure) {
        Diagnostics::Say(failure.what());
        return 1;
    }
    return 0;
}

}  // namespace kestrel
