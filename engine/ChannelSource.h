// A channel's camera as the capture worker sees it: a reader thread of its own reads the camera
// (each read bounded by the camera's time limit) and hands over the newest picture; when the
// camera stops delivering, or did not open at the start, the same thread opens it again after a
// growing pause (1, 2, 4 ... 30 s) while the worker goes on recording. The camera is opened
// through the source taken at the start of the run, so a V4L2 camera is found again by its
// stable identity and not by an enumeration index that may have shifted.
#pragma once
#include "devices/CameraDS.h"
#include "devices/NetStream.h"
#include "engine/CopiedPackets.h"
#include "engine/DecodeQueue.h"

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Which pictures of a source that delivers faster than wanted are decoded and handed on: about
// `fps` a second, spread evenly over the source's pictures (each within a quarter of a period of
// its place on a grid of 1/fps); the others are grabbed and dropped undecoded. After a gap of
// more than a period the grid starts again from the next picture instead of catching up.
// fps <= 0 takes every picture.
class FrameRateGate {
public:
    explicit FrameRateGate(double fps = 0);
    // True when the picture that came at nowMs (a steady clock) is to be taken.
    bool Take(int64_t nowMs);

private:
    double m_periodMs = 0;
    double m_nextMs = 0;
    bool m_started = false;
};

class ChannelSource {
public:
    // Pauses before the tries of a reopen: the first, and the most it grows to.
    static constexpr int kFirstPauseMs = 1000;
    static constexpr int kLongestPauseMs = 30000;
    // A camera that is open but has given no picture for this long counts as without signal.
    static constexpr int kStallMs = 3000;
    // A network camera that is down is looked for with a plain TCP connection this often, and
    // opened as soon as its port answers.
    static constexpr int kNetCheckMs = 1500;

    // A network camera's reader that has caught up with its stream (a read had to wait for the
    // camera) rests before it reads on, and then reads what came meanwhile from the connection's
    // buffer in one go: the thread wakes a few times a second instead of for every packet, and
    // the waking, not the reading, is most of what a copied camera costs. This long while only
    // the recording takes the packets (or key pictures alone are decoded, for a small preview),
    // and while every picture is decoded. Only for streams that carry the camera's own times: the
    // packets keep the moments they were taken.
    static constexpr int kRestRecordingMs = 400;
    static constexpr int kRestDecodingMs = 100;
    // A read that took this long had to wait for the camera: the reader has caught up. So has a
    // reader whose last packet was taken less than a picture's time ago (NewestRead).
    static constexpr int kCaughtUpMs = 3;
    // Asked to stop while it rests, the reader first reads what came meanwhile, for at most this
    // long, and the stop request waits for it: the recording ends with the camera's last packets.
    static constexpr int kDrainMs = 200;
    // How long the reader rests after catching up, for what is decoded now (0: it does not).
    static int RestMs(PictureNeed need, bool cameraTime);

    // The pause after one of kFirstPauseMs..kLongestPauseMs: twice as long, at most kLongestPauseMs.
    static int NextPauseMs(int pauseMs);
    // ms give or take a quarter, at random.
    static int Jittered(int ms);

    // fps > 0: the camera is asked for that frame rate (OpenCameraCapture), and of a camera that
    // still delivers faster only about fps pictures a second are decoded and handed on.
    ChannelSource(CameraSource source, cv::Size requestedSize, double fps = 0);
    ~ChannelSource();  // stops and joins the reader
    ChannelSource(const ChannelSource&) = delete;
    ChannelSource& operator=(const ChannelSource&) = delete;

    // A further reason to end an open or read at once (the run is stopping), asked often by the
    // reader and by OpenNow. Before OpenNow and Start only.
    void SetStopCheck(std::function<bool()> stopped) { m_stopCheck = std::move(stopped); }
    // A network camera's compressed pictures are also handed on, as they came, for a recording
    // that copies them; null for other cameras. Before OpenNow and Start only.
    CopiedPackets* CopyPackets();
    // False when the network camera opened with a codec that is not copied into recordings (other
    // than H.264, H.265 and MJPEG); true for a camera not opened yet. Before Start only.
    bool StreamCopyable() const;
    // A copied network camera with a small stream (CameraSource::subTarget) takes its pictures from
    // that stream, read on a thread of its own, and decodes its main stream only while the small
    // one is down. Before Start only.
    void UseSmallStream() { m_useSub = m_net && !m_source.subTarget.empty(); }
    // How much of a network camera's stream the users of its pictures need decoded now (All at
    // first); the pictures held for them are let go with None. fit (when not empty): the pictures
    // are made no larger than that, in proportion (only a small preview looks at them). A small
    // stream is decoded whole for KeyFrames: it is cheap. Other cameras deliver every picture
    // whatever is asked. Any thread, meant for the capture worker.
    void SetNeed(PictureNeed need, cv::Size fit = {});
    // How far a network camera's decoding has given way because it fell behind (a machine short
    // of CPU): 0 not at all, 1 key pictures only, 2 every other key picture. The recording never
    // gives way. Any thread.
    int DecodingReduced() const { return m_reduced.load(); }
    static constexpr int kMostReduced = 2;
    // How long decoding stays reduced after it fell behind, at first and at most; each new fall
    // doubles it.
    static constexpr int kReducedFirstMs = 30000;
    static constexpr int kReducedLongestMs = 600000;
    // Times the decoding of a network camera fell behind and dropped its waiting pictures.
    int64_t DecodeOverflows() const { return m_decodes.Overflows(); }
    // Test seam: called on a network camera's decoding thread before each packet it decodes (a
    // hook that sleeps makes a slow machine). Empty: none. Any thread.
    static void SetDecodeHook(std::function<void()> hook);
    // Pictures a network camera's main stream and its small stream decoded so far. Any thread.
    int64_t MainDecoded() const { return m_mainDecoded.load(); }
    int64_t SmallDecoded() const { return m_subDecoded.load(); }
    // True while the small stream gives the pictures. Any thread.
    bool SmallStreamOpen() const { return m_subOpen.load(); }
    // Why a network camera gives no pictures now (None while it does, and for other cameras).
    NetFailure Failure() const { return static_cast<NetFailure>(m_failure.load()); }
    // When the newest picture handed over was taken (steady clock); a network camera's picture
    // carries the moment its packet came, others the moment they were read.
    std::chrono::steady_clock::time_point NewestTaken() const;
    // Opens the camera once, on the calling thread, and reads up to 10 pictures to learn its real
    // size (FrameSize). True when it opened; a camera that did not open is tried again by the
    // reader. Before Start only.
    bool OpenNow();
    // The size of the pictures seen by OpenNow; empty when it saw none.
    cv::Size FrameSize() const { return m_probedSize; }
    // The frame rate the camera reported at its last open (0 when it reports none).
    double SourceFps() const { return m_sourceFps.load(); }
    // Starts the reader thread; false when the system refuses a thread. The camera is then left
    // open (see LeaveCameraOpen).
    bool Start();
    // For a camera opened while the system allows no more threads: its pipeline may have threads
    // of its own running or half started, and taking it down can crash them. It is never released,
    // and StopWithin says the object must be left alone.
    void LeaveCameraOpen() { m_leftOpen = true; }
    // Moves the newest picture since the last call into frame (the buffers are swapped, not
    // copied); false when there is none. Any thread, meant for the capture worker.
    bool Take(cv::Mat& frame);
    // Take, waiting up to timeoutMs for a picture when none is there. Any thread.
    bool WaitTake(cv::Mat& frame, int timeoutMs);
    // Pictures grabbed from the camera, and of them those decoded and handed on.
    int64_t Grabbed() const { return m_grabbed.load(); }
    int64_t Handed() const { return m_handed.load(); }
    // True while the camera gives no picture: closed, a failed read, or a stall of kStallMs.
    bool SignalLost() const;
    // Asks the reader to end: it does at once when it waits, or when the running open or read
    // returns (bounded by the camera's time limits). Any thread.
    void RequestStop();
    // RequestStop, then waits for the reader; releases the camera unless it is to be left open.
    void Stop();
    // RequestStop, then waits for the reader until ms after the first stop request. False when
    // the reader has not ended by then (an open or read that does not return): it is left to
    // itself, releases the camera when it ends, and the object must then never be destroyed.
    bool StopWithin(int ms);
    // Times the camera was opened again after it had been lost or had not opened.
    int Reopens() const { return m_reopens.load(); }
    const CameraSource& Source() const { return m_source; }

private:
    void ReaderLoop();
    // Waits ms unless the reader is asked to stop.
    void Rest(int ms);
    // The packet read last is the camera's newest: it was taken less than a picture's time ago.
    bool NewestRead() const;
    void SmallStreamLoop();
    // A network camera's pictures are decoded here, from m_decodes, never by the reader.
    void DecodeLoop();
    // The reader's tap: every packet of a network camera as it came.
    void Tapped(const AVPacket& packet, const NetPacketInfo& info);
    // MainNeed as the decoding can afford it now.
    PictureNeed AffordedNeed() const;
    // After each decoded packet: gives way when the queue fell behind, comes back when it kept up.
    void AdaptDecoding();
    // Makes frame the newest picture, taken at `taken`, for the worker.
    // fit: the size the picture was made for; it is dropped when another is asked for now.
    void Hand(cv::Mat& frame, std::chrono::steady_clock::time_point taken, const cv::Size* fit = nullptr);
    // What the main stream of a network camera is to decode now.
    PictureNeed MainNeed() const;
    bool OpenCapture();
    bool Read(cv::Mat& frame);
    bool Grab();
    bool Retrieve(cv::Mat& frame);
    static int64_t NowMs();
    bool Stopping() const { return m_stop.load() || (m_stopCheck && m_stopCheck()); }
    bool IsNetwork() const { return m_net != nullptr; }
    // Network camera that is down: true when its port answers (its reason is kept otherwise).
    bool NetPortAnswers();
    void CloseCapture();

    const CameraSource m_source;
    const cv::Size m_requested;
    const double m_fps;
    FrameRateGate m_gate;  // the reader's
    cv::VideoCapture m_capture;  // the reader's (before Start: OpenNow's)
    std::function<bool()> m_stopCheck;
    std::unique_ptr<NetStream> m_net;  // in place of m_capture for a network camera
    std::unique_ptr<NetStream> m_sub;  // its small stream, when it is used
    bool m_useSub = false;
    FrameRateGate m_subGate;  // the small stream's reader's
    std::thread m_subThread;
    std::atomic<bool> m_subOpen{false};
    std::atomic<bool> m_subEnded{true};
    std::atomic<int> m_need{static_cast<int>(PictureNeed::All)};
    std::atomic<int> m_fitWidth{0};
    std::atomic<int> m_fitHeight{0};
    cv::Size Fit() const { return {m_fitWidth.load(), m_fitHeight.load()}; }
    std::atomic<int64_t> m_mainDecoded{0};
    std::atomic<int64_t> m_subDecoded{0};
    std::atomic<int> m_failure{0};
    std::unique_ptr<CopiedPackets> m_copies;
    std::atomic<int> m_connection{0};  // openings of the network camera so far (the reader's)
    int m_announced = 0;               // the last connection the copies were told of (the reader's)
    DecodeQueue m_decodes;
    std::thread m_decodeThread;
    std::atomic<bool> m_decodeEnded{true};
    std::atomic<int> m_reduced{0};
    // The decoder thread's own.
    int64_t m_overflowsSeen = 0;
    int m_reducedHoldMs = kReducedFirstMs;
    std::chrono::steady_clock::time_point m_reducedUntil;
    int m_keysSkipped = 0;
    std::chrono::steady_clock::time_point m_takenNewest;  // guarded by m_mutex
    std::chrono::steady_clock::time_point m_takenRead;    // the reader's
    cv::Size m_probedSize;
    std::thread m_thread;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readerEnded{false};
    std::atomic<bool> m_leftOpen{false};
    std::atomic<int64_t> m_stopRequestedMs{0};
    std::atomic<bool> m_open{false};
    std::atomic<int64_t> m_lastFrameMs{0};
    std::atomic<int> m_reopens{0};
    std::atomic<double> m_sourceFps{0};
    std::atomic<int64_t> m_grabbed{0};
    std::atomic<int64_t> m_handed{0};
    mutable std::mutex m_mutex;  // guards m_newest and m_fresh; with m_wake for the pauses
    std::condition_variable m_wake;
    std::condition_variable m_arrived;  // a picture was handed over
    bool m_resting = false;              // the reader rests (guarded by m_mutex)
    std::atomic<bool> m_draining{false};  // it reads what came during its rest before it stops
    std::condition_variable m_drained;
    cv::Mat m_newest;
    bool m_fresh = false;
};

// The picture recorded while a camera has no signal: "无视频信号" on dark grey, in the given size,
// BGR. The caller draws the time label on a copy.
cv::Mat NoSignalPicture(cv::Size size);

// The source of camera deviceIndex as the enumeration gives it now, with the size stored for it
// and asked for fps frames a second (0: the camera's own rate); null when there is no such camera.
std::unique_ptr<ChannelSource> MakeChannelSource(int deviceIndex, double fps = 0);
