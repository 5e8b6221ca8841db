// Test helpers: Matroska copies of a camera's stream made with the ffmpeg program (from the RTSP
// test server, or from a test pattern), and the picture ffmpeg itself shows at a moment of a
// file. Test thread.
#pragma once
#include "support/FrameCounter.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <memory>
#include <string>

namespace mkvfix {

// Starts ffmpeg on args (after "-v error -y"), its output into stdoutFile when given; the caller
// waits for it.
inline std::unique_ptr<QProcess> StartFfmpeg(const QStringList& args, const std::string& stdoutFile = {})
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!stdoutFile.empty())
        p->setStandardOutputFile(QString::fromStdString(stdoutFile));
    p->start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + args);
    return p;
}

inline bool Finished(QProcess& p, int timeoutMs = 120000)
{
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(timeoutMs))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Copies `seconds` of an RTSP stream into a Matroska file, as it streams, with the tag that names
// its first picture's moment. toPipe: written as through a pipe (no index, as a killed writer leaves it).
inline QStringList CopyRtspArgs(const std::string& url, const std::string& path, double seconds, int64_t firstMs,
                                bool toPipe = false)
{
    QStringList a{"-rtsp_transport", "tcp", "-i", QString::fromStdString(url), "-c", "copy", "-an",
                  "-metadata", "WARDEX_FIRST_PICTURE_MS=" + QString::number(firstMs), "-t", QString::number(seconds),
                  "-flush_packets", "1"};
    if (toPipe)
        a << "-f" << "matroska" << "pipe:1";
    else
        a << QString::fromStdString(path);
    return a;
}

// The picture `ffmpeg -ss seconds -i path -frames:v 1` gives, as BGR of the given size.
inline cv::Mat FfmpegPictureAt(const std::string& path, double seconds, int width, int height)
{
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i",
                       QString::fromStdString(path), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    const QByteArray bytes = p.readAllStandardOutput();
    if (bytes.size() != static_cast<qsizetype>(width) * height * 3)
        return {};
    return cv::Mat(height, width, CV_8UC3, const_cast<char*>(bytes.data())).clone();
}

inline int FfmpegNumberAt(const std::string& path, double seconds, int width, int height)
{
    return testnet::ReadFrameCounter(FfmpegPictureAt(path, seconds, width, height));
}

// Mean difference of two pictures of one size per channel value; a large number when they differ in size.
inline double MeanDifference(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || a.size() != b.size() || a.type() != b.type())
        return 1e9;
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3.0;
}

}  // namespace mkvfix
