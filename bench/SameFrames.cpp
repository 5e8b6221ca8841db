// The second ffmpeg reference: ffmpeg encoding the demo cameras' own pictures, handed to it raw
// through a pipe, so that it encodes exactly the content the program records and draws nothing.
#include "bench/BenchRuns.h"

#include "devices/CameraDS.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <csignal>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// The demo camera's pipeline as fast as it can draw, every picture kept: a reference needs the
// pictures, not their pace.
std::string UnpacedPipeline(int camera, int fps)
{
    std::string p = CCameraDS::DemoCameraPipeline(camera, 640, 480, fps);
    auto swap = [&p](const std::string& from, const std::string& to) {
        if (size_t at = p.find(from); at != std::string::npos)
            p.replace(at, from.size(), to);
    };
    swap("is-live=true", "is-live=false");
    swap("drop=true", "drop=false");
    return p;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FfmpegResult RunFfmpegOnDemoFrames(int64_t frames, int cams, int fps, const std::string& outFile)
{
    FfmpegResult f;
    f.frames = frames;
    if (frames <= 0 || cams <= 0)
        return f;
    int fds[2];
    if (pipe(fds) != 0)
        return f;
    const std::string rate = std::to_string(fps);
    const std::string bitrate = std::to_string(static_cast<int64_t>(fps) * 640 * 480);
    const std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                           "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "640x480",
                                           "-framerate", rate, "-i", "pipe:3", "-c:v", "mpeg4", "-b:v", bitrate,
                                           "-g", "12", "-f", "avi", outFile};
    const int64_t w0 = SteadyMs();
    pid_t pid = StartQuiet(args, -1, fds[0], fds[1]);
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return f;
    }
    close(fds[0]);
    // The pictures come from a child of its own: GStreamer's threads and locks stay out of this
    // process, which forks the measured runs after this.
    pid_t feeder = fork();
    if (feeder == 0) {
        std::signal(SIGPIPE, SIG_IGN);
        // Each camera's share in one piece, so the encoder sees one camera's pictures in a row, as
        // the camera's file does.
        bool fed = true;
        for (int k = 0; k < cams && fed; ++k) {
            int64_t share = frames / cams + (k < frames % cams ? 1 : 0);
            if (share == 0)
                continue;
            cv::VideoCapture cap(UnpacedPipeline(k, fps), cv::CAP_GSTREAMER);
            cv::Mat picture;
            for (int64_t i = 0; i < share && fed; ++i) {
                fed = cap.read(picture) && picture.type() == CV_8UC3 && picture.cols == 640 &&
                      picture.rows == 480 && picture.isContinuous() &&
                      WriteAll(fds[1], picture.data, picture.total() * 3);
            }
        }
        close(fds[1]);
        _exit(fed ? 0 : 1);
    }
    close(fds[1]);
    int feederStatus = 0;
    bool fed = feeder > 0 && waitpid(feeder, &feederStatus, 0) == feeder && WIFEXITED(feederStatus) &&
               WEXITSTATUS(feederStatus) == 0;
    const bool encoded = WaitProgram(pid, &f.cpuS, nullptr);
    f.wallS = (SteadyMs() - w0) / 1000.0;
    f.ok = fed && encoded;
    return f;
}

}  // namespace bench
