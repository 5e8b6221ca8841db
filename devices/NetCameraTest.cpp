#include "devices/NetCameraTest.h"
#include "platform/UiText.h"

#include "devices/CameraDS.h"
#include "devices/NetCameraUrl.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Time given to the plain connection that finds out why a stream did not open.
constexpr int kDiagnoseConnectMs = 3000;

enum class Reach { Connected, NoSuchHost, Refused, NoAnswer, Unreachable };

// Tries a plain TCP connection to the camera's host and port, without sending anything.
Reach TryConnect(const NetCameraEndpoint& ep)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(ep.host.c_str(), std::to_string(ep.port).c_str(), &hints, &found) != 0 || !found)
        return Reach::NoSuchHost;
    Reach result = Reach::Unreachable;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        int err = rc == 0 ? 0 : errno;
        if (rc != 0 && err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                n = poll(&p, 1, kDiagnoseConnectMs);
            } while (n < 0 && errno == EINTR);
            if (n == 0) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
        close(fd);
        if (err == 0) {
            result = Reach::Connected;
            break;
        }
        if (err == ECONNREFUSED)
            result = Reach::Refused;
        else if (err == ETIMEDOUT && result != Reach::Refused)
            result = Reach::NoAnswer;
    }
    freeaddrinfo(found);
    return result;
}

std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000); }

}  // namespace

NetCameraTestResult TestNetCamera(const std::string& url)
{
    NetCameraTestResult r;
    if (!ValidateNetCameraUrl(url, &r.message))
        return r;
    CameraSource source;
    source.kind = CameraSource::Network;
    source.target = url;
    source.apiPreference = cv::CAP_FFMPEG;

    cv::VideoCapture cap;
    const auto start = std::chrono::steady_clock::now();
    const bool opened = OpenCameraCapture(cap, source);
    const auto openMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!opened) {
        NetCameraEndpoint ep;
        ParseNetCameraEndpoint(url, ep);
        switch (TryConnect(ep)) {
        case Reach::NoSuchHost:
            r.message = UiString("NetCameraTest", "找不到地址中的主机，请检查主机名或 IP 地址。");
            break;
        case Reach::Refused:
            r.message = UiString("NetCameraTest", "摄像头拒绝了连接，请检查端口号，以及摄像头是否开启了这项服务。");
            break;
        case Reach::NoAnswer:
        case Reach::Unreachable:
            r.message = UiString("NetCameraTest", "摄像头没有应答，请检查网络连接、IP 地址和摄像头电源。");
            break;
        case Reach::Connected:
            if (openMs >= kNetOpenTimeoutMs)
                r.message = UiText("NetCameraTest", "连上了摄像头，但 %1 秒内没有收到视频流。")
                                .arg(QString::fromStdString(Seconds(kNetOpenTimeoutMs)))
                                .toStdString();
            else
                r.message = UiString("NetCameraTest", "连上了摄像头，但打不开视频流，请检查地址中的路径、用户名和密码。");
            break;
        }
        return r;
    }
    // One picture, within the read time limit (a stream that ends at once gives up after a few tries).
    cv::Mat frame;
    const auto readStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 10 && frame.empty() &&
                    std::chrono::steady_clock::now() - readStart < std::chrono::milliseconds(kNetReadTimeoutMs);
         ++i) {
        try {
            cap.read(frame);
        } catch (const cv::Exception&) {
            frame.release();
        }
    }
    cap.release();
    if (frame.empty()) {
        r.message = UiText("NetCameraTest", "视频流已打开，但 %1 秒内没有收到画面。")
                        .arg(QString::fromStdString(Seconds(kNetReadTimeoutMs)))
                        .toStdString();
        return r;
    }
    r.ok = true;
    r.width = frame.cols;
    r.height = frame.rows;
    r.message = UiText("NetCameraTest", "连接成功，画面大小 %1x%2。").arg(r.width).arg(r.height).toStdString();
    return r;
}
