#include "updater/UpdateApp.h"

#include <QApplication>
#include <cstdio>
#include <thread>

#include "agent/log/DailyLog.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileFile.h"
#include "platform/linux/QtUserPrompts.h"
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
    return ProfileFile::ReadString(agentIni, "General", "ShowUpdateTip", "") == "1";
}

int UpdateApp::Run(int argc, char** argv) {
    const std::string programDir = Paths::ModuleDirectory();
    const std::string iniPath = Paths::ProfilePathFor(Paths::ExecutablePath());
    const std::string commandLine = CommandLine(argc, argv);
    if (!UpdateDue(iniPath, programDir)) return 0;

    QApplication app(argc, argv);
    QtUserPrompts prompts;
    UpdateProcedure::Setup setup{programDir, iniPath, commandLine, UpdateSettings::Load(),
                                 &Process::Open};
    setup.log = &DailyLog::Instance();  // the agent's log: refused releases are reported there
    std::thread worker;
    UpdateProcedure* procedure = nullptr;
    UpdateDialog dialog(prompts, [&] {
        worker = std::thread([&procedure] {
            const UpdateProcedure::Outcome outcome = procedure->RunUpdate();
            if (outcome != UpdateProcedure::Outcome::kUpdated &&
                outcome != UpdateProcedure::Outcome::kCancelled) {
                std::fprintf(stderr, "update: %s\n", procedure->problem().c_str());
            }
        });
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
