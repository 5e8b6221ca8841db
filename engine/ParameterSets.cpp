#include "engine/ParameterSets.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Whether a unit of this type carries no picture: parameter sets, access unit delimiters, SEI,
// end of sequence or stream, filler.
bool NotAPicture(uint8_t header, bool hevc)
{
    if (hevc) {
        const int type = (header >> 1) & 0x3f;
        return type >= 32 && type <= 40;  // VPS, SPS, PPS, AUD, EOS, EOB, FD, SEI prefix and suffix
    }
    const int type = header & 0x1f;
    return type >= 6 && type <= 12;  // SEI, SPS, PPS, AUD, end of sequence and stream, filler
}

}  // namespace

bool OnlyParameterSets(const uint8_t* data, size_t size, int codecId)
{
    const bool hevc = codecId == AV_CODEC_ID_HEVC;
    if (!data || (!hevc && codecId != AV_CODEC_ID_H264))
        return false;
    // Annex B begins with a start code; a length-prefixed packet (as Matroska and MP4 hold them)
    // is never taken for one, whatever its lengths look like.
    const bool startCode = (size > 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
                           (size > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
    if (!startCode)
        return false;
    int units = 0;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t header = data[i + 3];
        if (!NotAPicture(header, hevc))
            return false;
        ++units;
        i += 2;
    }
    return units > 0;
}
