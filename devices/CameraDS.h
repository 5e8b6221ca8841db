// Camera enumeration (V4L2 capture nodes, then the user's network cameras, then the demo
// cameras) and how each index is opened; any thread, no shared state.
#pragma once
#include "settings/NetCameraList.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/videoio.hpp>

// How one enumerated camera is opened by cv::VideoCapture.
struct CameraSource {
    enum Kind { None = 0, V4l2Node = 1, Demo = 2, Network = 3 };
    Kind kind = None;
    // Display name, UTF-8: the V4L2 card text, the network camera's name (its address with the
    // credentials masked when it has none) or the demo camera's name. Never holds a password.
    std::string name;
    // Node path for V4l2Node, stream address for Network (may hold a user name and password:
    // show it only through MaskUrlCredentials), GStreamer pipeline for Demo.
    std::string target;
    int apiPreference = cv::CAP_ANY;  // cv::CAP_V4L2, cv::CAP_FFMPEG or cv::CAP_GSTREAMER
    // V4l2Node: the /dev/v4l/by-id or by-path link of the camera when udev made one ("" when
    // not). ResolveStableIdentity turns it into the node the camera has now.
    std::string stableId;
    int demoNumber = -1;  // Demo: 0-based number of the demo camera
    // Network: the camera's small stream (empty: none), credentials as in target; and whether its
    // recording copies the stream as it came (else it is encoded again with the time label).
    std::string subTarget;
    bool copyStream = false;
};

// Time limits for opening a network stream and for each read from it.
constexpr int kNetOpenTimeoutMs = 5000;
constexpr int kNetReadTimeoutMs = 5000;

class CCameraDS {
public:
    // Size of a caller's name buffer, terminator included.
    static constexpr int kNameBufferSize = 260;
    // Highest number of demo cameras WARDEX_DEMO_CAMERAS may ask for.
    static constexpr int kMaxDemoCameras = 36;

    // What VIDIOC_QUERYCAP tells about one node.
    struct NodeInfo {
        uint32_t capabilities = 0;
        uint32_t deviceCaps = 0;
        std::string card;  // raw bytes of the card field, without the terminator
    };
    // Queries one node; false when it is no V4L2 device (or cannot be opened).
    using NodeProbe = std::function<bool(const std::string& path, NodeInfo& info)>;

    // Scans folder (default /dev) for video<N> nodes with the real V4L2 query; the network
    // cameras come from the profile (theSettings) at each enumeration.
    explicit CCameraDS(std::string folder = "/dev");
    // Same, with a replacement for the V4L2 query (tests).
    CCameraDS(std::string folder, NodeProbe probe);
    virtual ~CCameraDS();

    // Enumerates this list of network cameras instead of the profile's.
    void SetNetworkCameras(std::vector<NetCamera> cameras) { m_netCameras = std::move(cameras); }

    // Number of cameras: capture nodes of the folder, then the network cameras, then the demo
    // cameras. 0 when there are none.
    int CountDevices() const;
    // Writes the UTF-8 name of camera `index` into buf (bufLen bytes with the terminator), cut at a
    // character boundary (and before any byte that is not valid UTF-8). Nothing is written for an
    // index out of range. Returns 1 when the cameras could be listed, 0 when the folder could not
    // be read and there are no demo cameras.
    int GetDeviceName(int index, char* buf, int bufLen = kNameBufferSize) const;
    // How camera `index` is opened; false (and `out` untouched) for an index out of range.
    bool GetDeviceSource(int index, CameraSource& out) const;
    // The whole enumeration in device-index order.
    std::vector<CameraSource> Enumerate() const;

    // The real V4L2 query: a character device whose VIDIOC_QUERYCAP succeeds.
    static bool QueryV4l2Node(const std::string& path, NodeInfo& info);
    // True when the node captures video frames (metadata, output and codec nodes are not cameras).
    static bool IsCaptureNode(const NodeInfo& info);
    // Number of demo cameras from WARDEX_DEMO_CAMERAS: 0 to kMaxDemoCameras, anything else counts as 0.
    static int DemoCameraCount();
    // Starts GStreamer, which the demo cameras run on, when there are any. Called first thing, while
    // the process has one thread: the first start builds GStreamer's plugin registry in helper
    // processes, and a helper it cannot start makes it load every plugin into this process, where
    // a plugin whose own thread cannot be started ends the process. False (and why) when it
    // could not start; the demo cameras then fail to open like any camera.
    // GStreamer is first started in a child process: a thread refused inside it (GLib ends the
    // process then) is an error here, with the system's words, and GStreamer is not started.
    static bool PrepareDemoCameras(std::string& error);
    // Why PrepareDemoCameras failed; empty when it did not. Set before any thread exists.
    static std::string& DemoCamerasFault();
    // Name of every demo camera in the interface's language ("演示摄像头", "Demo camera"). Any thread.
    static std::string DemoCameraName();
    // GStreamer pipeline of the demo camera with 0-based number n: a live, moving test pattern of
    // its own, BGR at fps frames per second (25 unless asked; 1 to 100), 640x480 or the given size.
    static std::string DemoCameraPipeline(int n, int width = 640, int height = 480, int fps = kDemoFps);
    static constexpr int kDemoFps = 25;
    // Display name of a network camera: its name, or its masked address when it has none.
    static std::string NetworkCameraName(const NetCamera& camera);
    // Copies name into buf as described for GetDeviceName; returns the bytes written before the
    // terminator, or -1 when buf is null or bufLen < 1 (nothing written).
    static int CopyNameUtf8(std::string_view name, char* buf, int bufLen);

private:
    // The video<N> entries of the folder in numeric order; false when it cannot be read.
    bool ListNodes(std::vector<std::string>& paths) const;
    bool EnumerateInto(std::vector<CameraSource>& out) const;

    std::string m_folder;
    NodeProbe m_probe;
    std::optional<std::vector<NetCamera>> m_netCameras;
};

// Sets RTSP over TCP for OpenCV's FFmpeg capture (OPENCV_FFMPEG_CAPTURE_OPTIONS
// "rtsp_transport;tcp") unless the variable is already set, which the user's choice then stays.
// Changes the environment: call once at program start, before any other thread exists.
// Returns true when it set the variable.
bool PrepareNetworkCameraCapture();

// Opens a camera the way its source says and asks it for a capture size (width and height > 0;
// an empty size asks for nothing):
// - V4l2Node: the node its stable identity points at now (the enumerated node when it has none
//   or the link is gone), with cv::CAP_V4L2; the size is set on the open capture and the driver
//   picks the nearest it has.
// - Network: only an address ValidateNetCameraUrl accepts, handed to cv::CAP_FFMPEG as one
//   argument with the open and read time limits kNetOpenTimeoutMs and kNetReadTimeoutMs, so
//   neither an open nor a read of a dead stream blocks for longer. A stream has the size its
//   camera sends; it cannot be asked for another.
// - Demo: the demo pattern in the asked size (16 to 4096 per side, else 640x480).
// With fps > 0 the camera is also asked for that frame rate: a V4L2 camera through its stream
// parameters (CAP_PROP_FPS; the driver takes the nearest rate it has, and a camera that refuses
// keeps its own), a demo camera by its pipeline's frame rate (rounded, 1 to 100). A network
// stream sends at its camera's rate.
// Returns cap.isOpened(); a failed open leaves cap released. Writes nothing to stdout or stderr
// of its own.
bool OpenCameraCapture(cv::VideoCapture& cap, const CameraSource& source, cv::Size size = cv::Size(),
                       double fps = 0);
// Opens the camera at enumeration index deviceIndex, asking for its stored size
// (CameraSize::Requested).
bool OpenCameraCapture(cv::VideoCapture& cap, int deviceIndex);
