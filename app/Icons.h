// The program's own icons, drawn in code: program icon and the 32x32 toolbar images. UI thread.
#pragma once
#include <QIcon>

enum class IconId { Program = 128, Start = 131, Stop = 132, Photo = 133, Help = 134, Options = 135, Update = 136 };

QIcon MakeIcon(IconId id);
// The program icon of the window and the tray: the theme's "wardex" (the icon the application
// menu and the logon entry show) when one is installed, the drawn one otherwise.
QIcon ProgramIcon();
// Lets the theme lookup see the icons of a program installed into a prefix the desktop does not
// search (<prefix>/share/icons for an executable in <prefix>/bin).
void AddInstalledIconPath();
