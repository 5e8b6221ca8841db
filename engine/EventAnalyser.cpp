#include "engine/EventAnalyser.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr int kThumbnailWidth = 160;
// Faces are looked for in a copy at most this wide, around the changed part of the picture, and
// at most once in this many ms per camera.
constexpr int kFaceWidth = 640;
constexpr int64_t kFaceIntervalMs = 500;

int64_t ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

QByteArray Thumbnail(const cv::Mat& picture)
{
    if (picture.empty())
        return {};
    cv::Mat small;
    const int h = std::max(1, picture.rows * kThumbnailWidth / picture.cols);
    cv::resize(picture, small, cv::Size(kThumbnailWidth, h), 0, 0, cv::INTER_AREA);
    std::vector<unsigned char> jpeg;
    if (!cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80}))
        return {};
    return QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size()));
}

}  // namespace

struct EventAnalyser::Camera {
    int number = 0;
    QString name;
    std::string saveFolder;
    DetectionOptions options;
    std::string file;  // the recording of the picture at hand
    MotionDetector detector;
    MotionTracker motion, faces;
    int64_t lastFaceMs = 0;  // when faces were last looked for
    std::unique_ptr<cv::CascadeClassifier> cascade;
    std::map<int, EngineEvent> open;  // by kind
    std::shared_ptr<MotionWindow> window;
};

EventAnalyser::EventAnalyser(EngineReports& reports) : m_reports(reports)
{
    m_thread = std::thread([this] { Run(); });
}

EventAnalyser::~EventAnalyser()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void EventAnalyser::Attach(int camera, const std::string& name, const std::string& saveFolder,
                           const DetectionOptions& options, std::shared_ptr<MotionWindow> window)
{
    Item item;
    item.kind = Item::Attach;
    item.camera = camera;
    item.name = name;
    item.saveFolder = saveFolder;
    item.options = options;
    item.window = std::move(window);
    Push(std::move(item), false);
}

void EventAnalyser::NoteRecording(int camera, const std::string& file, int64_t firstFrameMs)
{
    Item item;
    item.kind = Item::Recording;
    item.camera = camera;
    item.file = file;
    item.wallMs = firstFrameMs;
    Push(std::move(item), false);
}

bool EventAnalyser::Offer(int camera, const cv::Mat& picture, int64_t wallMs, const std::string& file)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_pictures >= kQueueCapacity) {
            ++m_dropped;
            return false;
        }
    }
    Item item;
    item.camera = camera;
    item.picture = picture.clone();
    item.wallMs = wallMs;
    item.file = file;
    Push(std::move(item), true);
    return true;
}

void EventAnalyser::Detach(int camera)
{
    Item item;
    item.kind = Item::Detach;
    item.camera = camera;
    Push(std::move(item), false);
}

void EventAnalyser::Push(Item item, bool isPicture)
{
    {
        std::lock_guard lock(m_mutex);
        if (isPicture)
            ++m_pictures;
        m_queue.push_back(std::move(item));
    }
    m_wake.notify_one();
}

void EventAnalyser::Drain()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void EventAnalyser::Run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) {
                break;  // stopping, and everything handed over has been seen
            }
            item = std::move(m_queue.front());
            m_queue.pop_front();
            if (item.kind == Item::Picture)
                --m_pictures;
            m_busy = true;
        }
        Handle(item);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
    for (auto& [number, cam] : m_cameras)
        CloseCamera(*cam);
    m_cameras.clear();
}

void EventAnalyser::Handle(Item& item)
{
    if (item.kind == Item::Attach) {
        auto cam = std::make_unique<Camera>();
        cam->number = item.camera;
        cam->name = QString::fromStdString(item.name);
        cam->saveFolder = item.saveFolder;
        cam->options = item.options;
        cam->window = std::move(item.window);
        cam->detector = MotionDetector(item.options.motion);
        if (item.options.faces) {
            cam->cascade = std::make_unique<cv::CascadeClassifier>();
            if (!cam->cascade->load(item.options.cascadePath))
                cam->cascade.reset();
        }
        if (auto old = m_cameras.find(item.camera); old != m_cameras.end())
            CloseCamera(*old->second);
        m_cameras[item.camera] = std::move(cam);
        return;
    }
    const auto it = m_cameras.find(item.camera);
    if (it == m_cameras.end())
        return;
    if (item.kind == Item::Detach) {
        CloseCamera(*it->second);
        m_cameras.erase(it);
        return;
    }
    if (item.kind == Item::Recording) {
        Repoint(*it->second, item.file, item.wallMs);
        return;
    }
    it->second->file = item.file;
    const int64_t cpu0 = ThreadCpuNs();
    Analyse(*it->second, item.picture, item.wallMs);
    m_cpuNs += ThreadCpuNs() - cpu0;
    ++m_analysed;
}

void EventAnalyser::Analyse(Camera& cam, const cv::Mat& picture, int64_t wallMs)
{
    const MotionResult r = cam.detector.Analyse(picture);
    Track(cam, EngineEvent::Motion, cam.motion, r, picture, wallMs);
    if (!cam.cascade || (r.motion && wallMs - cam.lastFaceMs < kFaceIntervalMs))
        return;
    MotionResult face;
    if (r.motion) {
        cam.lastFaceMs = wallMs;
        // The changed part with a margin of half its size: a face that moved lies in it.
        cv::Rect area = r.box;
        area -= cv::Point(area.width / 2, area.height / 2);
        area += cv::Size(area.width, area.height);
        area &= cv::Rect(0, 0, picture.cols, picture.rows);
        if (area.width < 48 || area.height < 48)
            area = cv::Rect(0, 0, picture.cols, picture.rows);
        cv::Mat grey, small;
        cv::cvtColor(picture(area), grey, picture.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        const double k = grey.cols > kFaceWidth ? double(kFaceWidth) / grey.cols : 1.0;
        cv::resize(grey, small, cv::Size(), k, k, cv::INTER_AREA);
        cv::equalizeHist(small, small);
        std::vector<cv::Rect> found;
        cam.cascade->detectMultiScale(small, found, 1.1, 4, 0, cv::Size(24, 24));
        double largest = 0;
        for (const cv::Rect& f : found)
            largest = std::max(largest, double(f.area()) / (k * k * double(picture.total())));
        face.motion = !found.empty();
        face.strength = largest;
    }
    Track(cam, EngineEvent::Face, cam.faces, face, picture, wallMs);
}

void EventAnalyser::Track(Camera& cam, EngineEvent::Kind kind, MotionTracker& tracker, const MotionResult& r,
                          const cv::Mat& picture, int64_t wallMs)
{
    const auto change = tracker.Feed(r, wallMs / 1000.0);
    if (!change)
        return;
    if (change->kind == MotionTracker::Change::Began)
        Begin(cam, kind, std::llround(change->start * 1000), change->strength, picture);
    else
        End(cam, kind, std::llround(change->end * 1000), change->strength);
}

EventStore* EventAnalyser::StoreFor(const std::string& folder)
{
    auto& store = m_stores[folder];
    if (!store)
        store = EventStore::Open(folder);
    return store.get();
}

void EventAnalyser::Begin(Camera& cam, EngineEvent::Kind kind, int64_t startMs, double strength,
                          const cv::Mat& picture)
{
    EngineEvent e;
    e.camera = cam.number;
    e.name = cam.name;
    e.kind = kind;
    e.startMs = startMs;
    e.strength = strength;
    e.thumbnail = Thumbnail(picture);
    const std::string& file = cam.file;
    if (!cam.saveFolder.empty() && file.rfind(cam.saveFolder, 0) == 0) {
        e.recording = file.substr(cam.saveFolder.size());
        if (const auto recStart = RecordingFirstFrameMs(cam.saveFolder, e.recording))
            e.offsetMs = std::max<int64_t>(0, startMs - *recStart);
    }
    if (EventStore* store = StoreFor(cam.saveFolder)) {
        EventRecord rec;
        rec.camera = e.camera;
        rec.cameraName = e.name.toStdString();
        rec.kind = kind == EngineEvent::Face ? EventKind::Face : EventKind::Motion;
        rec.startMs = e.startMs;
        rec.strength = e.strength;
        rec.recording = e.recording;
        rec.offsetMs = e.offsetMs;
        rec.thumbnail.assign(e.thumbnail.begin(), e.thumbnail.end());
        e.id = store->Add(rec);
    }
    cam.open[kind] = e;
    if (kind == EngineEvent::Motion && cam.window)
        cam.window->Began(startMs);
    m_reports.EventFound(e);
}

void EventAnalyser::End(Camera& cam, EngineEvent::Kind kind, int64_t endMs, double strength)
{
    const auto it = cam.open.find(kind);
    if (it == cam.open.end())
        return;
    EngineEvent e = it->second;
    cam.open.erase(it);
    if (kind == EngineEvent::Motion && cam.window)
        cam.window->Ended(std::max(endMs, e.startMs));
    e.ended = true;
    e.endMs = std::max(endMs, e.startMs);
    e.strength = std::max(e.strength, strength);
    e.thumbnail.clear();
    if (e.id)
        if (EventStore* store = StoreFor(cam.saveFolder))
            store->End(e.id, e.endMs, e.strength);
    m_reports.EventFound(e);
}

void EventAnalyser::CloseCamera(Camera& cam)
{
    if (const auto c = cam.motion.Finish())
        End(cam, EngineEvent::Motion, std::llround(c->end * 1000), c->strength);
    if (const auto c = cam.faces.Finish())
        End(cam, EngineEvent::Face, std::llround(c->end * 1000), c->strength);
}

void EventAnalyser::Repoint(Camera& cam, const std::string& file, int64_t firstFrameMs)
{
    if (cam.saveFolder.empty() || file.rfind(cam.saveFolder, 0) != 0)
        return;
    const std::string recording = file.substr(cam.saveFolder.size());
    for (auto& [kind, e] : cam.open) {
        if (e.startMs < firstFrameMs || e.recording == recording)
            continue;
        e.recording = recording;
        e.offsetMs = e.startMs - firstFrameMs;
        if (e.id)
            if (EventStore* store = StoreFor(cam.saveFolder))
                store->SetRecording(e.id, e.recording, e.offsetMs);
    }
}
