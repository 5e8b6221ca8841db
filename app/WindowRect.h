// The window rectangle stored at exit and the size start-up restores from it. Any thread.
#pragma once
#include <QRect>
#include <QSize>
#include <optional>

// The size to restore from the stored edges: right - left by bottom - top when both are more than
// 500 pixels and no more than a window can have (QWIDGETSIZE_MAX); nothing otherwise. The
// differences are computed without overflow, whatever values the profile holds.
std::optional<QSize> StoredWindowSize(int left, int top, int right, int bottom);

// The window's first size when none is stored: a grid of 4:3 previews for the given number of
// cameras (rows x cols as set, each 0 meaning automatic), plus chromeHeight for the menu,
// toolbar and status bar, kept within 90% of the available screen area and no smaller than
// the toolbar needs.
QSize FirstStartWindowSize(int cameras, int rows, int cols, int chromeHeight, QSize available);

// Where a window of the given size goes on a screen's available area: no larger than the area
// (no smaller than minSize unless the area is), centred in it. An invalid or empty area keeps
// the size and places it at 0,0.
QRect PlaceOnScreen(QSize size, QRect available, QSize minSize = QSize(0, 0));
