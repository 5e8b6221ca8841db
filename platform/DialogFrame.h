// The title bar of the program's dialogs and message boxes: a title, the window menu and a close
// button, and no maximise or minimise button (the window manager is told so explicitly).
#pragma once
#include <Qt>

inline constexpr Qt::WindowFlags kDialogFrameFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
