// The bitmap a device context is drawing: rows, stride, format and palette. Internal to the device
// context's drawing code; any thread that holds the canvas lock.
#pragma once
#include "devices/DeviceContext.h"

#include <cstddef>
#include <cstdint>

struct CDC::Source {
    const uint8_t* bits = nullptr;  // memory row firstRow
    int firstRow = 0;               // rows [firstRow, firstRow + rowCount) are readable
    int rowCount = 0;
    std::ptrdiff_t stride = 0;
    int bytesPerPixel = 0;
    int width = 0;
    int height = 0;  // absolute
    bool bottomUp = true;
    uint32_t palette[256] = {};  // 0xFFRRGGBB per index, 8-bit bitmaps only

    const uint8_t* Row(int memRow) const { return bits + (memRow - firstRow) * stride; }
};

// A pixel as 0xFFRRGGBB.
inline uint32_t Pack(uint8_t b, uint8_t g, uint8_t r)
{
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
