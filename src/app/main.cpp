// The station: start-up, the main window's run (or, with --headless, the run without any
// window), shutdown.
#include "app/app_core.h"
#include "app/headless_station.h"
#include "app/single_instance.h"
#include "mail/mail_opt.h"
#include "settings/global_member.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/message_service.h"
#include "ui/signal_close.h"
#include "ui/ui_probe.h"
#include "util/kx_log.h"
#include "util/message_box.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool HasGraphicalSession() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* s = std::getenv(v);
        if (s && *s) return true;
    }
    return false;
}

bool WantsHeadless(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--headless") return true;
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool headless = WantsHeadless(argc, argv);
    if (!headless && !HasGraphicalSession()) {
        std::fprintf(stderr,
                     "hygrolog: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, under a virtual X server (xvfb-run -a hygrolog),\n"
                     "or without any window at all with QT_QPA_PLATFORM=offscreen or --headless.\n");
        return 1;
    }
    const std::filesystem::path base = hygro::CGlobalMember::DefaultBaseFolder();
    if (base.empty()) {
        std::fprintf(stderr,
                     "hygrolog: no folder for the settings: none of HYGROLOG_HOME, XDG_DATA_HOME and\n"
                     "HOME is set. Set HYGROLOG_HOME to the folder that holds (or is to hold)\n"
                     "Veltrix/Hygrolog/Settings.ini.\n");
        return 1;
    }
    if (headless) {
        // No Qt at all: nothing here needs a display or an event loop.
        std::setlocale(LC_NUMERIC, "C");
        hygro::ApplyEnvironmentKnobs();
        return hygro::RunHeadless(base);
    }
    QApplication qtApp(argc, argv);
    // Qt adopts the user's locale; files and wire texts need '.' as the decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Hygrolog"));
    QApplication::setWindowIcon(hygro::ui::AppIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("hygrolog"));
    hygro::ui::InstallMessageService();
    hygro::ui::StartUiProbeFromEnvironment();

    hygro::ApplyEnvironmentKnobs();

    hygro::SingleInstanceLock instance;
    if (!instance.Acquire(base / "Veltrix" / "Hygrolog" / "Settings.ini")) {
        hygro::ShowMessage(std::string("Can't run too many this App!"));
        return 0;
    }
    // From here until the station runs, a message waits for no click: a start after a
    // power cut with nobody at the screen must poll and store all the same.
    hygro::ui::HoldMessages();

    hygro::CAppForNimbo1App theApp;
    theApp.SetLockDataFolder(true);
    int exitCode = 0;
    {
        hygro::ui::CAppForNimbo1Dlg window(theApp);
        // Endpoint threads light the status bar; set before any endpoint exists.
        theApp.Net().Hooks().rxLed = [&window](int index) { window.StartRxLed(index); };
        theApp.Net().Hooks().txLed = [&window](int index) { window.StartTxLed(index); };
        theApp.Protocol().Hooks().setConnectLed = [&window](int index, int on) {
            window.SetConnectLed(index, on);
        };
        theApp.Protocol().Hooks().serialRefreshed = [&window](int index, int serial) {
            window.RefreshDiscoverySerial(index, serial);
        };
        if (theApp.InitGlobalValue(base)) {
            theApp.StartUp();
            window.InitDialog();
            hygro::ui::CloseOnTerminationSignals(&window);
            window.show();
            hygro::ui::ShowHeldMessages(&window);
            QApplication::exec();
            hygro::g_MailSender.Stop();
            theApp.ShutDown();
        } else {
            // The station does not run: nothing waits on these.
            hygro::ui::ShowHeldMessages(nullptr);
            if (theApp.DataFolderInUse()) exitCode = 1;
        }
    }
    return exitCode;
}
