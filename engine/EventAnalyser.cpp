/*
 * One analysis thread takes queued items from every camera in push order: attachments, pictures,
 * new recordings, lost signals and detachments. Each picture runs through the camera's motion
 * detector and trackers; a tracker's begin or end becomes an EngineEvent told to the host and,
 * when a folder is known, a row kept by m_keeper. Face search runs only on pictures with motion
 * and takes turns among cameras through m_faces. Only pictures are bounded, at kQueueCapacity; on
 * stop the queue is emptied before each camera's open events are closed.
 */
#include "engine/EventAnalyser.h"

#include "platform/ThreadStart.h"
#include "platform/UiText.h"

#include <QCoreApplication>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace {

constexpr int kThumbnailWidth = 160;
const char* const kNoThreadText = QT_TRANSLATE_NOOP("EventAnalyser", "移动侦测未启动，系统不允许再创建线程：%1");
// A camera counts as seeing motion for the face finder's turns this long after its last motion.
constexpr int64_t kMotionRecentMs = 2000;
// How often the event databases are looked at while no event comes: a lost one is made again and
// waiting events are written.
constexpr auto kCheckEvery = std::chrono::seconds(2);

// This measures the CPU time of the calling thread only, so Handle charges analysis cost without
// counting time spent waiting.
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
    // Keeps the aspect: 1920 by 1080 gives 160 by 1080 × 160 / 1920 = 90.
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
    bool findFaces = false;
    // -1 means no motion has been seen since the attach or since the camera was lost.
    int64_t lastMotionMs = -1;  // when the last picture with motion was taken
    int motionSearches = 0;     // face searches since this motion began
    std::map<int, EngineEvent> open;  // by kind
    std::map<int, int64_t> keys;      // the open events' keys with the keeper, by kind
    std::shared_ptr<MotionWindow> window;
};

EventAnalyser::EventAnalyser(EngineReports& reports) : m_reports(reports), m_keeper(reports)
{
    // On failure m_noThread turns Push and Drain into no-ops and Offer into a counted drop, and
    // the destructor has no thread to join.
    if (!TryStartThread(m_thread, [this] { Run(); })) {
        // Nothing is analysed in this run; recording goes on.
        m_noThread = true;
        m_reports.StatusText(UiText("EventAnalyser", kNoThreadText).arg(QString::fromStdString(ThreadRefusalReason())));
    }
}

EventAnalyser::~EventAnalyser()
{
    if (m_noThread)
        return;
    {
        std::lock_guard lock(m_mutex);
        // This is set under the lock so that Run's wait predicate cannot miss it between its check
        // and its sleep.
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
        // Only pictures are limited; the copy is made after the lock is released, so a full queue
        // costs no copy.
        if (m_pictures >= kQueueCapacity || m_noThread) {
            ++m_dropped;
            return false;
        }
    }
    Item item;
    item.camera = camera;
    item.picture = AnalysisCopy(picture);
    item.wallMs = wallMs;
    item.file = file;
    Push(std::move(item), true);
    return true;
}

cv::Mat EventAnalyser::AnalysisCopy(const cv::Mat& picture)
{
    // A picture no wider than kAnalysisWidth is cloned; a wider one is scaled to that width, with
    // its height rounded to keep the aspect and at least 1.
    if (picture.cols <= kAnalysisWidth)
        return picture.clone();
    cv::Mat copy;
    const int h = std::max(1, int(std::lround(double(picture.rows) * kAnalysisWidth / picture.cols)));
    cv::resize(picture, copy, cv::Size(kAnalysisWidth, h), 0, 0, cv::INTER_AREA);
    return copy;
}

void EventAnalyser::Lost(int camera, int64_t lastPictureMs)
{
    Item item;
    item.kind = Item::Lost;
    item.camera = camera;
    item.wallMs = lastPictureMs;
    Push(std::move(item), false);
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
    if (m_noThread)
        return;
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
    if (m_noThread)
        return;
    std::unique_lock lock(m_mutex);
    // m_busy covers the item Run has taken out but not yet finished, so an empty queue alone does
    // not end the wait.
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void EventAnalyser::Run()
{
    auto nextCheck = std::chrono::steady_clock::now() + kCheckEvery;
    for (;;) {
        Item item;
        // The keeper is checked here on the analysis thread at most once every kCheckEvery,
        // whether items come or not.
        if (std::chrono::steady_clock::now() >= nextCheck) {
            m_keeper.Check();
            nextCheck = std::chrono::steady_clock::now() + kCheckEvery;
        }
        {
            std::unique_lock lock(m_mutex);
            // A timeout returns to the top so the keeper check runs; the predicate covers both a
            // stop and new items.
            if (!m_wake.wait_until(lock, nextCheck, [this] { return m_stopping || !m_queue.empty(); }))
                continue;
            // A stop is honoured only once the queue is empty, so every item pushed before the
            // destructor is handled.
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
        cam->findFaces = item.options.faces && m_faces.Load(item.options.cascadePath);
        if (!cam->saveFolder.empty())
            m_keeper.Prepare(cam->saveFolder);
        // Attaching a number again replaces the camera: its open events end first, and the new
        // detector starts against a new background.
        if (auto old = m_cameras.find(item.camera); old != m_cameras.end())
            CloseCamera(*old->second);
        m_cameras[item.camera] = std::move(cam);
        return;
    }
    const auto it = m_cameras.find(item.camera);
    // Items for a camera that is not attached, or is already detached, are ignored.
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
    if (item.kind == Item::Lost) {
        LoseCamera(*it->second, item.wallMs);
        return;
    }
    // The recording name travels with each picture, so an event takes the file that was current
    // when it began.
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
    if (r.motion) {
        // A gap of kMotionRecentMs or more starts a new motion and resets the urgent face
        // searches: motion at 5000 then 6500 continues, while motion at 5000 then 7000 restarts.
        if (cam.lastMotionMs < 0 || wallMs - cam.lastMotionMs >= kMotionRecentMs)
            cam.motionSearches = 0;  // a new motion
        cam.lastMotionMs = wallMs;
    }
    if (!cam.findFaces)
        return;
    if (!r.motion) {
        // With no motion the face tracker is fed an empty result, so an open face event can end.
        Track(cam, EngineEvent::Face, cam.faces, MotionResult{}, picture, wallMs);
        return;
    }
    // A face is confirmed by as many searches in a row as motion is; those come first.
    static_assert(FaceFinder::kUrgentSearches >= MotionTracker::kConfirmPictures);
    const bool urgent = cam.motionSearches < FaceFinder::kUrgentSearches;
    // m_faces decides whether this camera gets a search now, weighing the cameras with motion in
    // the last kMotionRecentMs; a refused turn does not count as a search.
    if (!m_faces.TurnFor(cam.number, wallMs, CamerasWithMotion(wallMs), urgent))
        return;
    ++cam.motionSearches;
    const MotionResult face = m_faces.Search(cam.number, picture, r.box, wallMs);
    Track(cam, EngineEvent::Face, cam.faces, face, picture, wallMs);
}

int EventAnalyser::CamerasWithMotion(int64_t wallMs) const
{
    int n = 0;
    for (const auto& [number, cam] : m_cameras)
        if (cam->lastMotionMs >= 0 && wallMs - cam->lastMotionMs < kMotionRecentMs)
            ++n;
    return n;
}

void EventAnalyser::Track(Camera& cam, EngineEvent::Kind kind, MotionTracker& tracker, const MotionResult& r,
                          const cv::Mat& picture, int64_t wallMs)
{
    // Trackers work in seconds: a wall time of 5250 ms goes in as 5.25 and comes back as 5250
    // through llround.
    const auto change = tracker.Feed(r, wallMs / 1000.0);
    if (!change)
        return;
    if (change->kind == MotionTracker::Change::Began)
        Begin(cam, kind, std::llround(change->start * 1000), change->strength, picture);
    else
        End(cam, kind, std::llround(change->end * 1000), change->strength);
}

std::pair<std::string, std::string> EventAnalyser::Where(const Camera& cam, const std::string& file) const
{
    // A recording is <folder>YYYY-MM-DD/<name>: the record folder's, or the default folder's when
    // recording fell back to it. A name that no file has yet holds nothing.
    const size_t name = file.rfind('/');
    // The day folder starts after the second slash from the end: "/rec/D/N.avi" gives the folder
    // "/rec/" and the recording "D/N.avi".
    const size_t day = name == std::string::npos || name == 0 ? std::string::npos : file.rfind('/', name - 1);
    std::error_code ec;
    // A name with no file on disk falls back to the camera's save folder with no recording.
    if (day == std::string::npos || !std::filesystem::exists(file, ec))
        return {cam.saveFolder, std::string()};
    return {file.substr(0, day + 1), file.substr(day + 1)};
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
    // The event lies in the recording current at this picture; its offset is measured from that
    // file's first frame, clamped at 0 when the event began first.
    const auto [folder, recording] = Where(cam, cam.file);
    e.recording = recording;
    if (!recording.empty())
        if (const auto recStart = RecordingFirstFrameMs(folder, recording))
            e.offsetMs = std::max<int64_t>(0, startMs - *recStart);
    // The event is stored only when a folder is known; its key is kept by kind so End and Repoint
    // update the same row, and id is the row the keeper reports.
    if (!folder.empty()) {
        EventRecord rec;
        rec.camera = e.camera;
        rec.cameraName = e.name.toStdString();
        rec.kind = kind == EngineEvent::Face ? EventKind::Face : EventKind::Motion;
        rec.startMs = e.startMs;
        rec.strength = e.strength;
        rec.recording = e.recording;
        rec.offsetMs = e.offsetMs;
        rec.thumbnail.assign(e.thumbnail.begin(), e.thumbnail.end());
        const int64_t key = m_keeper.Add(folder, rec);
        cam.keys[kind] = key;
        e.id = m_keeper.RowOf(key);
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
    // endMs is raised to startMs when it is earlier, so neither the window nor the stored event
    // ends before it began.
    if (kind == EngineEvent::Motion && cam.window)
        cam.window->Ended(std::max(endMs, e.startMs));
    e.ended = true;
    e.endMs = std::max(endMs, e.startMs);
    // The reported strength is the larger of the begin and end values, and the thumbnail is sent
    // only with the begin.
    e.strength = std::max(e.strength, strength);
    e.thumbnail.clear();
    if (const auto key = cam.keys.find(kind); key != cam.keys.end()) {
        m_keeper.End(key->second, e.endMs, e.strength);
        cam.keys.erase(key);
    }
    m_reports.EventFound(e);
}

void EventAnalyser::CloseCamera(Camera& cam)
{
    if (const auto c = cam.motion.Finish())
        End(cam, EngineEvent::Motion, std::llround(c->end * 1000), c->strength);
    if (const auto c = cam.faces.Finish())
        End(cam, EngineEvent::Face, std::llround(c->end * 1000), c->strength);
}

void EventAnalyser::LoseCamera(Camera& cam, int64_t lastPictureMs)
{
    // What was open ends with the last picture the camera gave; the trackers start over, so
    // motion after the return is a new event.
    if (const auto c = cam.motion.Finish())
        End(cam, EngineEvent::Motion, std::max<int64_t>(lastPictureMs, std::llround(c->end * 1000)), c->strength);
    if (const auto c = cam.faces.Finish())
        End(cam, EngineEvent::Face, std::max<int64_t>(lastPictureMs, std::llround(c->end * 1000)), c->strength);
    // With lastMotionMs at -1 the camera no longer counts in CamerasWithMotion, and its next
    // motion resets the face searches.
    cam.lastMotionMs = -1;
    cam.file.clear();
}

void EventAnalyser::Repoint(Camera& cam, const std::string& file, int64_t firstFrameMs)
{
    const auto [folder, recording] = Where(cam, file);
    if (recording.empty())
        return;
    for (auto& [kind, e] : cam.open) {
        // An event that has no recording yet takes the first one made while it is open, even when
        // the file's first picture came a moment after the event's start.
        if ((e.startMs < firstFrameMs && !e.recording.empty()) || e.recording == recording)
            continue;
        e.recording = recording;
        e.offsetMs = std::max<int64_t>(0, e.startMs - firstFrameMs);
        if (const auto key = cam.keys.find(kind); key != cam.keys.end())
            m_keeper.SetRecording(key->second, folder, e.recording, e.offsetMs);
    }
}
