/*
 * Measures what detection costs. First it times the CPU of one analysed picture on this thread:
 * for motion, and for faces when the cascade loads. Then it records with the engine three times in
 * forked children, with detection off, motion only, and motion plus faces, and probes each run's
 * files with ffprobe. A table shows the cores each run used, the change against the off run and
 * the worst gap between played and recorded time, then each detection mode is checked against a 10
 * % CPU goal over the off run.
 */
#include "bench/DetectionBench.h"

#include "engine/EventAnalyser.h"
#include "engine/MotionDetector.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace bench {
namespace {

double ThreadCpuMs()
{
    // Only this thread's CPU, so the per-picture cost is not mixed with other threads' work.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// A 640x480 scene with noise and a block that moves in every picture.
cv::Mat Picture(int n)
{
    // Built on the first call; every later picture is a copy of it with the block drawn in.
    static cv::Mat room;
    if (room.empty()) {
        // A 12 x 9 grid of random colours scaled up with cubic interpolation gives a smoothly
        // varying scene; the fixed seed makes it the same each run.
        cv::Mat coarse(9, 12, CV_8UC3);
        cv::RNG rng(3);
        rng.fill(coarse, cv::RNG::UNIFORM, 60, 190);
        cv::resize(coarse, room, cv::Size(640, 480), 0, 0, cv::INTER_CUBIC);
    }
    cv::Mat img = room.clone();
    // The block moves 9 px per picture: picture 3 puts it at x 67, and with 32 pictures it stays
    // between x 40 and 319.
    cv::rectangle(img, cv::Rect(40 + (n * 9) % 480, 180, 80, 80), cv::Scalar(20, 20, 20), cv::FILLED);
    return img;
}

void PrintAnalysisCost()
{
    MotionDetector detector;
    constexpr int kPictures = 400;
    std::vector<cv::Mat> pictures;
    for (int i = 0; i < 32; ++i)
        pictures.push_back(Picture(i));
    // One picture is analysed before timing, so the detector's first-use setup is not counted.
    detector.Analyse(pictures[0]);
    double t0 = ThreadCpuMs();
    cv::Mat handed;
    for (int i = 0; i < kPictures; ++i) {
        // The capture worker's copy of the analysis width, then the detector on it.
        handed = EventAnalyser::AnalysisCopy(pictures[size_t(i) % pictures.size()]);
        detector.Analyse(handed);
    }
    // Average CPU milliseconds per picture.
    const double motionMs = (ThreadCpuMs() - t0) / kPictures;

    // What the analysis gets: a copy of the analysis width, as the capture workers hand it over.
    FaceFinder faces;
    double faceMs = -1;
    if (faces.Load(DetectionOptions::kDefaultCascade)) {
        constexpr int kFaces = 40;
        std::vector<cv::Mat> small(pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i)
            small[i] = EventAnalyser::AnalysisCopy(pictures[i]);
        t0 = ThreadCpuMs();
        for (int i = 0; i < kFaces; ++i)
            faces.SearchNow(small[size_t(i) % small.size()], cv::Rect(0, 0, 0, 0));
        faceMs = (ThreadCpuMs() - t0) / kFaces;
    }
    std::printf("\nDetection, CPU of one analysed 640x480 picture (one thread)\n");
    std::printf("  motion (the queued copy, grey %d px wide, against the background): %.2f ms\n", MotionDetector::kWorkWidth,
                motionMs);
    if (faceMs >= 0)
        std::printf("  faces (Haar cascade, whole picture, at most %d px wide; only pictures with motion, within %.1f %% of a core): %.2f ms\n",
                    EventAnalyser::kAnalysisWidth, FaceFinder::kCpuShare * 100, faceMs);
    else
        std::printf("  faces: no cascade at %s\n", DetectionOptions::kDefaultCascade);
}

double WorstDeviationOf(const RunResult& r)
{
    double worst = 0;
    for (const CamResult& c : r.cams_) {
        // One camera without probe figures makes the whole result NaN.
        if (c.fileFrames < 0 || c.fileFps <= 0)
            return NAN;
        const double play = c.fileFrames / c.fileFps;
        const double wall = (r.stopMs - c.firstFrameMs) / 1000.0;
        // Example: 390 frames at 25 fps play 15.6 s against 15.0 s of wall time, +4 %.
        const double dev = wall > 0 ? (play - wall) / wall * 100 : 0;
        // The sign is kept; the deviation largest in size wins.
        if (std::fabs(dev) > std::fabs(worst))
            worst = dev;
    }
    return worst;
}

}  // namespace

void RunDetectionCase(const Options& opt, const std::string& cacheDir)
{
    PrintAnalysisCost();
    const char* names[] = {"off", "motion", "motion+faces"};
    RunResult runs[3];
    for (int mode = 0; mode < 3; ++mode) {
        // A copy per mode, so only detectMode differs between the three runs.
        Options o = opt;
        o.detectMode = mode;
        const std::string dir = opt.root + "/detect-" + std::to_string(mode);
        std::printf("[%d cameras, fps %d] detection %s, recording %.0f s ...\n", opt.detectCams, opt.detectFps,
                    names[mode], opt.duration);
        std::fflush(stdout);
        runs[mode] = InChild(dir, cacheDir, opt.detectCams,
                             [&] { return RunEngine(opt.detectCams, opt.detectFps, Mode::Record, opt.duration, o, dir); });
        if (runs[mode].ok)
            for (CamResult& c : runs[mode].cams_)
                ProbeFile(c);
        else
            std::printf("  failed: %s\n", runs[mode].error.c_str());
        // The directory is removed only after ProbeFile has read its files.
        if (!opt.keep) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    std::printf("\nDetection, %d demo cameras at fps %d (process CPU in the measured window)\n", opt.detectCams,
                opt.detectFps);
    std::printf("%-13s | %6s | %9s | %8s\n", "detection", "cores", "vs off", "worst %");
    for (int mode = 0; mode < 3; ++mode) {
        const RunResult& r = runs[mode];
        if (!r.ok)
            continue;
        const double cores = r.cpuS / r.windowS;
        // With a failed off run the change column shows 0.
        const double off = runs[0].ok ? runs[0].cpuS / runs[0].windowS : 0;
        std::printf("%-13s | %6.2f | %+8.1f%% | %+7.2f\n", names[mode], cores, off > 0 ? (cores - off) / off * 100 : 0.0,
                    WorstDeviationOf(r));
    }
    // The goal counts both: detection as the defaults run it finds faces too.
    const char* goals[] = {nullptr, "motion detection", "motion and face detection"};
    for (int mode = 1; mode <= 2; ++mode) {
        // A goal is checked only when both the off run and that mode's run succeeded.
        if (!runs[0].ok || !runs[size_t(mode)].ok)
            continue;
        const double off = runs[0].cpuS / runs[0].windowS, on = runs[size_t(mode)].cpuS / runs[size_t(mode)].windowS;
        const double more = off > 0 ? (on - off) / off * 100 : 0;
        std::printf("  goal, %s adds at most 10 %% CPU to %d cameras: %+.1f %% (%s)\n", goals[mode], opt.detectCams,
                    more, more <= 10 ? "met" : "MISSED");
    }
}

}  // namespace bench
