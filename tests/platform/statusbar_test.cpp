// The status bar's panes: the right-hand panes with their mark, and the mirror of every pane text
// on stderr (one line with the time, no line again for an unchanged text).
#include "platform/StatusBarCtrl.h"
#include "support/TestEnv.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {
struct EchoCatcher {
    EchoCatcher() { CStatusBarCtrl::SetEchoSink([this](const QString& l) { lines << l; }); }
    ~EchoCatcher() { CStatusBarCtrl::SetEchoSink({}); }
    QStringList lines;
};
}

TEST(StatusBar, RightPanesFollowTheSetPartsPanesAndCarryAMark)
{
    CStatusBarCtrl bar;
    bar.SetParts({150, -1});
    EXPECT_EQ(bar.AddRightPane(110), 2);
    EXPECT_EQ(bar.AddRightPane(90), 3);
    ASSERT_EQ(bar.PaneCount(), 4);
    bar.SetText(2, "录像中：4 路");
    bar.SetText(1, "别的文字");
    EXPECT_EQ(bar.GetText(2), "录像中：4 路");
    EXPECT_EQ(bar.GetText(1), "别的文字");
    EXPECT_EQ(bar.PaneMark(1), nullptr);
    ASSERT_NE(bar.PaneMark(2), nullptr);
    QPixmap dot(8, 8);
    dot.fill(Qt::red);
    bar.SetPaneMark(2, dot);
    EXPECT_FALSE(bar.PaneMark(2)->isHidden());
    bar.SetPaneMark(2, QPixmap());
    EXPECT_TRUE(bar.PaneMark(2)->isHidden());
    // A message of the bar itself does not cover the right panes.
    bar.showMessage("临时");
    EXPECT_FALSE(bar.Pane(2)->parentWidget()->isHidden());
}

TEST(StatusBar, EveryChangedTextIsMirroredOnceWithTheTime)
{
    ASSERT_TRUE(CStatusBarCtrl::EchoWanted());  // the tests run offscreen
    EchoCatcher echo;
    CStatusBarCtrl bar;
    bar.SetParts({150, -1});
    bar.AddRightPane(110);
    struct Step { int pane; const char* text; const char* line; };
    const Step steps[] = {
        {1, "视频保存文件夹：/tmp/rec/", "视频保存文件夹：/tmp/rec/"},
        {1, "视频保存文件夹：/tmp/rec/", nullptr},  // unchanged: no second line
        {2, "录像中：2 路", "录像中：2 路"},
        {1, "两行\n文字", "两行 文字"},          // one line each
        {2, "未录像", "未录像"},
        {7, "没有这一栏", nullptr},
        {1, "", nullptr},
    };
    int expected = 0;
    for (const Step& s : steps) {
        bar.SetText(s.pane, QString::fromUtf8(s.text));
        if (s.line) {
            ++expected;
            ASSERT_EQ(echo.lines.size(), expected) << s.text;
            const QString line = echo.lines.back();
            EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ").match(line).hasMatch()) << line.toStdString();
            EXPECT_EQ(line.mid(20), QString::fromUtf8(s.line));
        }
        EXPECT_EQ(echo.lines.size(), expected) << s.text;
    }
}

// A fixed pane too narrow for its text shows its start with "…"; the tool tip and GetText have
// all of it.
TEST(StatusBar, NarrowFixedPaneEndsWithAnEllipsisAndTheToolTipHasItAll)
{
    CStatusBarCtrl bar;
    bar.SetParts({150, -1});
    const QString text = QStringLiteral("无法获取最新版本信息，可能是网络连接断开、防火墙阻止或者杀软误报");
    bar.SetText(0, text);
    EXPECT_EQ(bar.GetText(0), text);
    EXPECT_EQ(bar.Pane(0)->toolTip(), text);
    EXPECT_TRUE(bar.Pane(0)->text().endsWith(QChar(0x2026))) << bar.Pane(0)->text().toStdString();
    EXPECT_TRUE(text.startsWith(bar.Pane(0)->text().chopped(1)));
    bar.SetText(0, QStringLiteral("短"));
    EXPECT_EQ(bar.Pane(0)->text(), QStringLiteral("短"));
    bar.SetText(1, text + text);  // the pane that takes the rest is not cut by the program
    EXPECT_EQ(bar.Pane(1)->text(), text + text);
}
