/*
 * Turns the edges stored at exit into a size to restore, works out a first-start size from the
 * camera grid, and centres a size on a screen's available area. The three functions share no
 * state, need no call order, and each maps plain values to a size or rectangle.
 */
#include "app/WindowRect.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>

std::optional<QSize> StoredWindowSize(int left, int top, int right, int bottom)
{
    const int64_t w = int64_t{right} - int64_t{left};
    const int64_t h = int64_t{bottom} - int64_t{top};
    // Example: left 0 and right 500 give 500, which is refused; an inverted rectangle gives a
    // negative extent, which is refused too.
    auto fits = [](int64_t extent) { return extent > 500 && extent <= QWIDGETSIZE_MAX; };
    if (!fits(w) || !fits(h))
        return std::nullopt;
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

QSize FirstStartWindowSize(int cameras, int rows, int cols, int chromeHeight, QSize available)
{
    const int n = std::clamp(cameras, 1, 64);
    if (cols <= 0 && rows <= 0)
        cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    if (cols <= 0)
        cols = (n + rows - 1) / rows;
    if (rows <= 0)
        rows = (n + cols - 1) / cols;
    // Fewer cameras get larger cells: one camera fills 640 x 480.
    const int cellWidth = n == 1 ? 640 : n <= 4 ? 400 : 320;
    const int cellHeight = cellWidth * 3 / 4;
    constexpr int kMinWidth = 560, kMinHeight = 420;
    int width = std::max(kMinWidth, cols * cellWidth);
    int height = std::max(kMinHeight, rows * cellHeight + std::max(0, chromeHeight));
    if (available.isValid() && !available.isEmpty()) {
        width = std::min(width, std::max(kMinWidth, available.width() * 9 / 10));
        height = std::min(height, std::max(kMinHeight, available.height() * 9 / 10));
    }
    return QSize(width, height);
}

QRect PlaceOnScreen(QSize size, QRect available, QSize minSize)
{
    if (!available.isValid() || available.isEmpty())
        return QRect(QPoint(0, 0), size);
    const int w = std::min(std::max(size.width(), minSize.width()), available.width());
    const int h = std::min(std::max(size.height(), minSize.height()), available.height());
    // Spare room is split evenly: an area at x 0 that is 1920 wide, with w 800, puts the left edge
    // at 560.
    const QPoint topLeft(available.x() + (available.width() - w) / 2, available.y() + (available.height() - h) / 2);
    return QRect(topLeft, QSize(w, h));
}
