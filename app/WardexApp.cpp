#include "app/WardexApp.h"

#include "app/SettingsStore.h"
#include "app/WardexDlg.h"

#include <QApplication>

CWardexApp theApp;

CWardexApp::CWardexApp() = default;

int CWardexApp::InitInstance(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(g_strTitle));
    QApplication::setOrganizationName(kProfileOrganization);
    QApplication::setQuitOnLastWindowClosed(false);
    g_strTitle = "Wardex";
    theSettings.Load();
    {
        CWardexDlg dlg(QApplication::arguments());
        dlg.DoModal();
    }
    return 0;
}
