#include "updater/UpdateApp.h"

#include <QApplication>
#include <thread>

#include "platform/Paths.h"
#include "platform/linux/DesktopPrompts.h"
#include "platform/linux/TerminationSignal.h"
#include "updater/UpdateDialog.h"
#include "updater/UpdateInstance.h"
#include "updater/UpdateProcedure.h"

namespace kestrel {

int UpdateApp::Run(int argc, char** argv) {
    UpdateInstance instance(Paths::ExecutablePath(), Paths::ModuleDirectory(),
                            UpdateInstance::CommandLine(argc, argv));
    if (instance.outcome() != UpdateInstance::Outcome::kRun) return 0;

    // Qt sees the program name only: the FTP address is no option of its own parser
    // (-stylesheet=..., -reverse, ...).
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    DesktopPrompts prompts;
    std::thread worker;
    UpdateProcedure* procedure = nullptr;
    UpdateDialog dialog(prompts, [&] {
        // The run says its own ending's reason (daily log, standard error).
        worker = std::thread([&procedure] { procedure->RunUpdate(); });
    });
    UpdateProcedure run(instance.MakeSetup(), dialog, prompts);
    procedure = &run;
    prompts.SetOwner(&dialog);

    // Ended from outside (a logoff, a service manager): close the window as the user would.
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::terminationRequested, &dialog,
                     &QDialog::reject);

    dialog.exec();
    dialog.hide();
    UpdateInstance::EndRun(run, prompts, worker);
    return 0;
}

}  // namespace kestrel
