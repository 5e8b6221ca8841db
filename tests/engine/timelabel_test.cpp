// The time label and the letterbox of pictures that do not have the recording's size.
#include "engine/Letterbox.h"
#include "engine/TimeLabel.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

TEST(TimeLabel, ScalesWithThePictureStaysWholeAndHasADarkOutline)
{
    const cv::Size sizes[] = {{160, 120}, {320, 240}, {640, 480}, {1920, 1080}};
    int lastHeight = 0;
    for (const cv::Size& size : sizes) {
        // A red scene: red text alone would vanish in it.
        cv::Mat picture(size, CV_8UC3, cv::Scalar(0, 0, 255));
        TimeLabel(size).Draw(picture, "2026-12-17 13:14:10");
        cv::Mat changed;
        cv::inRange(picture, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), changed);
        changed = ~changed;
        const cv::Rect box = cv::boundingRect(changed);
        // Whole inside the picture, not touching its edges; it grows with the picture.
        EXPECT_GT(box.x, 0) << size;
        EXPECT_GT(box.y, 0) << size;
        EXPECT_LT(box.br().x, size.width) << size;
        EXPECT_LT(box.br().y, size.height) << size;
        EXPECT_GT(box.width, size.width * 2 / 5) << size;
        EXPECT_GE(box.height, lastHeight) << size;
        lastHeight = box.height;
        // The outline: dark pixels around the strokes.
        cv::Mat dark;
        cv::inRange(picture, cv::Scalar(0, 0, 0), cv::Scalar(60, 60, 60), dark);
        EXPECT_GT(cv::countNonZero(dark), box.area() / 10) << size;
    }
}

// Readable on any colour: within two pixels of every red stroke there is only the stroke and its
// dark outline, never the scene, on plain scenes of every colour and on a red and green checker.
TEST(TimeLabel, DarkOutlineKeepsTheSceneTwoPixelsAwayFromTheText)
{
    const cv::Size sizes[] = {{160, 120}, {352, 288}, {640, 480}, {1920, 1080}};
    const cv::Scalar scenes[] = {{0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {0, 255, 255}, {128, 128, 128}};
    for (const cv::Size& size : sizes) {
        for (int s = 0; s <= 5; ++s) {
            cv::Mat picture(size, CV_8UC3, s < 5 ? scenes[s] : cv::Scalar(0, 0, 0));
            if (s == 5)  // a red and green checker, one pixel a square
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x)
                        picture.at<cv::Vec3b>(y, x) = (x + y) % 2 ? cv::Vec3b(0, 0, 255) : cv::Vec3b(0, 255, 0);
            const cv::Mat scene = picture.clone();
            const TimeLabel label(size);
            label.Draw(picture, "2026-12-17 13:14:10");
            // The text's strokes, as the label draws them on black.
            cv::Mat black(size, CV_8UC3, cv::Scalar(0, 0, 0)), text;
            label.Draw(black, "2026-12-17 13:14:10");
            cv::inRange(black, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), text);
            ASSERT_GT(cv::countNonZero(text), 20) << size;
            cv::Mat near;
            cv::dilate(text, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
            const cv::Mat ring = near & ~text;
            // Scene pixels left as they were right beside the text.
            cv::Mat diff;
            cv::absdiff(picture, scene, diff);
            cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
            const cv::Mat untouched = ring & (diff == 0);
            EXPECT_LE(cv::countNonZero(untouched), cv::countNonZero(ring) / 100) << size << " scene " << s;
        }
    }
}

TEST(Letterbox, KeepsTheAspectRatioWithBlackBands)
{
    struct Case {
        cv::Size from, into;
        cv::Rect place;
    } cases[] = {
        {{1280, 720}, {640, 480}, {0, 60, 640, 360}},   // wide into 4:3: bands above and below
        {{640, 480}, {1280, 720}, {160, 0, 960, 720}},  // 4:3 into wide: bands left and right
        {{320, 240}, {640, 480}, {0, 0, 640, 480}},     // same shape: no band
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LetterboxRect(c.from, c.into), c.place) << c.from << " " << c.into;
        cv::Mat out;
        Letterbox(cv::Mat(c.from, CV_8UC3, cv::Scalar(200, 200, 200)), out, c.into);
        ASSERT_EQ(out.size(), c.into);
        EXPECT_EQ(cv::countNonZero(out.reshape(1) == 200), c.place.area() * 3) << c.from << " " << c.into;
        EXPECT_EQ(cv::countNonZero(out.reshape(1) == 0), (c.into.area() - c.place.area()) * 3);
    }
}

TEST(TimeLabel, BlendedFromItsMasksAsIfDrawnStraight)
{
    // The label is drawn once a second into masks and blended into each picture: the pictures
    // must come out as OpenCV's own smoothed drawing makes them, on any scene, whatever the text.
    const cv::Size sizes[] = {{160, 120}, {320, 240}, {640, 480}, {1920, 1080}};
    const char* texts[] = {"2026-12-17 13:14:10", "2026-12-17 13:14:11", "2027-01-01 00:00:00", "2026-12-17 13:14:10"};
    cv::RNG rng(7);
    for (const cv::Size& size : sizes) {
        TimeLabel label(size);
        for (const char* text : texts) {
            for (int scene = 0; scene < 2; ++scene) {
                cv::Mat picture(size, CV_8UC3);
                if (scene == 0)
                    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
                else
                    picture.setTo(cv::Scalar(0, 0, 255));
                const cv::Mat before = picture.clone();
                cv::Mat straight = picture.clone();
                label.Draw(picture, text);
                label.DrawDirect(straight, text);
                cv::Mat diff;
                cv::absdiff(picture, straight, diff);
                // OpenCV rounds each overlapping stroke's blend on its own: a smoothed edge pixel
                // may differ by a few levels, the label as a whole by next to nothing.
                double most = 0;
                cv::minMaxLoc(diff.reshape(1), nullptr, &most);
                EXPECT_LE(most, 8.0) << size << " " << text << " scene " << scene;
                // Over the label's own pixels (those the straight drawing changed) the two differ by
                // less than a level on average.
                cv::Mat changed;
                cv::absdiff(straight, before, changed);
                cv::Mat labelPixels;
                cv::cvtColor(changed, labelPixels, cv::COLOR_BGR2GRAY);
                labelPixels = labelPixels > 0;
                ASSERT_GT(cv::countNonZero(labelPixels), 0);
                const cv::Scalar mean = cv::mean(diff, labelPixels);
                EXPECT_LT((mean[0] + mean[1] + mean[2]) / 3, 1.0) << size << " " << text << " scene " << scene;
            }
        }
    }
    // A picture of another size than laid out for is drawn straight.
    TimeLabel label(cv::Size(640, 480));
    cv::Mat other(cv::Size(320, 240), CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat straight = other.clone();
    label.Draw(other, texts[0]);
    label.DrawDirect(straight, texts[0]);
    EXPECT_EQ(cv::norm(other, straight, cv::NORM_INF), 0.0);
}
