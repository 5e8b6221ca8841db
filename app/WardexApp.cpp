#include "app/WardexApp.h"

#include "app/Icons.h"
#include "app/InstanceGuard.h"
#include "app/MainWindowLinks.h"
#include "app/StartupArgs.h"
#include "app/UiTranslation.h"
#include "settings/SettingsStore.h"
#include "app/WardexDlg.h"
#include "platform/QueuedHandover.h"

#include <QApplication>
#include <opencv2/core/utils/logger.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

CWardexApp theApp;

CWardexApp::CWardexApp() = default;

int CWardexApp::InitInstance(int argc, char** argv)
{
    // The arguments as the system passed them: a file name need not be valid UTF-8.
    std::vector<std::string> args(argv, argv + argc);
    // A "delete" start only deletes its file: it must not touch what a running Wardex records.
    if (StartupArgs a = ParseStartupArgs(args); a.deleteFile)
        return RunDeleteStart(a.deletePath);
    CHandoverApplication app(argc, argv);
    // OpenCV's notes about live GStreamer sources (no duration) are not errors.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    QApplication::setApplicationName(QString::fromStdString(g_strTitle));
    QApplication::setOrganizationName(kProfileOrganization);
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop entry's name: the window and the tray belong to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("wardex"));
    // Chinese or English, after the locale; every text below goes through it.
    InstallUiTranslations();
    AddInstalledIconPath();
    // QApplication has taken out its own options.
    args.assign(argv, argv + argc);
    // A second start for the same profile only brings the running one's window back.
    CInstanceGuard guard;
    if (int code = 0; !guard.Claim(args, &code))
        return code;
    InitOnlineLinks();
    g_strTitle = "Wardex";
    theSettings.Load();
    {
        CWardexDlg dlg(args);
        guard.Serve(&dlg);
        dlg.DoModal();
        // The recordings are final: a later start may now run on its own.
        guard.Release();
        FinishOnlineLinks();
        if (dlg.RunAbandoned()) {
            // A camera's threads may still use what the run left behind: nothing may be taken
            // apart under them. The recordings are final; the process ends here.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}
