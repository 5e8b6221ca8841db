#include "devices/NetCameraTest.h"
#include "platform/UiText.h"

#include "devices/CameraDS.h"
#include "devices/NetCameraUrl.h"
#include "devices/NetStream.h"


namespace {

std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000); }

std::string FailureMessage(NetFailure failure)
{
    switch (failure) {
    case NetFailure::NoSuchHost:
        return UiString("NetCameraTest", "找不到地址中的主机，请检查主机名或 IP 地址。");
    case NetFailure::Refused:
        return UiString("NetCameraTest", "摄像头拒绝了连接，请检查端口号，以及摄像头是否开启了这项服务。");
    case NetFailure::NoAnswer:
        return UiString("NetCameraTest", "摄像头没有应答，请检查网络连接、IP 地址和摄像头电源。");
    case NetFailure::Unauthorized:
        return UiString("NetCameraTest", "用户名或密码错误，请检查地址中的用户名和密码。");
    case NetFailure::NotFound:
        return UiString("NetCameraTest", "地址不存在：摄像头上没有这个路径，请检查地址中的路径。");
    case NetFailure::NoPicture:
    case NetFailure::Lost:
        return UiText("NetCameraTest", "连上了摄像头，但 %1 秒内没有收到视频流。")
            .arg(QString::fromStdString(Seconds(kNetOpenTimeoutMs)))
            .toStdString();
    default:
        return UiString("NetCameraTest", "连上了摄像头，但打不开视频流，请检查地址中的路径、用户名和密码。");
    }
}

}  // namespace

NetCameraTestResult TestNetCamera(const std::string& url)
{
    NetCameraTestResult r;
    if (!ValidateNetCameraUrl(url, &r.message))
        return r;
    // The test opens the stream the way a monitoring run does: a stream that gives no picture
    // did not open.
    NetStream stream;
    cv::Mat frame;
    if (!stream.Open(url, kNetOpenTimeoutMs) || !stream.Next(kNetReadTimeoutMs) || !stream.Picture(frame)) {
        r.message = FailureMessage(stream.Failure());
        return r;
    }
    r.ok = true;
    r.width = frame.cols;
    r.height = frame.rows;
    r.message = UiText("NetCameraTest", "连接成功，画面大小 %1x%2。").arg(r.width).arg(r.height).toStdString();
    return r;
}
