// The analysis of the cameras' pictures for events, on a thread of its own: the capture workers
// hand pictures over (Offer) through a short queue that drops a picture when it is full, so the
// analysis never holds up recording. Each camera's pictures pass its motion detector and tracker,
// and, when faces are looked for, pictures with motion go through a face finder. Events go into
// the event database of the folder that holds their recording (EventKeeper: none is lost without a
// word) and to the engine's reports.
#pragma once
#include "engine/EngineReports.h"
#include "engine/EventKeeper.h"
#include "engine/FaceFinder.h"
#include "engine/MotionDetector.h"
#include "engine/MotionWindow.h"
#include "engine/MotionTracker.h"
#include "media/EventStore.h"

#include <opencv2/core.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct DetectionOptions {
    MotionOptions motion;
    bool faces = false;
    // The face finder's Haar cascade (Debian's opencv-data); faces are not looked for without it.
    std::string cascadePath = kDefaultCascade;
    static constexpr const char* kDefaultCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
};

class EventAnalyser {
public:
    static constexpr size_t kQueueCapacity = 8;
    // Pictures are analysed in a copy at most this wide (motion, faces, thumbnails).
    static constexpr int kAnalysisWidth = FaceFinder::kWidth;

    explicit EventAnalyser(EngineReports& reports);
    ~EventAnalyser();  // ends the open events and the thread
    EventAnalyser(const EventAnalyser&) = delete;
    EventAnalyser& operator=(const EventAnalyser&) = delete;

    // A camera begins to hand pictures over. saveFolder (ending with '/') holds the event
    // database. The camera's motion events are also told to window when one is given. Capture
    // worker.
    void Attach(int camera, const std::string& name, const std::string& saveFolder, const DetectionOptions& options,
                std::shared_ptr<MotionWindow> window = nullptr);
    // The camera began a new recording, file (a full path), whose first picture was taken at
    // firstFrameMs: its events still open that began at or after that moment point into it.
    // Capture worker; returns at once.
    void NoteRecording(int camera, const std::string& file, int64_t firstFrameMs);
    // A picture of the camera taken at wallMs (ms since 1970) while it recorded into file (a full
    // path; may be empty), copied into the queue (at most kAnalysisWidth wide); false when the queue was full and it was
    // dropped. Capture worker; returns at once.
    bool Offer(int camera, const cv::Mat& picture, int64_t wallMs, const std::string& file);
    // The copy of a picture that is queued: the picture itself, or scaled down to kAnalysisWidth.
    static cv::Mat AnalysisCopy(const cv::Mat& picture);
    // The camera was lost; its last picture before the loss was taken at lastPictureMs (ms since
    // 1970). Its open events end at that moment, and motion seen after its return begins a new
    // event. Capture worker; returns at once.
    void Lost(int camera, int64_t lastPictureMs);
    // The camera hands nothing more over: its open events end. Capture worker; returns at once.
    void Detach(int camera);
    // Waits until everything handed over so far has been analysed.
    void Drain();

    // Figures: pictures analysed and dropped, and the thread's CPU time for the analysed ones.
    int64_t Analysed() const { return m_analysed.load(); }
    int64_t Dropped() const { return m_dropped.load(); }
    int64_t CpuNs() const { return m_cpuNs.load(); }

private:
    struct Item {
        enum Kind { Picture, Attach, Detach, Recording, Lost } kind = Picture;
        int camera = 0;
        cv::Mat picture;
        int64_t wallMs = 0;
        std::string name, saveFolder, file;
        DetectionOptions options;
        std::shared_ptr<MotionWindow> window;
    };
    struct Open {
        int64_t id = 0;
        EngineEvent event;
    };
    struct Camera;

    void Push(Item item, bool mayDrop);
    void Run();
    void Handle(Item& item);
    void Analyse(Camera& cam, const cv::Mat& picture, int64_t wallMs);
    void Track(Camera& cam, EngineEvent::Kind kind, MotionTracker& tracker, const MotionResult& r,
               const cv::Mat& picture, int64_t wallMs);
    void Begin(Camera& cam, EngineEvent::Kind kind, int64_t startMs, double strength, const cv::Mat& picture);
    void End(Camera& cam, EngineEvent::Kind kind, int64_t endMs, double strength);
    void CloseCamera(Camera& cam);
    void LoseCamera(Camera& cam, int64_t lastPictureMs);
    void Repoint(Camera& cam, const std::string& file, int64_t firstFrameMs);
    int CamerasWithMotion(int64_t wallMs) const;
    // The folder whose database an event of cam's picture at hand goes into, and its recording there.
    std::pair<std::string, std::string> Where(const Camera& cam, const std::string& file) const;

    EngineReports& m_reports;
    std::mutex m_mutex;  // guards m_queue, m_stopping, m_busy
    std::condition_variable m_wake, m_idle;
    std::deque<Item> m_queue;
    size_t m_pictures = 0;  // pictures in m_queue
    bool m_stopping = false;
    bool m_busy = false;
    // The analysis thread's own state.
    std::map<int, std::unique_ptr<Camera>> m_cameras;
    EventKeeper m_keeper;
    FaceFinder m_faces;  // one cascade and one budget for all cameras
    std::atomic<int64_t> m_analysed{0}, m_dropped{0}, m_cpuNs{0};
    std::thread m_thread;
    bool m_noThread = false;  // the system refused the thread: nothing is analysed
};
