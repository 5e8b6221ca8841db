// The ignore zones of the cameras in the profile: written and read back per camera number, cut to
// the picture, and nothing taken from a damaged entry.
#include "settings/IgnoreZones.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace {
void ExpectNear(const std::vector<QRectF>& a, const std::vector<QRectF>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].x(), b[i].x(), 1e-6) << i;
        EXPECT_NEAR(a[i].y(), b[i].y(), 1e-6) << i;
        EXPECT_NEAR(a[i].width(), b[i].width(), 1e-6) << i;
        EXPECT_NEAR(a[i].height(), b[i].height(), 1e-6) << i;
    }
}
}  // namespace

TEST(IgnoreZones, ReadsTextCutToThePictureAndDropsWhatIsNotAZone)
{
    struct Case {
        const char* text;
        std::vector<QRectF> zones;
    } cases[] = {
        {"", {}},
        {"0.1,0.2,0.3,0.4", {QRectF(0.1, 0.2, 0.3, 0.4)}},
        {"0.1,0.2,0.3,0.4;0.5,0.5,0.5,0.5", {QRectF(0.1, 0.2, 0.3, 0.4), QRectF(0.5, 0.5, 0.5, 0.5)}},
        {"0.8,0.9,0.5,0.5", {QRectF(0.8, 0.9, 0.2, 0.1)}},   // cut at the picture's edge
        {"0.5,0.5,-0.25,-0.25", {QRectF(0.25, 0.25, 0.25, 0.25)}},  // drawn upwards
        {"0.1,0.2,0.3", {}},                                  // three numbers
        {"a,0.2,0.3,0.4;0.1,0.1,0.2,0.2", {QRectF(0.1, 0.1, 0.2, 0.2)}},
        {"0.1,0.1,0.001,0.5", {}},                            // a click, not a drag
        {"2,2,1,1", {}},                                      // outside the picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectNear(IgnoreZones::Parse(c.text), c.zones);
    }
}

TEST(IgnoreZones, KeptPerCameraInTheProfile)
{
    testenv::FreshHome();
    theSettings.Load();
    const std::vector<QRectF> two{QRectF(0.125, 0.25, 0.5, 0.125), QRectF(0, 0.75, 1, 0.25)};
    ASSERT_TRUE(IgnoreZones::Store(2, two));
    ASSERT_TRUE(IgnoreZones::Store(7, {QRectF(0.5, 0.5, 0.25, 0.25)}));
    theSettings.Load();  // as the next start reads them
    ExpectNear(IgnoreZones::Of(2), two);
    ExpectNear(IgnoreZones::Of(7), {QRectF(0.5, 0.5, 0.25, 0.25)});
    EXPECT_TRUE(IgnoreZones::Of(3).empty());
    // Cleared: the camera's entry goes, the other camera's stays.
    ASSERT_TRUE(IgnoreZones::Store(2, {}));
    EXPECT_TRUE(IgnoreZones::Of(2).empty());
    EXPECT_EQ(theSettings.GetSection(IgnoreZones::kSection).size(), 1u);
    ExpectNear(IgnoreZones::Of(7), {QRectF(0.5, 0.5, 0.25, 0.25)});
}
