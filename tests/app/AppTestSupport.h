// Shared set-up of the main-window tests: a clean profile that starts no dialog and no network.
#pragma once
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <QSettings>
#include <cstdlib>
#include <string>

namespace apptest {
// Fresh HOME and profile; no camera dialog at start; update addresses on a closed local port.
inline void CleanProfile(int demoCameras = 0)
{
    testenv::FreshHome();
    setenv("WARDEX_DEMO_CAMERAS", std::to_string(demoCameras).c_str(), 1);
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/ssdevdlg", "0");
    s.setValue("online/update", "http://127.0.0.1:9/url/Wardex.xml");
    s.setValue("online/update2", "http://127.0.0.1:9/url/Wardex.xml");
    s.setValue("online/help", "http://127.0.0.1:9/help/wardex.html");
    s.sync();
    theSettings.Load();
}
}
