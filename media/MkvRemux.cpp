/*
 * Copies a Matroska recording into a new Matroska file packet by packet without decoding. It keeps
 * its video, audio and subtitle tracks and the file's tags, so the muxer writes a fresh trailer
 * for a file whose writer never closed it. Reading stops at the first packet that cannot be read.
 * Any failure or cancel removes the new file. Success is reported only after the trailer is
 * written, the file closed and synced to disk.
 */
#include "media/MkvRemux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string AvError(int code)
{
    // Zero-filled so the text is empty rather than garbage if nothing is written.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct Contexts {
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVPacket* pkt = nullptr;
    // Frees whatever was made on every return path; out's pb is closed only if still open, as
    // avio_closep at the end of a good run nulls it.
    ~Contexts()
    {
        av_packet_free(&pkt);
        avformat_close_input(&in);
        if (out) {
            if (out->pb)
                avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
};

bool SyncFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    // fsync is retried when a signal interrupts it.
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

// The output's tracks, one per input track with the same codec data, times and tags.
bool AddTracks(Contexts& c, std::vector<int>& map)
{
    // Maps input track index to output track index, with -1 for tracks of other kinds, which are
    // dropped.
    map.assign(c.in->nb_streams, -1);
    for (unsigned i = 0; i < c.in->nb_streams; ++i) {
        const AVStream* is = c.in->streams[i];
        const AVMediaType type = is->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        AVStream* os = avformat_new_stream(c.out, nullptr);
        if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0)
            return false;
        os->codecpar->codec_tag = 0;  // Matroska names codecs by its own ids
        os->time_base = is->time_base;
        os->avg_frame_rate = is->avg_frame_rate;
        os->r_frame_rate = is->r_frame_rate;
        os->sample_aspect_ratio = is->sample_aspect_ratio;
        os->disposition = is->disposition;
        av_dict_copy(&os->metadata, is->metadata, 0);
        // The track's length as the writer stated it is left for the muxer to state anew.
        av_dict_set(&os->metadata, "DURATION", nullptr, 0);
        map[i] = os->index;
    }
    return true;
}

}  // namespace

MkvRemuxResult RemuxMatroska(const std::string& from, const std::string& to, const std::atomic<bool>* cancel)
{
    MkvRemuxResult res;
    // Deletes the part-written output and returns a copy of res with ok false and the given error
    // text.
    auto fail = [&](std::string why) {
        ::unlink(to.c_str());
        res.ok = false;
        res.error = std::move(why);
        return res;
    };
    Contexts c;
    int rc = avformat_open_input(&c.in, from.c_str(), av_find_input_format("matroska"), nullptr);
    if (rc < 0)
        return fail("无法读取：" + AvError(rc));
    // Fills in stream details the headers alone may lack before the output tracks copy them.
    if ((rc = avformat_find_stream_info(c.in, nullptr)) < 0)
        return fail("无法读取：" + AvError(rc));
    // Used only to count pictures; the tracks copied do not depend on it.
    const int video = av_find_best_stream(c.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return fail("文件中没有视频");

    if ((rc = avformat_alloc_output_context2(&c.out, nullptr, "matroska", to.c_str())) < 0 || !c.out)
        return fail("无法创建新文件：" + AvError(rc));
    std::vector<int> map;
    if (!AddTracks(c, map))
        return fail("无法创建新文件");
    // The file's tags (the moment of its first picture, the camera) and its DateUTC go with it.
    av_dict_copy(&c.out->metadata, c.in->metadata, 0);
    c.out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;  // the times stay as they were
    if ((rc = avio_open(&c.out->pb, to.c_str(), AVIO_FLAG_WRITE)) < 0)
        return fail("无法创建新文件：" + AvError(rc));
    if ((rc = avformat_write_header(c.out, nullptr)) < 0)
        return fail("无法写入新文件：" + AvError(rc));
    if (!(c.pkt = av_packet_alloc()))
        return fail("内存不足");
    while (true) {
        // Checked once per packet; cancel removes the output, leaves the error empty and marks
        // cancelled.
        if (cancel && cancel->load()) {
            fail("");
            res.cancelled = true;
            return res;
        }
        if (av_read_frame(c.in, c.pkt) < 0)
            break;  // the end of what was written: a block the kill cut short ends it too
        const int si = c.pkt->stream_index;
        // Packets of dropped tracks or an index beyond the map are skipped.
        if (si < 0 || si >= static_cast<int>(map.size()) || map[si] < 0) {
            av_packet_unref(c.pkt);
            continue;
        }
        const bool picture = si == video;
        // Writing the header may change an output track's time base, so times are rescaled even
        // though the tracks were created with the input's.
        av_packet_rescale_ts(c.pkt, c.in->streams[si]->time_base, c.out->streams[map[si]]->time_base);
        c.pkt->stream_index = map[si];
        // The input's byte position means nothing in the new file.
        c.pkt->pos = -1;
        rc = av_interleaved_write_frame(c.out, c.pkt);
        av_packet_unref(c.pkt);
        if (rc < 0)
            return fail("无法写入新文件：" + AvError(rc));
        // Counts only packets of the chosen video track.
        res.pictures += picture;
    }
    // A file with audio but no picture still fails.
    if (res.pictures == 0)
        return fail("文件中没有可用的画面");
    // The trailer writes what a cut-short file lacks, such as its duration and index.
    if ((rc = av_write_trailer(c.out)) < 0)
        return fail("无法写入新文件：" + AvError(rc));
    if ((rc = avio_closep(&c.out->pb)) < 0)
        return fail("无法写入新文件：" + AvError(rc));
    // errno here is that left by the failed open or fsync.
    if (!SyncFile(to))
        return fail(std::string("无法写入新文件：") + std::strerror(errno));
    res.ok = true;
    return res;
}
