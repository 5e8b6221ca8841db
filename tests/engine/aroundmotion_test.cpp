// The rules of recording around motion: which kept picture a file begins with, what the memory
// lets go of, and what the motion analysis's reports mean for the file (begin, go on, end).
#include "engine/AroundMotion.h"

#include <gtest/gtest.h>

namespace {

// Pictures every 100 ms from t = 10 000 ms, a key picture every 10 (one a second).
KeptPictures<int> Pictures(int n)
{
    KeptPictures<int> kept;
    for (int i = 0; i < n; ++i)
        kept.Add(i, 10'000 + 100 * i, i % 10 == 0);
    return kept;
}

}  // namespace

TEST(AroundMotion, FileBeginsAtTheKeyPictureBeforeTheWantedMoment)
{
    const KeptPictures<int> kept = Pictures(60);
    struct Case {
        int64_t fromMs;
        int64_t after;  // the last picture an earlier file took
        int expected;   // picture number; -1: none
    };
    for (const Case& c : {Case{12'550, -1, 20}, Case{12'000, -1, 20}, Case{11'999, -1, 10}, Case{5'000, -1, 0},
                          Case{99'000, -1, 50}, Case{12'550, 25, 30}, Case{12'550, 55, -1}}) {
        const auto* e = kept.StartFor(c.fromMs, c.after);
        EXPECT_EQ(e ? e->item : -1, c.expected) << c.fromMs << " after " << c.after;
    }
}

TEST(AroundMotion, MemoryKeepsFromAKeyPictureAndWhatAFileIsStillToTake)
{
    std::vector<int> dropped;
    KeptPictures<int> kept = Pictures(60);
    // Pictures before the last key picture at or before 13 050 go.
    kept.Trim(13'050, INT64_MAX, [&](int& i) { dropped.push_back(i); });
    ASSERT_EQ(dropped.size(), 30u);
    EXPECT_EQ(kept.Entries().front().item, 30);
    EXPECT_TRUE(kept.HoldsAfter(29));
    EXPECT_FALSE(kept.HoldsAfter(28));
    // A file that has taken up to picture 33 keeps 34 and on.
    kept.Trim(16'000, 33, [&](int& i) { dropped.push_back(i); });
    EXPECT_EQ(kept.Entries().front().item, 34);
    EXPECT_EQ(dropped.size(), 34u);
    kept.Clear([&](int& i) { dropped.push_back(i); });
    EXPECT_EQ(dropped.size(), 60u);
    EXPECT_TRUE(kept.Entries().empty());
}

TEST(AroundMotion, ReportsOfTheAnalysisSayWhenAFileBeginsGoesOnAndMayEnd)
{
    auto window = std::make_shared<MotionWindow>();
    AroundMotion motion(window);
    AroundMotion::Plan p = motion.Look();
    EXPECT_FALSE(p.newEvent);

    window->Began(100'000);
    p = motion.Look();
    EXPECT_TRUE(p.newEvent);
    EXPECT_EQ(p.fromMs, 100'000 - AroundMotion::kBeforeMs);
    EXPECT_EQ(p.untilMs, AroundMotion::kOpen);
    motion.TakenUp();
    EXPECT_FALSE(motion.Look().newEvent);
    EXPECT_FALSE(AroundMotion::MayEnd(motion.Look(), 1'000'000));

    window->Ended(103'000);
    p = motion.Look();
    EXPECT_FALSE(p.newEvent);
    EXPECT_EQ(p.untilMs, 103'000 + AroundMotion::kAfterMs);
    // The file waits for events that could still join on to it from the pictures kept.
    EXPECT_FALSE(AroundMotion::MayEnd(p, p.untilMs + AroundMotion::kKeepMs));
    EXPECT_TRUE(AroundMotion::MayEnd(p, p.untilMs + AroundMotion::kKeepMs + 1));

    // An event that began and ended between two looks is still new, and its end counts.
    window->Began(120'000);
    window->Ended(121'000);
    p = motion.Look();
    EXPECT_TRUE(p.newEvent);
    EXPECT_EQ(p.fromMs, 115'000);
    EXPECT_EQ(p.untilMs, 131'000);
}
