// Shared set-up of the main-window tests: a clean profile that starts no dialog and no network,
// a pretend notification area, a private recording folder and checks of finished recordings.
#pragma once
#include "app/WardexDlg.h"
#include "engine/CameraChannel.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A new recording folder stored in the profile (and loaded); ends with '/'.
inline std::string UseTempSaveFolder()
{
    std::string folder = testenv::MakeTempDir("rec") + "/";
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue("main/savepath", QString::fromStdString(folder));
    s.sync();
    theSettings.Load();
    return folder;
}

// Files below folder (at any depth) with the given extension, e.g. ".avi".
inline std::vector<std::string> FilesWithExtension(const std::string& folder, const char* ext)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ext)
            out.push_back(e.path().string());
    return out;
}
inline std::vector<std::string> Avis(const std::string& folder) { return FilesWithExtension(folder, ".avi"); }

// ffprobe reads the whole file: the index at the end is there and every frame decodes.
inline bool Finalised(const std::string& file, int* frames = nullptr)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames,width,height:format=format_name", "-of", "default=nw=1",
                        QString::fromStdString(file)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    QString err = QString::fromUtf8(p.readAllStandardError());
    int n = 0;
    for (const QString& line : out.split('\n'))
        if (line.startsWith("nb_read_frames="))
            n = line.mid(15).toInt();
    if (frames)
        *frames = n;
    return err.trimmed().isEmpty() && out.contains("format_name=avi") && out.contains("width=640") && n > 0 &&
           testenv::AviPlaysWhole(file);  // the header's frame count is written at the finalisation
}

// Waits until a run is on and every channel has written a frame.
inline bool WaitRunning(CWardexDlg& dlg)
{
    return testenv::WaitFor([&] {
        if (dlg.m_bIdle != 0 || g_channels.empty())
            return false;
        for (CameraChannel* ch : g_channels)
            if (ch->framesWritten.load() == 0)
                return false;
        return true;
    }, 60000);
}

inline bool FakeTray() { return true; }
inline bool NoTray() { return false; }

// Pretends (or denies) a notification area for one scope.
struct TrayOverride {
    explicit TrayOverride(bool (*f)()) : saved(CWardexDlg::s_trayAvailable) { CWardexDlg::s_trayAvailable = f; }
    ~TrayOverride() { CWardexDlg::s_trayAvailable = saved; }
    TrayOverride(const TrayOverride&) = delete;
    TrayOverride& operator=(const TrayOverride&) = delete;
    bool (*saved)();
};
}
