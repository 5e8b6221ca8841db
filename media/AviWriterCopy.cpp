// The AviWriter's copy of a compressed stream: packets go into the file as they came, each at its
// slot of the file's time grid, without decoding or encoding.
#include "media/AviEncoder.h"
#include "media/AviMuxer.h"
#include "media/AviScan.h"

// Restart runs before any check, so even a refused call leaves the writer closed, with path taken
// and no earlier fault. Only H.264, H.265 and MJPEG pass. The negated comparisons turn away a NaN
// rate as well as one outside (0, 1000].
bool AviWriter::OpenCopy(const std::string& path, const AVCodecParameters* par, double fps, int width, int height,
                         int64_t firstFrameMs)
{
    Restart(path);
    const bool known = par && (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC ||
                               par->codec_id == AV_CODEC_ID_MJPEG);
    if (!known || !(fps > 0) || !(fps <= 1000) || width <= 0 || height <= 0) {
        SetFault(Fault::Codec, 0, "no stream that can be copied");
        return false;
    }
    return OpenPackets(par, fps, width, height, false, firstFrameMs);
}

bool AviWriter::OpenEncoded(const std::string& path, const AVCodecParameters* par, double fps, int width,
                            int height, int64_t firstFrameMs)
{
    Restart(path);
    if (!par || !(fps > 0) || !(fps <= 1000) || width <= 0 || height <= 0) {
        SetFault(Fault::Codec, 0, "no stream to write");
        return false;
    }
    // width & -2 cuts an odd size to even (1281 becomes 1280). OpenCopy passes the camera's size
    // unchanged.
    return OpenPackets(par, fps, width & -2, height & -2, true, firstFrameMs);
}

// OpenCopy and OpenEncoded share this. It builds a Muxer marked copy, which is what lets
// WritePacket accept packets into it.
bool AviWriter::OpenPackets(const AVCodecParameters* par, double fps, int width, int height, bool keepTag,
                            int64_t firstFrameMs)
{
    const AVOutputFormat* fmt = av_guess_format("avi", nullptr, nullptr);
    auto mx = std::make_unique<Muxer>();
    mx->path = m_path;
    mx->width = width;
    mx->height = height;
    mx->copy = true;
    // The chain stops at the first step that fails. Any of these steps is reported as a codec
    // fault with ENOMEM.
    if (!fmt || avformat_alloc_output_context2(&mx->oc, fmt, nullptr, m_path.c_str()) < 0 || !mx->oc ||
        !(mx->st = avformat_new_stream(mx->oc, nullptr)) || avcodec_parameters_copy(mx->st->codecpar, par) < 0 ||
        !(mx->pkt = av_packet_alloc())) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    if (!keepTag)
        mx->st->codecpar->codec_tag = 0;  // the AVI tag of the codec ("H264", "HEVC", "MJPG")
    mx->st->codecpar->width = width;
    mx->st->codecpar->height = height;
    // The time base is the inverse of the frame rate, so one pts unit is one slot. At 25 fps the
    // base is 1/25, and slot 50 stands at 2 s. copyTimeBase keeps that base for Commit.
    mx->st->avg_frame_rate = RequestedFrameRate(fps);
    mx->st->time_base = av_inv_q(mx->st->avg_frame_rate);
    mx->copyTimeBase = mx->st->time_base;
    // A firstFrameMs of 0 or below writes no date tag.
    if (firstFrameMs > 0)
        av_dict_set(&mx->oc->metadata, "date", FirstFrameTag(firstFrameMs).c_str(), 0);
    return OpenFile(std::move(mx));
}

int64_t AviWriter::LastSlot() const { return m ? m->lastSlot : -1; }

// Refused without a copy-mode file, after a file fault, or for an empty packet. CheckStillLinked
// runs before every packet.
bool AviWriter::WritePacket(const uint8_t* data, int size, bool key, int64_t slot)
{
    if (!m || !m->copy || m_fault == Fault::File || size <= 0)
        return false;
    if (!CheckStillLinked())
        return false;
    // Slots must strictly rise. With 7 as the last slot, a request for 5 (or 7) goes into 8.
    if (slot <= m->lastSlot)
        slot = m->lastSlot + 1;
    if (av_new_packet(m->pkt, size) < 0) {
        SetFault(Fault::Codec, ENOMEM, "");
        return false;
    }
    std::memcpy(m->pkt->data, data, static_cast<size_t>(size));
    m->pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
    // pts and dts both equal the slot, and each packet lasts one slot.
    m->pkt->pts = m->pkt->dts = slot;
    m->pkt->duration = 1;
    // Commit rescales from the encoder's time base; a copy has the stream's own.
    const int64_t before = m->packets;
    const bool ok = Commit();
    // The packet's buffer is released whether or not Commit took it.
    av_packet_unref(m->pkt);
    // The slot and frame count move only when Commit actually added a packet. A packet kept out
    // leaves the slot free for the next one.
    if (m->packets > before) {
        m->lastSlot = slot;
        ++m_frames;
    }
    return ok;
}
