// The window rectangle stored at exit and the size start-up restores from it. Any thread.
#pragma once
#include <QSize>
#include <optional>

// The size to restore from the stored edges: right - left by bottom - top when both are more than
// 500 pixels and no more than a window can have (QWIDGETSIZE_MAX); nothing otherwise. The
// differences are computed without overflow, whatever values the profile holds.
std::optional<QSize> StoredWindowSize(int left, int top, int right, int bottom);
