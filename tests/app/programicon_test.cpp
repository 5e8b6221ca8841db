// The window and tray icon: the installed theme icon "wardex" when there is one, else the drawn one.
#include "app/Icons.h"
#include "support/TestEnv.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(ProgramIcon, ThemeIconWhenInstalledDrawnOtherwise)
{
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("hicolor"));

    const std::string empty = testenv::MakeTempDir("noicons");
    QIcon::setThemeSearchPaths({QString::fromStdString(empty)});
    const QIcon drawn = ProgramIcon();
    EXPECT_FALSE(drawn.isNull());
    EXPECT_NE(drawn.name(), QStringLiteral("wardex"));

    // A hicolor theme holding the program's icon, as the package installs it.
    const std::string icons = testenv::MakeTempDir("icons");
    fs::create_directories(icons + "/hicolor/32x32/apps");
    std::ofstream(icons + "/hicolor/index.theme")
        << "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nContext=Applications\nType=Threshold\n";
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(icons + "/hicolor/32x32/apps/wardex.png")));
    QIcon::setThemeSearchPaths({QString::fromStdString(icons)});
    const QIcon themed = ProgramIcon();
    EXPECT_EQ(themed.name(), QStringLiteral("wardex"));
    EXPECT_EQ(themed.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));

    QIcon::setThemeSearchPaths(oldPaths);
    QIcon::setThemeName(oldTheme);
}
