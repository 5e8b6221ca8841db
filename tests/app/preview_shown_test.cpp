// The main window tells the engine whether its preview can be seen: not while it is hidden in
// the notification area or minimised, and again once it is back.
#include "AppTestSupport.h"
#include "app/CommandIds.h"
#include "app/WardexDlg.h"

#include <functional>
#include <gtest/gtest.h>

using apptest::FakeTray;
using apptest::TrayOverride;

TEST(PreviewShown, HiddenOrMinimisedWindowStopsThePreview)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile();
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(testenv::WaitFor([&] { return dlg.PreviewShown(); }));

    struct Step { const char* what; std::function<void()> act; bool shown; };
    const Step steps[] = {
        {"to the notification area", [&] { dlg.OnCommand(ID_MINIMIZE_TO_TRAY); }, false},
        {"back from it", [&] { dlg.RestoreFromTray(); }, true},
        {"minimised", [&] { dlg.showMinimized(); }, false},
        {"restored", [&] { dlg.showNormal(); }, true},
        {"hidden", [&] { dlg.hide(); }, false},
        {"shown", [&] { dlg.show(); }, true},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_TRUE(testenv::WaitFor([&] { return dlg.PreviewShown() == s.shown; }, 5000)) << s.what;
        testenv::Pump(50);  // and it stays so
        EXPECT_EQ(dlg.PreviewShown(), s.shown) << s.what;
    }
    dlg.OnCancel();
}

TEST(PreviewShown, WindowKeptHiddenFromTheStartShowsNoPreview)
{
    TrayOverride tray(FakeTray);
    apptest::CleanProfile();
    theSettings.hide = 1;  // hidden from the start, as auto/hide does
    CWardexDlg dlg({"wardex"});
    dlg.OnInitDialog();
    dlg.show();
    testenv::Pump(100);
    ASSERT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.PreviewShown());
    dlg.OnCancel();
}
