/*
 * Decides when a face search may run and runs it, within one CPU budget shared by all cameras.
 * Refill adds credit in proportion to elapsed wall time, up to a cap. TurnFor checks the credit
 * and each camera's interval, and Search runs SearchNow, charges its measured CPU time to the
 * credit and folds it into a running average. TurnFor is asked before Search, and Load must
 * succeed first, since nothing is searched without a cascade.
 */
#include "engine/FaceFinder.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <algorithm>
#include <ctime>

namespace {

// CPU time of the calling thread only, so other threads' work is not charged to the budget.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

FaceFinder::FaceFinder() = default;
FaceFinder::~FaceFinder() = default;

bool FaceFinder::Load(const std::string& cascadePath)
{
    // A cascade once loaded stays; a later path is ignored.
    if (m_cascade)
        return true;
    auto cascade = std::make_unique<cv::CascadeClassifier>();
    if (cascadePath.empty() || !cascade->load(cascadePath))
        return false;
    m_cascade = std::move(cascade);
    return true;
}

void FaceFinder::Refill(int64_t nowMs)
{
    // The cap is the larger of kBurstMs and room for kUrgentSearches + 2 average searches; a clock
    // that went back adds nothing and leaves m_refilledMs as it was.
    if (m_refilledMs >= 0 && nowMs > m_refilledMs)
        m_creditMs = std::min(std::max(kBurstMs, (kUrgentSearches + 2) * m_averageMs),
                              m_creditMs + double(nowMs - m_refilledMs) * kCpuShare);
    if (m_refilledMs < 0 || nowMs > m_refilledMs)
        m_refilledMs = nowMs;
}

bool FaceFinder::TurnFor(int camera, int64_t nowMs, int wanting, bool urgent)
{
    if (!m_cascade)
        return false;
    Refill(nowMs);
    // An ordinary turn leaves the credit of the urgent searches of a new motion.
    if (m_creditMs <= (urgent ? 0.0 : (kUrgentSearches + 1) * m_averageMs))
        return false;
    // Each of the cameras with motion gets an equal share of the budget.
    const double fairMs = urgent ? 0.0 : std::max(1, wanting) * m_averageMs / kCpuShare;
    const int64_t interval = std::max<int64_t>(kMinIntervalMs, int64_t(fairMs));
    const auto last = m_lastSearch.find(camera);
    // A clock that went back before the camera's last search also allows a search.
    return last == m_lastSearch.end() || nowMs - last->second >= interval || nowMs < last->second;
}

MotionResult FaceFinder::Search(int camera, const cv::Mat& picture, cv::Rect area, int64_t nowMs)
{
    const double t0 = ThreadCpuMs();
    const MotionResult found = SearchNow(picture, area);
    const double spent = ThreadCpuMs() - t0;
    Refill(nowMs);
    m_creditMs -= spent;
    // One slow search moves the average by a fifth of its difference from it.
    m_averageMs = 0.8 * m_averageMs + 0.2 * spent;
    m_lastSearch[camera] = nowMs;
    return found;
}

MotionResult FaceFinder::SearchNow(const cv::Mat& picture, cv::Rect area)
{
    MotionResult face;
    if (!m_cascade || picture.empty())
        return face;
    // The changed part with a margin: a face that moved lies in it.
    const int mx = std::max(24, area.width / 4), my = std::max(24, area.height / 4);
    area -= cv::Point(mx, my);
    area += cv::Size(2 * mx, 2 * my);
    area &= cv::Rect(0, 0, picture.cols, picture.rows);
    // A clipped area under 48 px on either side is searched as the whole picture instead.
    if (area.width < 48 || area.height < 48)
        area = cv::Rect(0, 0, picture.cols, picture.rows);
    cv::Mat grey, small;
    const cv::Mat part = picture(area);
    if (part.channels() == 1)
        grey = part;
    else
        cv::cvtColor(part, grey, part.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    const double k = grey.cols > kWidth ? double(kWidth) / grey.cols : 1.0;
    if (k < 1.0)
        cv::resize(grey, small, cv::Size(), k, k, cv::INTER_AREA);
    else
        small = grey.clone();
    // No histogram equalisation: on smooth, plain scenes it makes faces out of shading.
    std::vector<cv::Rect> found;
    m_cascade->detectMultiScale(small, found, 1.1, 4, 0, cv::Size(24, 24));
    double largest = 0;
    for (const cv::Rect& f : found)
        largest = std::max(largest, double(f.area()) / (k * k * double(picture.total())));
    face.motion = !found.empty();
    face.strength = largest;
    return face;
}
