#include "updater/UpdateApp.h"

#include <exception>
#include <thread>

#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "platform/win32/ParentConsole.h"
#include "updater/UpdateInstance.h"
#include "updater/UpdateProcedure.h"
#include "updater/win32/UpdateDialog.h"

namespace kestrel {

int UpdateApp::Run(int argc, char** argv) {
    UseParentConsole();  // the reasons for ending at once reach a technician's console
    UpdateInstance instance(Paths::ExecutablePath(), Paths::ModuleDirectory(),
                            UpdateInstance::CommandLine(argc, argv));
    if (instance.outcome() != UpdateInstance::Outcome::kRun) return 0;

    try {
        std::thread worker;
        UpdateProcedure* procedure = nullptr;
        UpdateDialog dialog([&] {
            // The run says its own ending's reason (daily log, standard error).
            worker = std::thread([&procedure] { procedure->RunUpdate(); });
        });
        UpdateProcedure run(instance.MakeSetup(), dialog, dialog.prompts());
        procedure = &run;
        // A logoff closes the window as the user would; the session ends the process as soon
        // as the window has answered, so the run is ended before that.
        dialog.SetSessionEndHook([&] { UpdateInstance::EndRun(run, dialog.prompts(), worker); });

        dialog.DoModal();
        UpdateInstance::EndRun(run, dialog.prompts(), worker);
    } catch (const std::exception& failure) {
        Diagnostics::Say(failure.what());
        return 1;
    }
    return 0;
}

}  // namespace kestrel
