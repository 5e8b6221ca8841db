// Disk used by recording continuously and by recording around motion only, on the same scene: a
// still noisy room (an HTTP MJPEG camera on loopback, 640x480, 10 pictures a second) in which a
// thing moves a few times. Each mode records the scene for the same time with the same moves;
// the program prints the bytes, files and playing time of each and what recording around motion
// saved, and the memory the kept pictures took at most.
// Usage: motiononly_bench [--duration 120] [--moves 30:3,80:3] [--fps 8]
#include "bench/BenchHost.h"
#include "bench/BenchRuns.h"
#include "devices/CameraDS.h"
#include "media/AviScan.h"
#include "settings/NetCameraList.h"
#include "settings/SettingsStore.h"
#include "tests/support/MjpegServer.h"
#include "tests/support/NoisyScene.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Moves {
    // Each pair holds the start in seconds after recording began and the length of the move in
    // seconds.
    std::vector<std::pair<double, double>> list;  // (seconds after the start, seconds long)
};

// Splits on commas and reads each "start:length" item with atof, which stops at the colon.
// "30:3,80:3" gives (30,3) and (80,3). Items without a colon are skipped, and empty text gives no
// moves.
Moves ParseMoves(const std::string& text)
{
    Moves m;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(pos, comma - pos);
        const size_t colon = item.find(':');
        if (colon != std::string::npos)
            m.list.emplace_back(std::atof(item.c_str()), std::atof(item.c_str() + colon + 1));
        pos = comma + 1;
    }
    return m;
}

struct Figures {
    // ok becomes true only after the run and the folder scan both finish; on failure the other
    // fields may be partly filled.
    bool ok = false;
    uint64_t bytes = 0;
    int files = 0;
    double playedS = 0;
    int64_t mostKeptBytes = 0;
};

Figures Record(bool aroundMotion, const Moves& moves, double duration, int fps, const std::string& root)
{
    Figures f;
    // Each mode gets its own HOME and XDG_CONFIG_HOME. These must be set before theSettings.Load
    // and NetCameraList::Save, so that the two runs keep separate settings and recordings.
    const std::string home = root + (aroundMotion ? "/motion" : "/continuous");
    fs::create_directories(home + "/.config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    const std::string folder = home + "/rec/";
    fs::create_directories(folder);
    testscene::Scene scene;
    // The server always sends 10 pictures a second, whatever fps is asked of the recorder.
    testnet::MjpegServer mjpeg(10, 640, 480);
    mjpeg.SetScene([&scene](cv::Mat& img, int n) { scene.Draw(img, n); });
    if (!mjpeg.Start())
        return f;
    theSettings.Load();
    theSettings.SetSavePath(folder);
    theSettings.savepath = folder;
    theSettings.fps = fps;
    theSettings.ssdevdlg = 0;
    theSettings.rinterval = 0;
    theSettings.face = 0;
    theSettings.SetInt("main", "tmlabel", 1);
    theSettings.SetInt("detect", "motion", 1);
    // Motion detection is on in both runs; motiononly is the only setting that differs between
    // them.
    theSettings.SetInt("detect", "motiononly", aroundMotion ? 1 : 0);
    if (!NetCameraList::Save(theSettings, {{"bench", mjpeg.Url()}}))
        return f;
    // The network camera saved just above is taken to be the last device counted.
    const int index = CCameraDS().CountDevices() - 1;
    {
        bench::BenchHost host(640, 480);
        host.StartMonitoring({DeviceEntry{index, 640, 480, "bench"}});
        // Waits up to 60 s for channel 0 to record more than 20 pictures, so the moves are timed
        // against a running recorder.
        if (!bench::PumpUntil([] {
                return !g_channels.empty() && g_channels[0]->recordState.load() == CameraChannel::Recording &&
                       g_channels[0]->pictures.load() > 20;
            }, 60000))
            return f;
        // Moves are placed in wall-clock ms from this moment; "30:3" moves between began+30000 and
        // began+33000.
        const int64_t began = testscene::WallMs();
        for (const auto& [at, len] : moves.list)
            scene.MoveBetween(began + int64_t(at * 1000), began + int64_t((at + len) * 1000));
        // The condition is never true, so this just pumps events for the full duration.
        bench::PumpUntil([] { return false; }, int(duration * 1000));
        // Read before stopping, while channel 0 still exists.
        f.mostKeptBytes = g_channels[0]->mostKeptBytes.load();
        if (!host.StopAndWait(60000))
            return f;
    }
    // Counts only .avi files at any depth. A file ReadAviInfo cannot read still adds its bytes and
    // its count, but no playing time.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().extension() != ".avi")
            continue;
        ++f.files;
        f.bytes += e.file_size();
        AviInfo info;
        if (ReadAviInfo(e.path().string(), info))
            f.playedS += info.Seconds();
    }
    f.ok = true;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    double duration = 120;
    int fps = 8;
    std::string movesText = "30:3,80:3";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--duration") duration = std::atof(argv[i + 1]);
        else if (a == "--moves") movesText = argv[i + 1];
        else if (a == "--fps") fps = std::atoi(argv[i + 1]);
    }
    // An overwrite flag of 0 keeps any QT_QPA_PLATFORM the caller already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string root = fs::temp_directory_path().string() + "/wardex-motiononly-bench";
    // Clears a previous run so its files do not add to the counts.
    fs::remove_all(root);
    const Moves moves = ParseMoves(movesText);
    std::printf("scene: 640x480 MJPEG camera, 10 pictures/s, still with noise; %g s recorded at %d fps; moves %s "
                "(start s:length s)\n",
                duration, fps, movesText.c_str());
    const Figures continuous = Record(false, moves, duration, fps, root);
    const Figures motion = Record(true, moves, duration, fps, root);
    if (!continuous.ok || !motion.ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("%-16s %12s %6s %10s\n", "mode", "bytes", "files", "played s");
    std::printf("%-16s %12llu %6d %10.1f\n", "continuous", static_cast<unsigned long long>(continuous.bytes),
                continuous.files, continuous.playedS);
    std::printf("%-16s %12llu %6d %10.1f\n", "around motion", static_cast<unsigned long long>(motion.bytes),
                motion.files, motion.playedS);
    // For example, 100 MB continuous and 20 MB around motion saves 80 %. No continuous bytes gives
    // 0 rather than dividing by zero.
    const double saved = continuous.bytes ? 100.0 * (1.0 - double(motion.bytes) / double(continuous.bytes)) : 0;
    std::printf("saved: %.1f %% of the disk (%llu bytes)\n", saved,
                static_cast<unsigned long long>(continuous.bytes - std::min(continuous.bytes, motion.bytes)));
    // The 16-camera figure is simply sixteen times one camera's peak.
    std::printf("pictures kept in memory for one camera: at most %.2f MiB (16 cameras: %.1f MiB)\n",
                motion.mostKeptBytes / 1048576.0, 16 * motion.mostKeptBytes / 1048576.0);
    fs::remove_all(root);
    return 0;
}
