// The face finder's shared CPU budget, with the real cascade on real pictures: many cameras with
// motion all the time stay within the budget and take turns; a camera whose motion has just
// begun is searched at once; a face is looked for around the part of the picture that changed.
#include "engine/EventAnalyser.h"
#include "engine/FaceFinder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ctime>
#include <map>

namespace {

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A busy picture (no face) of a camera's size.
cv::Mat Busy(int n)
{
    cv::Mat coarse(30, 40, CV_8UC3), img;
    cv::RNG rng(uint64_t(100 + n));
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 255);
    cv::resize(coarse, img, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    return img;
}

const cv::Rect kWhole(0, 0, 640, 480);

}  // namespace

TEST(FaceFinder, ManyCamerasWithMotionStayWithinTheBudgetAndAllTakeTurns)
{
    FaceFinder finder;
    ASSERT_TRUE(finder.Load(DetectionOptions::kDefaultCascade));
    constexpr int kCameras = 16;
    std::vector<cv::Mat> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(Busy(i));
    // Long enough for about five turns of each camera at what a search costs on this machine.
    double t0 = ThreadCpuMs();
    for (const cv::Mat& p : pictures)
        finder.SearchNow(p, kWhole);
    const double cost = (ThreadCpuMs() - t0) / double(pictures.size());
    const int64_t kSeconds = std::max<int64_t>(60, int64_t(5 * kCameras * cost / FaceFinder::kCpuShare / 1000));
    std::map<int, int> searches;
    double spent = 0;
    // Every camera hands two pictures with motion a second, as the detector stage does.
    for (int64_t t = 0; t < kSeconds * 1000; t += 500 / kCameras) {
        const int camera = int(t / (500 / kCameras)) % kCameras + 1;
        if (!finder.TurnFor(camera, t, kCameras))
            continue;
        t0 = ThreadCpuMs();
        finder.Search(camera, pictures[size_t(camera) % pictures.size()], kWhole, t);
        spent += ThreadCpuMs() - t0;
        ++searches[camera];
    }
    // The budget plus what was saved at the start, and one search that overdraws it.
    EXPECT_LE(spent, FaceFinder::kCpuShare * kSeconds * 1000 + FaceFinder::kBurstMs + 3 * finder.AverageCostMs());
    ASSERT_EQ(searches.size(), size_t(kCameras)) << "a camera never got a turn";
    int fewest = 1 << 30, most = 0;
    for (const auto& [camera, n] : searches) {
        fewest = std::min(fewest, n);
        most = std::max(most, n);
    }
    EXPECT_GE(fewest, 3);
    EXPECT_LE(most - fewest, 2) << "turns are not shared evenly";
}

TEST(FaceFinder, NewMotionIsSearchedAtOnceWhileOthersUseTheBudget)
{
    FaceFinder finder;
    ASSERT_TRUE(finder.Load(DetectionOptions::kDefaultCascade));
    const cv::Mat busy = Busy(1);
    constexpr int kBusyCameras = 15;
    int64_t t = 0;
    // Fifteen cameras with motion all the time for a minute: the budget is in use.
    for (; t < 60'000; t += 500 / kBusyCameras) {
        const int camera = int(t / (500 / kBusyCameras)) % kBusyCameras + 1;
        if (finder.TurnFor(camera, t, kBusyCameras))
            finder.Search(camera, busy, kWhole, t);
    }
    // Camera 16's motion begins: its first two searches come at once (the others leave their
    // credit), not after the others' turns (16 searches' refill apart by now).
    const int64_t began = t;
    int urgentDone = 0;
    int64_t secondAt = -1, nextOwn = began;
    for (; t < began + 60'000 && urgentDone < 2; t += 500 / kBusyCameras) {
        const int camera = int(t / (500 / kBusyCameras)) % kBusyCameras + 1;
        if (finder.TurnFor(camera, t, kBusyCameras + 1))
            finder.Search(camera, busy, kWhole, t);
        if (t >= nextOwn) {  // camera 16's own two pictures a second
            nextOwn += 500;
            if (finder.TurnFor(16, t, kBusyCameras + 1, true)) {
                finder.Search(16, busy, kWhole, t);
                if (++urgentDone == 2)
                    secondAt = t;
            }
        }
    }
    ASSERT_EQ(urgentDone, 2);
    const double refillMs = finder.AverageCostMs() / FaceFinder::kCpuShare;
    EXPECT_LE(double(secondAt - began), refillMs / 2 + 1000);
    EXPECT_LT(double(secondAt - began), (kBusyCameras + 1) * refillMs / 4);
}

TEST(FaceFinder, FindsTheFaceAroundTheChangedPartOnly)
{
    FaceFinder finder;
    ASSERT_TRUE(finder.Load(DetectionOptions::kDefaultCascade));
    const cv::Mat face = cv::imread(std::string(WARDEX_TEST_FIXTURES) + "/face_astronaut.jpg");
    ASSERT_FALSE(face.empty());
    cv::Mat coarse(9, 12, CV_8UC3), picture, scaled;
    cv::RNG rng(21);
    rng.fill(coarse, cv::RNG::UNIFORM, 60, 190);
    cv::resize(coarse, picture, cv::Size(640, 480), 0, 0, cv::INTER_CUBIC);
    const cv::Mat room = picture.clone();
    cv::resize(face, scaled, cv::Size(200, 200), 0, 0, cv::INTER_AREA);
    const cv::Rect at(380, 100, 200, 200);
    scaled.copyTo(picture(at));
    // The changed part is where the face came in (a bit of it is enough, with the margin).
    EXPECT_TRUE(finder.SearchNow(picture, at).motion);
    EXPECT_TRUE(finder.SearchNow(picture, cv::Rect(at.x + 20, at.y + 20, 160, 160)).motion);
    // A change elsewhere is searched there only: the face is not in that part.
    EXPECT_FALSE(finder.SearchNow(picture, cv::Rect(20, 300, 120, 120)).motion);
    EXPECT_FALSE(finder.SearchNow(room, kWhole).motion);
}
