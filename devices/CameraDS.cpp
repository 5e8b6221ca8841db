/*
 * Finds the sources the program can record from, and opens a cv::VideoCapture on one of them. The
 * sources are V4L2 capture nodes in a device folder, the configured network cameras, and as many
 * GStreamer test-pattern demo cameras as WARDEX_DEMO_CAMERAS asks for. CCameraDS lists them in
 * that fixed order, and every name or source lookup enumerates again, so an index keeps pointing
 * at the same source only while the nodes, the network list and the demo count stay the same.
 * Nodes are probed through a replaceable NodeProbe, which by default is a VIDIOC_QUERYCAP query.
 * Demo cameras need GStreamer, which PrepareDemoCameras first tries in a child process and then
 * starts in this one, keeping any failure in one shared fault string.
 */
#include "devices/CameraDS.h"

#include "devices/CameraSize.h"
#include "devices/NetCameraUrl.h"
#include "devices/V4l2Info.h"
#include "platform/ThreadStart.h"
#include "platform/UiText.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gst/gst.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// "video" followed by decimal digits only; the number goes to `number`.
bool ParseNodeName(const char* name, unsigned long& number)
{
    // sizeof kPrefix - 1 is the prefix's length without its terminator. Digits are limited to nine
    // so the number fits in unsigned long. Example: "video12" gives 12, while "video", "video1a"
    // and "video01x" are refused.
    static const char kPrefix[] = "video";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return false;
    const char* digits = name + sizeof kPrefix - 1;
    if (*digits == '\0' || std::strlen(digits) > 9)
        return false;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    number = std::strtoul(digits, nullptr, 10);
    return true;
}

// Length of the valid UTF-8 sequence at s (at most n bytes available), 0 when it is not valid.
int Utf8SequenceLength(const unsigned char* s, size_t n)
{
    // Lead bytes 0xC0, 0xC1 and from 0xF5 up are refused outright, and each continuation byte must
    // match 10xxxxxx. Example: E2 82 AC decodes to 0x20AC, length 3. E0 80 80 decodes to 0 and is
    // refused as overlong.
    unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    int len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the available bytes counts as invalid.
    if (n < static_cast<size_t>(len))
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;  // overlong or beyond Unicode
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0;  // surrogate halves are not characters
    return len;
}

// The demo cameras' test patterns: each one moves and looks different from the others from its
// first frame on. Only generators that repaint a frame cheaply (bars, colour bars, checkers) are
// used: a camera's driver hands over a picture for next to nothing, and with many demo cameras
// the costly ones (balls, zone plates, snow, gradients, 0.8 to 1.7 ms a picture at 640x480,
// against 0.3 to 0.7 for these) would cost more than recording them.
constexpr const char* kDemoPatterns[CCameraDS::kMaxDemoCameras] = {
    "pattern=smpte horizontal-speed=4",
    "pattern=bar horizontal-speed=3",
    "pattern=checkers-8 horizontal-speed=2",
    "pattern=smpte75 horizontal-speed=-4",
    "pattern=bar horizontal-speed=-3 foreground-color=0xff00ff00 background-color=0xff500010",
    "pattern=bar horizontal-speed=-2 foreground-color=0xffffa000 background-color=0xff206020",
    "pattern=smpte100 horizontal-speed=4",
    "pattern=checkers-4 horizontal-speed=-3",
    "pattern=bar horizontal-speed=3 foreground-color=0xffffffff background-color=0xff202060",
    "pattern=bar horizontal-speed=-4 foreground-color=0xff00ffff background-color=0xff602020",
    "pattern=bar horizontal-speed=2 foreground-color=0xffffff00 background-color=0xff206060",
    "pattern=bar horizontal-speed=-3 foreground-color=0xffff8000 background-color=0xff604020",
    "pattern=bar horizontal-speed=5 foreground-color=0xff80ff80 background-color=0xff404040",
    "pattern=bar horizontal-speed=-2 foreground-color=0xffff80c0 background-color=0xff200040",
    "pattern=bar horizontal-speed=4 foreground-color=0xff2020ff background-color=0xff603060",
    "pattern=bar horizontal-speed=-5 foreground-color=0xffff4040 background-color=0xff606020",
    "pattern=bar horizontal-speed=1 foreground-color=0xff40ff40 background-color=0xff208060",
    "pattern=bar horizontal-speed=-1 foreground-color=0xff00c0ff background-color=0xff008040",
    "pattern=bar horizontal-speed=3 foreground-color=0xffffffff background-color=0xff802020",
    "pattern=bar horizontal-speed=-4 foreground-color=0xff00ffff background-color=0xff2040a0",
    "pattern=bar horizontal-speed=2 foreground-color=0xffffff00 background-color=0xff808080",
    "pattern=bar horizontal-speed=-3 foreground-color=0xffff8000 background-color=0xffa06000",
    "pattern=bar horizontal-speed=5 foreground-color=0xff80ff80 background-color=0xff400060",
    "pattern=bar horizontal-speed=-2 foreground-color=0xffff80c0 background-color=0xff004080",
    "pattern=bar horizontal-speed=4 foreground-color=0xff2020ff background-color=0xff406020",
    "pattern=bar horizontal-speed=-5 foreground-color=0xffff4040 background-color=0xff000000",
    "pattern=bar horizontal-speed=1 foreground-color=0xff40ff40 background-color=0xff20a0a0",
    "pattern=bar horizontal-speed=-1 foreground-color=0xff00c0ff background-color=0xffa020a0",
    "pattern=bar horizontal-speed=3 foreground-color=0xffffffff background-color=0xff60a020",
    "pattern=bar horizontal-speed=-4 foreground-color=0xff00ffff background-color=0xff2060c0",
    "pattern=bar horizontal-speed=2 foreground-color=0xffffff00 background-color=0xffc06060",
    "pattern=bar horizontal-speed=-3 foreground-color=0xffff8000 background-color=0xff3c3c78",
    "pattern=bar horizontal-speed=5 foreground-color=0xff80ff80 background-color=0xff787830",
    "pattern=bar horizontal-speed=-2 foreground-color=0xffff80c0 background-color=0xff7840a0",
    "pattern=bar horizontal-speed=4 foreground-color=0xff2020ff background-color=0xff00a060",
    "pattern=bar horizontal-speed=-5 foreground-color=0xffff4040 background-color=0xffa0a0a0",
};

}  // namespace

// Delegates with the real V4L2 query as the probe.
CCameraDS::CCameraDS(std::string folder) : CCameraDS(std::move(folder), &CCameraDS::QueryV4l2Node) {}

// A null probe falls back to QueryV4l2Node, so m_probe can be called without a check.
CCameraDS::CCameraDS(std::string folder, NodeProbe probe)
    : m_folder(std::move(folder)), m_probe(std::move(probe))
{
    if (!m_probe)
        m_probe = &CCameraDS::QueryV4l2Node;
}

CCameraDS::~CCameraDS() = default;

// Only character devices are opened, and the node is closed right after the capability query. open
// and ioctl are retried when a signal interrupts them. The card array need not end in a
// terminator, so strnlen bounds the copy by its size.
bool CCameraDS::QueryV4l2Node(const std::string& path, NodeInfo& info)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    v4l2_capability cap {};
    int rc;
    do {
        rc = ioctl(fd, VIDIOC_QUERYCAP, &cap);
    } while (rc < 0 && errno == EINTR);
    close(fd);
    if (rc < 0)
        return false;
    info.capabilities = cap.capabilities;
    info.deviceCaps = cap.device_caps;
    const char* card = reinterpret_cast<const char*>(cap.card);
    info.card.assign(card, strnlen(card, sizeof cap.card));
    return true;
}

bool CCameraDS::IsCaptureNode(const NodeInfo& info)
{
    // device_caps describes this node; without V4L2_CAP_DEVICE_CAPS only the whole device is known.
    uint32_t caps = (info.capabilities & V4L2_CAP_DEVICE_CAPS) ? info.deviceCaps : info.capabilities;
    // Example: a node that reports both VIDEO_CAPTURE and VIDEO_M2M in its caps is refused by the
    // next line.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
        return false;
    // A memory-to-memory node (a hardware codec or scaler) is not a camera.
    return !(caps & (V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE));
}

namespace {

// GStreamer started in a child first: what it does the first time (its plugin registry, and with
// no helper process to spare every plugin loaded in-process, some of which start threads through
// GLib, which ends the process when the system refuses one) happens there. Empty when the child
// started it; else why not.
std::string TryGStreamerInChild()
{
    // The pipe carries the child's error text back. The parent reads until end of file, which
    // comes once the child has exited and its write end is closed.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        // A failed fork is noted as a refused thread, and the reason returned is the refusal
        // reason.
        NoteThreadRefusal(err);
        return "fork: " + ThreadRefusalReason();
    }
    if (pid == 0) {
        ::close(fds[0]);
        GError* failure = nullptr;
        // The first-time GStreamer work runs here; a crash in it ends only the child.
        const bool ok = gst_init_check(nullptr, nullptr, &failure);
        if (!ok && failure && failure->message)
            (void)!::write(fds[1], failure->message, std::strlen(failure->message));
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    std::string said;
    char buf[512];
    // read gives 0 at end of file. A negative result is retried only on EINTR; any other error
    // stops reading, keeping what has already arrived.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            said.append(buf, size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    // Reaps the child, waiting again whenever a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFSIGNALED(status)) {
        // GLib ends a process whose thread the system refused (SIGTRAP or SIGABRT).
        if (!CanStartThread())
            return ThreadRefusalReason();
        return std::string("GStreamer: ") + strsignal(WTERMSIG(status));
    }
    // A non-zero exit returns the text the child wrote, or a generic sentence when it wrote
    // nothing.
    return said.empty() ? std::string("GStreamer could not be started") : said;
}

// GStreamer says so when the system refuses it a thread (a camera's pipeline then does not
// start): the refusal is noted as the program's own are, so the camera can say why.
void WatchGStreamerThreads(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    // Any GStreamer warning or critical message that contains "creating thread" is noted as a
    // refusal with EAGAIN. Every message still goes to GLib's default handler, so it is printed as
    // usual.
    if (message && std::strstr(message, "creating thread"))
        NoteThreadRefusal(EAGAIN);
    g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

// Returns true at once when there are no demo cameras or GStreamer is already initialised, so
// repeated calls are cheap. Otherwise the child trial runs first, and only when it succeeds are
// the log handler installed and GStreamer initialised in this process. Either failure puts the
// reason both in error and in DemoCamerasFault.
bool CCameraDS::PrepareDemoCameras(std::string& error)
{
    if (DemoCameraCount() == 0 || gst_is_initialized())
        return true;
    error = TryGStreamerInChild();
    if (!error.empty()) {
        DemoCamerasFault() = error;
        return false;
    }
    g_log_set_handler("GStreamer", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), WatchGStreamerThreads,
                      nullptr);
    GError* failure = nullptr;
    if (gst_init_check(nullptr, nullptr, &failure))
        return true;
    error = failure && failure->message ? failure->message : "GStreamer could not be started";
    // The GError from the failed init is freed only after its message has been copied into error.
    if (failure)
        g_error_free(failure);
    DemoCamerasFault() = error;
    return false;
}

// A function-local static, so every caller reads and writes the same fault text.
std::string& CCameraDS::DemoCamerasFault()
{
    static std::string fault;
    return fault;
}

int CCameraDS::DemoCameraCount()
{
    // Only one or two decimal digits are accepted, and any other value, or a count above
    // kMaxDemoCameras, means no demo cameras. Example: "4" and "04" give 4, while "-1", " 4" and
    // "100" give 0.
    const char* v = std::getenv("WARDEX_DEMO_CAMERAS");
    if (!v || !*v || std::strlen(v) > 2)
        return 0;
    int n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        n = n * 10 + (*p - '0');
    }
    return n <= kMaxDemoCameras ? n : 0;
}

std::string CCameraDS::DemoCameraName()
{
    // One name for all of them, in the interface's language: the dialog and the recordings tell
    // them apart by "#<index + 1>".
    return UiString("CCameraDS", "演示摄像头");
}

// A rate outside 1 to 100 falls back to kDemoFps, and n wraps round the pattern table. With
// drop=true and max-buffers=2 the appsink keeps at most two frames, dropping older ones when
// reading falls behind. sync=false hands frames over without waiting on the clock. Example: n 0 at
// 640x480 and 8 fps ends with "width=640,height=480,framerate=8/1".
std::string CCameraDS::DemoCameraPipeline(int n, int width, int height, int fps)
{
    if (fps < 1 || fps > 100)
        fps = kDemoFps;
    // The pattern is drawn in BGR straight away, as a camera's driver delivers it: no conversion.
    return std::string("videotestsrc is-live=true ") + kDemoPatterns[n % kMaxDemoCameras] +
           " ! video/x-raw,format=BGR,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=" + std::to_string(fps) + "/1 ! appsink drop=true max-buffers=2 sync=false";
}

std::string CCameraDS::NetworkCameraName(const NetCamera& camera)
{
    // Without a name, the URL is shown after passing through MaskUrlCredentials.
    return camera.name.empty() ? MaskUrlCredentials(camera.url) : camera.name;
}

// Copies whole valid UTF-8 characters only, stopping at the first invalid sequence, an embedded
// zero or a character that would not fit before the terminator. Example: "Cam€" (6 bytes) into a
// 6-byte buffer leaves room for 5. "Cam" takes 3, "€" would end at 6, so the copy is "Cam" and the
// result 3. -1 only for a null buffer or a length below 1.
int CCameraDS::CopyNameUtf8(std::string_view name, char* buf, int bufLen)
{
    if (!buf || bufLen < 1)
        return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    size_t pos = 0;
    const size_t room = static_cast<size_t>(bufLen) - 1;
    while (pos < name.size() && s[pos] != 0) {
        int len = Utf8SequenceLength(s + pos, name.size() - pos);
        if (len == 0 || pos + len > room)
            break;
        pos += len;
    }
    std::memcpy(buf, name.data(), pos);
    buf[pos] = '\0';
    return static_cast<int>(pos);
}

bool CCameraDS::ListNodes(std::vector<std::string>& paths) const
{
    DIR* dir = opendir(m_folder.c_str());
    if (!dir)
        return false;
    std::vector<std::pair<unsigned long, std::string>> found;
    while (dirent* e = readdir(dir)) {
        unsigned long number = 0;
        if (ParseNodeName(e->d_name, number))
            found.emplace_back(number, e->d_name);
    }
    closedir(dir);
    // Sorted by the parsed number, so video2 comes before video10, which a plain string sort would
    // reverse. Equal numbers, such as video1 and video01, then sort by name.
    std::sort(found.begin(), found.end());
    std::string prefix = m_folder;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    for (const auto& f : found)
        paths.push_back(prefix + f.second);
    // Appends to paths without clearing it, and gives false only when the folder cannot be opened.
    return true;
}

// Clears out, then adds capture nodes, network cameras and demo cameras in that order; the indices
// of the other methods count through this order. A node whose probe fails, or which is not a
// capture node, is skipped. The result is false only when the folder cannot be read and there are
// neither network nor demo cameras, so a readable folder with no camera still gives true.
bool CCameraDS::EnumerateInto(std::vector<CameraSource>& out) const
{
    out.clear();
    std::vector<std::string> paths;
    bool listed = ListNodes(paths);
    for (const auto& path : paths) {
        NodeInfo info;
        if (!m_probe(path, info) || !IsCaptureNode(info))
            continue;
        CameraSource s;
        s.kind = CameraSource::V4l2Node;
        s.name = info.card;
        s.target = path;
        s.apiPreference = cv::CAP_V4L2;
        s.stableId = FindStableIdentity(path, m_folder);
        out.push_back(std::move(s));
    }
    // m_netCameras, when non-null, takes the place of the list loaded from the settings.
    const std::vector<NetCamera> network = m_netCameras ? *m_netCameras : NetCameraList::Load(theSettings);
    for (const NetCamera& camera : network) {
        CameraSource s;
        s.kind = CameraSource::Network;
        s.name = NetworkCameraName(camera);
        s.target = camera.url;
        s.subTarget = camera.suburl;
        s.copyStream = camera.copy;
        s.apiPreference = cv::CAP_FFMPEG;
        out.push_back(std::move(s));
    }
    int demos = DemoCameraCount();
    for (int n = 0; n < demos; ++n) {
        CameraSource s;
        s.kind = CameraSource::Demo;
        s.name = DemoCameraName();
        // Built with the pipeline's own default size and rate; OpenCameraCapture can rebuild it
        // from demoNumber at another size or rate.
        s.target = DemoCameraPipeline(n);
        s.apiPreference = cv::CAP_GSTREAMER;
        s.demoNumber = n;
        out.push_back(std::move(s));
    }
    return listed || !network.empty() || demos > 0;
}

std::vector<CameraSource> CCameraDS::Enumerate() const
{
    std::vector<CameraSource> out;
    EnumerateInto(out);
    return out;
}

int CCameraDS::CountDevices() const
{
    // Each call enumerates again, probing every node.
    return static_cast<int>(Enumerate().size());
}

// Returns 0 only when enumeration failed. An index out of range still returns 1 and leaves buf
// untouched.
int CCameraDS::GetDeviceName(int index, char* buf, int bufLen) const
{
    std::vector<CameraSource> all;
    if (!EnumerateInto(all))
        return 0;
    if (index >= 0 && static_cast<size_t>(index) < all.size())
        CopyNameUtf8(all[index].name, buf, bufLen);
    return 1;
}

// Moves the chosen entry out of a fresh enumeration; an index out of range gives false and leaves
// out unchanged.
bool CCameraDS::GetDeviceSource(int index, CameraSource& out) const
{
    std::vector<CameraSource> all = Enumerate();
    if (index < 0 || static_cast<size_t>(index) >= all.size())
        return false;
    out = std::move(all[index]);
    return true;
}

bool PrepareNetworkCameraCapture()
{
    // With overwrite 0, setenv keeps any value the user already set. The result then says whether
    // the variable holds exactly the TCP option, so a different user value gives false.
    return setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", "rtsp_transport;tcp", 0) == 0 &&
           std::strcmp(std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS"), "rtsp_transport;tcp") == 0;
}

namespace {

bool OpenNetworkStream(cv::VideoCapture& cap, const std::string& url)
{
    // A URL that ValidateNetCameraUrl rejects is refused before any connection is tried. The open
    // and read time-outs are passed to the FFmpeg backend as open parameters.
    if (!ValidateNetCameraUrl(url))
        return false;
    const std::vector<int> params = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kNetOpenTimeoutMs,
                                     cv::CAP_PROP_READ_TIMEOUT_MSEC, kNetReadTimeoutMs};
    return cap.open(url, cv::CAP_FFMPEG, params);
}

bool UsableDemoSize(const cv::Size& size)
{
    // Only demo sizes from 16 to 4096 on each side are used; any other requested size falls back
    // to 640x480 below.
    return size.width >= 16 && size.width <= 4096 && size.height >= 16 && size.height <= 4096;
}

}  // namespace

bool OpenCameraCapture(cv::VideoCapture& cap, const CameraSource& source, cv::Size size, double fps)
{
    if (source.kind == CameraSource::None || source.target.empty())
        return false;
    // A size counts as asked only when both sides are positive, and a rate only when it is
    // positive and finite.
    const bool askSize = size.width > 0 && size.height > 0;
    const bool askFps = fps > 0 && std::isfinite(fps);
    try {
        switch (source.kind) {
        case CameraSource::V4l2Node: {
            // The node resolved from the stable identity comes first; the stored path is used when
            // that resolution comes back empty.
            std::string node = ResolveStableIdentity(source.stableId);
            if (node.empty())
                node = source.target;
            if (cap.open(node, cv::CAP_V4L2)) {
                if (askSize) {
                    cap.set(cv::CAP_PROP_FRAME_WIDTH, size.width);
                    cap.set(cv::CAP_PROP_FRAME_HEIGHT, size.height);
                }
                // After the size: the rates a camera offers depend on its size.
                if (askFps)
                    cap.set(cv::CAP_PROP_FPS, fps);
            }
            break;
        }
        case CameraSource::Network:
            OpenNetworkStream(cap, source.target);
            break;
        case CameraSource::Demo: {
            const bool sized = askSize && UsableDemoSize(size);
            // The demo pipeline is rebuilt only when a usable size or a rate was asked and the
            // demo number is known. Example: size 0x0 with fps 12.4 gives 640x480 at 12 frames per
            // second, and fps 250 is clamped to 100.
            if ((sized || askFps) && source.demoNumber >= 0) {
                const int rate = askFps ? static_cast<int>(std::clamp(std::lround(fps), 1L, 100L))
                                        : CCameraDS::kDemoFps;
                cap.open(CCameraDS::DemoCameraPipeline(source.demoNumber, sized ? size.width : 640,
                                                       sized ? size.height : 480, rate),
                         source.apiPreference);
            } else {
                cap.open(source.target, source.apiPreference);
            }
            break;
        }
        default:
            cap.open(source.target, source.apiPreference);
        }
    } catch (const cv::Exception&) {
        // An OpenCV exception during open or set releases cap, so the check below reports failure.
        cap.release();
    }
    if (!cap.isOpened()) {
        cap.release();
        return false;
    }
    return true;
}

bool OpenCameraCapture(cv::VideoCapture& cap, int deviceIndex)
{
    CameraSource source;
    if (!CCameraDS().GetDeviceSource(deviceIndex, source))
        return false;
    // Looks the index up through a default-constructed CCameraDS and opens that source at the size
    // CameraSize::Requested gives for the same index.
    return OpenCameraCapture(cap, source, CameraSize::Requested(deviceIndex));
}
