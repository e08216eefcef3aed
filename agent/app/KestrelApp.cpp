#include "agent/app/KestrelApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <string>
#include <vector>

#include "agent/app/AgentDialog.h"
#include "agent/app/AgentInstance.h"
#include "agent/config/SettingsKeys.h"
#include "agent/log/DailyLog.h"
#include "platform/CommandLine.h"
#include "platform/Paths.h"
#include "platform/linux/CopyDataHostLink.h"
#include "platform/linux/DesktopPrompts.h"
#include "platform/linux/TerminationSignal.h"

namespace kestrel {
namespace {

const char kUsage[] =
    "Usage: Kestrel [--help] [--version]\n"
    "The capture agent: takes a snapshot from the recorder when the host program reports a card\n"
    "swipe, uploads it to the central server and tells the host the outcome.\n"
    "\n"
    "Settings: Kestrel.ini beside the program (section General: ServerAddr, DeviceId, DeviceType,\n"
    "DeviceIp, DevicePort, DeviceUser, DevicePwd, ChannelNo, ShowWindow, CodePage).\n"
    "Daily log: log/YYYY-MM-DD.log beside the program, in the code page.\n"
    "Standard error: a start-up banner and one line per mistake found (wrong recorder login or\n"
    "family, unreachable recorder or server, unwritable folder, ...).\n"
    "Environment: KESTREL_CODEPAGE overrides the code page; KESTREL_UNATTENDED=1 answers message\n"
    "boxes on standard error (KESTREL_UNATTENDED_ANSWER=yes|no for questions).\n"
    "Qt's own options (-platform, -display) are passed on to Qt.\n";

}  // namespace

int KestrelApp::Run(int argc, char** argv) {
    {
        CommandLine line("Kestrel", keys::kAgentVersion, kUsage);
        std::vector<std::string> qtOptions;  // single-dash words are Qt's
        line.Words(&qtOptions);
        int exitCode = 0;
        if (line.Parse(argc, argv, &exitCode) == CommandLine::Result::kExit) return exitCode;
    }
    DailyLog::Instance();  // the log folder exists before anything else runs
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the main window lives hidden most of the time
    // Qt's own texts (edit menus, dialogs) in Chinese where the desktop has Qt's translation
    // (qt6-translations-l10n); the message boxes' buttons are Chinese either way.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(&qtTexts);
    }
    DesktopPrompts prompts;
    // Caught from here on: a request that comes while the agent is still starting waits in the
    // signal's socket until the first box or the main loop reads it.
    TerminationSignal termination;

    const std::string exePath = Paths::ExecutablePath();
    AgentInstance instance(exePath, Paths::ModuleDirectory());
    if (instance.outcome() == AgentInstance::Outcome::kFailed) return 0;
    if (instance.outcome() == AgentInstance::Outcome::kAlreadyRunning) {
        QObject::connect(&termination, &TerminationSignal::terminationRequested, &app,
                         [&prompts] { prompts.BeginShutdown(); });
        // The running agent's window may be hidden: bring it to the front, then say so.
        CopyDataHostLink(windowbus::kAgentWindowTitle).ShowWindow();
        prompts.Inform(Paths::ApplicationName(), "程序已经运行！", UserPrompts::Icon::None);
        return 0;
    }

    AgentDialog dialog(exePath, prompts);
    prompts.SetOwner(&dialog);
    QObject::connect(&termination, &TerminationSignal::terminationRequested, &dialog,
                     &AgentDialog::OnOK);
    // The exit can be asked for before the main loop runs: a SIGTERM from the updater while a
    // start-up box is open. Qt drops a quit that comes before exec, so the request is kept, the
    // open box is closed and the main loop is not entered at all.
    bool exitRequested = false;
    QObject::connect(&dialog, &AgentDialog::exitRequested, &app, [&] {
        exitRequested = true;
        prompts.BeginShutdown();
        QCoreApplication::quit();
    });
    dialog.OnInitDialog();
    if (!exitRequested) app.exec();
    dialog.hide();
    dialog.OnDestroy();
    return 0;
}

}  // namespace kestrel
