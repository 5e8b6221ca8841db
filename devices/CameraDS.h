// Camera enumeration (V4L2 capture nodes, then the demo cameras) and how each index is opened; any thread, no shared state.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/videoio.hpp>

// How one enumerated camera is opened by cv::VideoCapture.
struct CameraSource {
    enum Kind { None = 0, V4l2Node = 1, Demo = 2 };
    Kind kind = None;
    std::string name;     // display name, UTF-8 (the V4L2 card text, or the demo camera's name)
    std::string target;   // node path for V4l2Node, GStreamer pipeline for Demo
    int apiPreference = cv::CAP_ANY;  // cv::CAP_V4L2 or cv::CAP_GSTREAMER
};

class CCameraDS {
public:
    // Size of a caller's name buffer, terminator included.
    static constexpr int kNameBufferSize = 260;
    // Highest number of demo cameras WARDEX_DEMO_CAMERAS may ask for.
    static constexpr int kMaxDemoCameras = 16;

    // What VIDIOC_QUERYCAP tells about one node.
    struct NodeInfo {
        uint32_t capabilities = 0;
        uint32_t deviceCaps = 0;
        std::string card;  // raw bytes of the card field, without the terminator
    };
    // Queries one node; false when it is no V4L2 device (or cannot be opened).
    using NodeProbe = std::function<bool(const std::string& path, NodeInfo& info)>;

    // Scans folder (default /dev) for video<N> nodes with the real V4L2 query.
    explicit CCameraDS(std::string folder = "/dev");
    // Same, with a replacement for the V4L2 query (tests).
    CCameraDS(std::string folder, NodeProbe probe);
    virtual ~CCameraDS();

    // Number of cameras: capture nodes of the folder, then the demo cameras. 0 when there are none.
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
    // Number of demo cameras from WARDEX_DEMO_CAMERAS: 0 to 16, anything else counts as 0.
    static int DemoCameraCount();
    // Name of every demo camera ("Demo camera").
    static std::string DemoCameraName();
    // GStreamer pipeline of the demo camera with 0-based number n: a live, moving test pattern of
    // its own, BGR 640x480 at 25 frames per second.
    static std::string DemoCameraPipeline(int n);
    // Copies name into buf as described for GetDeviceName; returns the bytes written before the
    // terminator, or -1 when buf is null or bufLen < 1 (nothing written).
    static int CopyNameUtf8(std::string_view name, char* buf, int bufLen);

private:
    // The video<N> entries of the folder in numeric order; false when it cannot be read.
    bool ListNodes(std::vector<std::string>& paths) const;
    bool EnumerateInto(std::vector<CameraSource>& out) const;

    std::string m_folder;
    NodeProbe m_probe;
};

// Opens the camera at enumeration index deviceIndex the way the enumeration says (node path with
// cv::CAP_V4L2, or the demo pipeline with cv::CAP_GSTREAMER). Returns cap.isOpened().
bool OpenCameraCapture(cv::VideoCapture& cap, int deviceIndex);
// Same for an already enumerated source.
bool OpenCameraCapture(cv::VideoCapture& cap, const CameraSource& source);
