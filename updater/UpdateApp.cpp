#include "updater/UpdateApp.h"

#include <QApplication>
#include <cstdio>
#include <thread>

#include "agent/config/ProfileKeys.h"
#include "agent/log/DailyLog.h"
#include "agent/server/UpdateHandoff.h"
#include "platform/CodePage.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileFile.h"
#include "platform/linux/DesktopPrompts.h"
#include "platform/linux/TerminationSignal.h"
#include "updater/UpdateDialog.h"
#include "updater/UpdateList.h"
#include "updater/UpdateProcedure.h"
#include "updater/UpdateSettings.h"

namespace kestrel {

std::string UpdateApp::CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

bool UpdateApp::UpdateDue(const std::string& iniPath, const std::string& programDir) {
    const std::string agentIni =
        UpdateList::AgentProfilePath(programDir, UpdateList::ReadUpdateKey(iniPath, "fileName"));
    if (agentIni.empty()) return false;
    return keys::ReadText(agentIni, keys::kShowUpdateTip) == "1";
}

int UpdateApp::Run(int argc, char** argv) {
    const std::string programDir = Paths::ModuleDirectory();
    const std::string iniPath = Paths::ProfilePathFor(Paths::ExecutablePath());
    const std::string commandLine = CommandLine(argc, argv);
    if (UpdateList::AgentProfilePath(programDir, UpdateList::ReadUpdateKey(iniPath, "fileName"))
            .empty()) {
        // Without it the agent's settings, and so the hand-off's mark, cannot be found.
        const std::string why = iniPath + " names no agent (fileName in section " +
                                UpdateList::kSection + "): no update can run";
        std::fprintf(stderr, "update: %s\n", why.c_str());
        DailyLog::Instance().Append(DailyLog::kError, "%s", Ansi(why).c_str());
        return 0;
    }
    if (!UpdateDue(iniPath, programDir)) return 0;
    if (InstanceLock(UpdaterLockName(programDir)).result() ==
        InstanceLock::Result::AlreadyRunning) {
        std::fprintf(stderr, "update: another update of %s is running: this one ends\n",
                     programDir.c_str());
        return 0;
    }

    // Qt sees the program name only: the FTP address is no option of its own parser
    // (-stylesheet=..., -reverse, ...).
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    DesktopPrompts prompts;
    UpdateProcedure::Setup setup{programDir, iniPath, commandLine, UpdateSettings::Load(),
                                 &Process::Open};
    setup.log = &DailyLog::Instance();  // the agent's log: refused releases are reported there
    std::thread worker;
    UpdateProcedure* procedure = nullptr;
    UpdateDialog dialog(prompts, [&] {
        // The run says its own ending's reason (daily log, standard error).
        worker = std::thread([&procedure] { procedure->RunUpdate(); });
    });
    UpdateProcedure run(std::move(setup), dialog, prompts);
    procedure = &run;
    prompts.SetOwner(&dialog);

    // Ended from outside (a logoff, a service manager): close the window as the user would.
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::terminationRequested, &dialog,
                     &QDialog::reject);

    dialog.exec();
    // The window is gone; a run still going stops at its next step and puts back what it
    // changed. The program ends only after that, never in the middle of a write.
    dialog.hide();
    run.Cancel();
    prompts.BeginShutdown();
    if (worker.joinable()) worker.join();
    return 0;
}

}  // namespace kestrel
