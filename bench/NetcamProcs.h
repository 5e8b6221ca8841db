// The processes of a network-camera benchmark run: RTSP camera servers, the real program started
// on a profile of network cameras in a folder of its own, ffmpeg copies of a camera, and stopping
// any of them. Driver thread only (it changes the driver's environment while it writes a profile).
#pragma once
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace bench {

// One rtsp_test_server: what it sends and where.
struct ServerSetup {
    std::string exe;
    std::string size = "1920x1080";
    int fps = 15;
    std::string codec = "h264";  // h264, h265, mjpeg
    std::string path = "/cam";
    std::vector<std::string> extra;  // more arguments, e.g. the server's own stall
};

struct CameraServer {
    pid_t pid = -1;
    std::string url;  // rtsp://127.0.0.1:<port><path>; empty when it did not start
};

// How a started program ended.
struct Ended {
    bool exited = false;  // ended by itself (after the signal) rather than killed
    int status = 0;       // wait status
    double cpuS = -1;     // its whole life's user and system CPU (from wait4)
};

// What the program's profile holds for a run.
struct ProgramProfile {
    int cameras = 0;
    // Each camera's address and small stream, camera i taking entry i % size (a camera server
    // carries only so many clients); empty subUrls: no small stream.
    std::vector<std::string> urls, subUrls;
    bool hidden = false;      // started hidden (auto/hide, "/auto"), else shown
    bool detect = false;      // motion detection (profile detect/motion)
};

// Starts the server on a free port of 127.0.0.1 and waits (up to 30 s) until it listens.
CameraServer StartCameraServer(const ServerSetup& setup, const std::string& logFile);
// Starts args (no shell) with the given variables added to the environment (an empty value
// removes one), stdin on /dev/null and stdout and stderr appended to logFile. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& logFile);
// Sends sig (0: none) and waits up to timeoutMs for the process to end; SIGKILL after that.
Ended StopProcess(pid_t pid, int sig, int timeoutMs);

// The folders of one program run below runDir: home/ (HOME and XDG folders), runtime/, save/.
std::string SaveFolderOf(const std::string& runDir);
// Writes the program's profile below runDir/home: no camera dialog, the recording folder, no
// segment restarts, no update check on the network, the network cameras, window and detection.
bool WriteProgramProfile(const std::string& runDir, const ProgramProfile& profile);
// Starts the program (offscreen, its own HOME and XDG folders below runDir, no demo cameras;
// "/auto" when hidden), stderr into runDir/wardex.log. cacheDir is shared by all runs (the
// GStreamer registry). The pid, or -1.
pid_t StartProgram(const std::string& exe, const std::string& runDir, const std::string& cacheDir, bool hidden);
// One ffmpeg copy of url into file: -rtsp_transport tcp -c copy, the container from the file's
// extension (.mkv, .avi). The pid, or -1.
pid_t StartFfmpegCopy(const std::string& url, const std::string& file);

}  // namespace bench
