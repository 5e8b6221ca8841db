// Motion found in synthetic camera pictures: a textured still scene with sensor noise, light
// changes, a moving object at known times, the time label and ignore zones.
#include "engine/MotionDetector.h"
#include "engine/MotionTracker.h"
#include "engine/TimeLabel.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr double kAnalysesPerSecond = 4;

// A still scene: soft shapes of many grey levels, as a room looks to a camera.
cv::Mat StillScene(cv::Size size = {640, 480})
{
    cv::Mat coarse(12, 16, CV_8UC3), scene;
    cv::RNG rng(7);
    rng.fill(coarse, cv::RNG::UNIFORM, 40, 200);
    cv::resize(coarse, scene, size, 0, 0, cv::INTER_CUBIC);
    cv::rectangle(scene, {100, 300}, {260, 470}, {90, 60, 40}, cv::FILLED);
    cv::circle(scene, {480, 120}, 50, {210, 220, 230}, cv::FILLED);
    return scene;
}

// The camera's picture: the scene, its brightness scaled, with fresh sensor noise.
cv::Mat Shot(const cv::Mat& scene, cv::RNG& rng, double gain = 1.0, double noiseSigma = 5.0)
{
    // Sixteen noise patterns in turn stand for fresh noise in every picture; making it anew for
    // each picture would cost more than the analysis.
    static std::map<std::pair<int, double>, std::vector<cv::Mat>> patterns;
    auto& noises = patterns[{scene.cols, noiseSigma}];
    if (noises.empty()) {
        for (int i = 0; i < 16; ++i) {
            noises.emplace_back(scene.size(), CV_16SC3);
            rng.fill(noises.back(), cv::RNG::NORMAL, 0, noiseSigma);
        }
    }
    const cv::Mat& noise = noises[rng.uniform(0, 16)];
    cv::Mat out;
    scene.convertTo(out, CV_16SC3, gain);
    out += noise;
    out.convertTo(out, CV_8UC3);
    return out;
}

struct Event {
    double start, end;
};

// Runs a scene of the given length through detector and tracker at kAnalysesPerSecond; draw
// changes the picture of time t. The events found, closed at the end.
std::vector<Event> RunScene(MotionDetector& detector, double seconds,
                       const std::function<cv::Mat(double t, cv::RNG&)>& picture)
{
    MotionTracker tracker;
    std::vector<Event> events;
    cv::RNG rng(11);
    for (int i = 0; i < seconds * kAnalysesPerSecond; ++i) {
        const double t = i / kAnalysesPerSecond;
        const auto change = tracker.Feed(detector.Analyse(picture(t, rng)), t);
        if (change && change->kind == MotionTracker::Change::Ended)
            events.push_back({change->start, change->end});
    }
    if (auto last = tracker.Finish())
        events.push_back({last->start, last->end});
    return events;
}

void DrawObject(cv::Mat& img, double t, double t0, double t1, int side)
{
    if (t < t0 || t > t1)
        return;
    const int x = 40 + int((t - t0) * 60);  // 60 pixels a second, left to right
    cv::rectangle(img, cv::Rect(x, 200, side, side), {30, 30, 30}, cv::FILLED);
}

}  // namespace

TEST(MotionDetector, MovingObjectGivesEventsAtItsTimes)
{
    const cv::Mat scene = StillScene();
    MotionDetector detector;
    const auto events = RunScene(detector, 60, [&](double t, cv::RNG& rng) {
        cv::Mat img = Shot(scene, rng);
        DrawObject(img, t, 10, 15, 60);
        DrawObject(img, t, 40, 42.5, 60);
        return img;
    });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NEAR(events[0].start, 10, 1.0);
    EXPECT_NEAR(events[0].end, 15, 1.0);
    EXPECT_NEAR(events[1].start, 40, 1.0);
    EXPECT_NEAR(events[1].end, 42.5, 1.0);
}

TEST(MotionDetector, StillSceneWithNoiseAndLightChangesGivesNone)
{
    // Five minutes: noise throughout, a lamp switched on at 2 min (40 % brighter at once), a slow
    // dimming over the last two minutes, and a camera's day/night switch to a darker grey picture.
    const cv::Mat scene = StillScene();
    MotionDetector detector;
    const auto events = RunScene(detector, 300, [&](double t, cv::RNG& rng) {
        double gain = t < 120 ? 1.0 : 1.4;
        if (t > 180)
            gain -= 0.5 * (t - 180) / 120;
        cv::Mat img = Shot(scene, rng, gain, 6.0);
        if (t > 250) {
            cv::Mat grey;
            cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
            cv::cvtColor(grey, img, cv::COLOR_GRAY2BGR);
        }
        return img;
    });
    EXPECT_TRUE(events.empty()) << events.size() << " events, first at " << events.front().start;
}

TEST(MotionDetector, SuddenBrightnessChangeIsNoMotion)
{
    const cv::Mat scene = StillScene();
    MotionDetector detector;
    cv::RNG rng(3);
    for (int i = 0; i < 8; ++i)
        detector.Analyse(Shot(scene, rng));
    const MotionResult lamp = detector.Analyse(Shot(scene, rng, 1.6));
    EXPECT_FALSE(lamp.motion);
    EXPECT_TRUE(lamp.lightChange);
    const MotionResult after = detector.Analyse(Shot(scene, rng, 1.6));
    EXPECT_FALSE(after.motion);
}

TEST(MotionDetector, SensitivityDecidesOnSmallObjects)
{
    struct Case {
        MotionSensitivity sensitivity;
        int side;  // of a square appearing in a 640 x 480 picture
        bool motion;
    } cases[] = {
        {MotionSensitivity::Low, 100, true},     {MotionSensitivity::Medium, 100, true},
        {MotionSensitivity::High, 100, true},    {MotionSensitivity::Low, 36, false},
        {MotionSensitivity::Medium, 36, false},  {MotionSensitivity::High, 36, true},
        {MotionSensitivity::High, 6, false},
    };
    const cv::Mat scene = StillScene();
    for (const Case& c : cases) {
        MotionDetector detector({c.sensitivity, {}});
        cv::RNG rng(5);
        for (int i = 0; i < 8; ++i)
            detector.Analyse(Shot(scene, rng));
        cv::Mat img = Shot(scene, rng);
        cv::rectangle(img, cv::Rect(300, 150, c.side, c.side), {250, 250, 250}, cv::FILLED);
        const MotionResult r = detector.Analyse(img);
        EXPECT_EQ(r.motion, c.motion) << "sensitivity " << int(c.sensitivity) << " side " << c.side
                                      << " strength " << r.strength;
        if (r.motion) {
            EXPECT_NEAR(r.box.x, 300, 8);
            EXPECT_NEAR(r.box.width, c.side, 12);
        }
    }
}

TEST(MotionDetector, TimeLabelAndIgnoreZonesAreLeftOut)
{
    const cv::Mat scene = StillScene();
    const TimeLabel label(scene.size());
    const cv::Rect2f zone(0.5f, 0.0f, 0.5f, 0.5f);  // the top right quarter
    MotionDetector detector({MotionSensitivity::High, {label.Area(), zone}});
    const auto events = RunScene(detector, 30, [&](double t, cv::RNG& rng) {
        cv::Mat img = Shot(scene, rng);
        // The label's text changes every second; a thing moves inside the zone.
        char text[32];
        std::snprintf(text, sizeof text, "2026-01-01 10:%02d:%02d", int(t) / 60, int(t) % 60);
        label.Draw(img, text);
        cv::circle(img, {400 + int(t * 7) % 200, 100}, 40, {0, 0, 0}, cv::FILLED);
        return img;
    });
    EXPECT_TRUE(events.empty());
    // The same thing outside the zone is seen.
    MotionDetector watched({MotionSensitivity::High, {label.Area()}});
    const auto seen = RunScene(watched, 10, [&](double t, cv::RNG& rng) {
        cv::Mat img = Shot(scene, rng);
        cv::circle(img, {400 + int(t * 7) % 200, 100}, 40, {0, 0, 0}, cv::FILLED);
        return img;
    });
    EXPECT_EQ(seen.size(), 1u);
}

TEST(MotionTracker, NoiseOfSinglePicturesOpensNoEvent)
{
    MotionTracker tracker;
    MotionResult moving{true, false, 0.1, {}}, still{};
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(tracker.Feed(i % 3 == 0 ? moving : still, i * 0.25).has_value());
    EXPECT_FALSE(tracker.Finish().has_value());
}
