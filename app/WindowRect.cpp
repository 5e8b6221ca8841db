#include "app/WindowRect.h"

#include <QWidget>
#include <cstdint>

std::optional<QSize> StoredWindowSize(int left, int top, int right, int bottom)
{
    const int64_t w = int64_t{right} - int64_t{left};
    const int64_t h = int64_t{bottom} - int64_t{top};
    auto fits = [](int64_t extent) { return extent > 500 && extent <= QWIDGETSIZE_MAX; };
    if (!fits(w) || !fits(h))
        return std::nullopt;
    return QSize(static_cast<int>(w), static_cast<int>(h));
}
