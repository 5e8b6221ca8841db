#include "media/RecordingRepair.h"

#include "media/AviScan.h"
#include "media/MkvRemux.h"
#include "media/MkvScan.h"
#include "media/PlaybackClock.h"
#include "media/RecordingIndex.h"
#include "media/RecordingNames.h"
#include "platform/OpenFiles.h"
#include "platform/UiText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace fs = std::filesystem;

namespace RecordingRepair {

namespace {

std::string AvError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Name of the partial copy beside a recording: hidden, so no list of recordings ever shows it.
std::string TempPathFor(const std::string& path)
{
    fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".repair")).string();
}

struct InputGuard {
    AVFormatContext* ctx = nullptr;
    ~InputGuard() { avformat_close_input(&ctx); }
};

struct OutputGuard {
    AVFormatContext* ctx = nullptr;
    ~OutputGuard()
    {
        if (ctx) {
            if (ctx->pb)
                avio_closep(&ctx->pb);
            avformat_free_context(ctx);
        }
    }
};

bool SyncFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = fsync(fd);
    } while (rc != 0 && errno == EINTR);
    close(fd);
    return rc == 0;
}

bool IsMatroskaPath(const std::string& path)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0;
}

// The moment a recording's first picture was taken, when the file does not state it itself: from
// its name and day folder, and the file's creation, as the listing takes it. 0 when the path is no
// recording's.
int64_t StartOfUntaggedRecording(const std::string& path)
{
    const fs::path p(path);
    int y, mo, d, h, mi, s;
    uint64_t n;
    if (!ParseDayFolderName(p.parent_path().filename().string(), y, mo, d) ||
        !ParseRecordingFileName(p.filename().string(), h, mi, s, n))
        return 0;
    return RecordingStartMs(path, LocalTime(y, mo, d, h, mi, s));
}

// A Matroska recording is rewritten as a whole by libavformat; the original stays until the copy
// is complete on disk.
FileResult RepairMatroska(const std::string& path, const std::string& tmp, const std::atomic<bool>* cancel)
{
    FileResult res;
    res.path = path;
    const MkvRemuxResult r = RemuxMatroska(path, tmp, cancel);
    res.packets = r.pictures;
    if (r.cancelled) {
        res.outcome = Outcome::Cancelled;
        return res;
    }
    if (!r.ok) {
        res.error = r.error;
        return res;
    }
    // Opened for writing while the copy was made: the copy would take away what it wrote since.
    if (!ProcessesWritingTo(path).empty()) {
        std::error_code ec;
        fs::remove(tmp, ec);
        res.outcome = Outcome::InUse;
        return res;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        res.error = std::string("无法替换原文件：") + std::strerror(errno);
        std::error_code ec;
        fs::remove(tmp, ec);
        return res;
    }
    res.outcome = Outcome::Repaired;
    return res;
}

}  // namespace

bool NeedsRepair(const std::string& path)
{
    if (!IsMatroskaPath(path))
        return AviNeedsRepair(path);
    // A Matroska file plays as far as it was written, but without Cues and Duration players can
    // neither seek in it nor show its length.
    MkvInfo info;
    return ReadMkvInfo(path, info, false) && info.hasVideo && !info.finished;
}

bool HoldsNoFrame(const std::string& path)
{
    if (!IsMatroskaPath(path))
        return AviHoldsNoFrame(path);
    MkvInfo info;
    return ReadMkvInfo(path, info) && info.hasVideo && !info.finished && !info.hasPicture;
}

std::vector<std::string> FindUnfinished(const std::string& saveFolder, std::optional<fs::file_time_type> inUseFrom)
{
    std::vector<std::string> out;
    std::error_code ec;
    std::vector<fs::path> days;
    for (fs::directory_iterator it(saveFolder, ec), end; !ec && it != end; it.increment(ec)) {
        int y, m, d;
        if (it->is_directory(ec) && !it->is_symlink(ec) && ParseDayFolderName(it->path().filename().string(), y, m, d))
            days.push_back(it->path());
    }
    std::sort(days.begin(), days.end());
    for (const fs::path& day : days) {
        std::vector<std::string> files;
        std::error_code dec;
        for (fs::directory_iterator it(day, dec), end; !dec && it != end; it.increment(dec)) {
            int h, mi, s;
            uint64_t n;
            const std::string name = it->path().filename().string();
            if (!it->is_regular_file(dec) || it->is_symlink(dec) || !ParseRecordingFileName(name, h, mi, s, n))
                continue;
            const std::string path = it->path().string();
            // A partial copy left by a repair that was itself interrupted goes; the recording stays.
            std::error_code rec;
            fs::remove(TempPathFor(path), rec);
            if (inUseFrom) {
                std::error_code tec;
                const fs::file_time_type written = fs::last_write_time(it->path(), tec);
                if (tec || written >= *inUseFrom)
                    continue;
            }
            if (NeedsRepair(path) && ProcessesWritingTo(path).empty())
                files.push_back(path);
        }
        std::sort(files.begin(), files.end());
        out.insert(out.end(), files.begin(), files.end());
    }
    return out;
}

FileResult RepairFile(const std::string& path, const std::atomic<bool>* cancel)
{
    FileResult res;
    res.path = path;
    const std::string tmp = TempPathFor(path);
    // A writer, of this process or another, owns the file: it is not finished but being written.
    if (!ProcessesWritingTo(path).empty()) {
        res.outcome = Outcome::InUse;
        return res;
    }
    if (HoldsNoFrame(path)) {
        res.outcome = unlink(path.c_str()) == 0 || errno == ENOENT ? Outcome::Removed : Outcome::Failed;
        if (res.outcome == Outcome::Failed)
            res.error = std::string("无法删除没有画面的文件：") + std::strerror(errno);
        return res;
    }
    std::error_code stale;
    fs::remove(tmp, stale);  // what an interrupted repair of this file left
    if (IsMatroskaPath(path))
        return RepairMatroska(path, tmp, cancel);
    // A file that does not state when its first picture was taken is given the moment it stood
    // for so far: the new file's own creation is the moment of the repair.
    const int64_t untaggedStartMs = ReadAviFirstFrameMs(path) ? 0 : StartOfUntaggedRecording(path);
    auto fail = [&](std::string why) {
        std::error_code ec;
        fs::remove(tmp, ec);
        res.outcome = Outcome::Failed;
        res.error = std::move(why);
        return res;
    };

    InputGuard in;
    int rc = avformat_open_input(&in.ctx, path.c_str(), av_find_input_format("avi"), nullptr);
    if (rc < 0)
        return fail("无法读取：" + AvError(rc));
    if ((rc = avformat_find_stream_info(in.ctx, nullptr)) < 0)
        return fail("无法读取：" + AvError(rc));
    const int video = av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return fail("文件中没有视频");
    AVStream* is = in.ctx->streams[video];

    OutputGuard out;
    if ((rc = avformat_alloc_output_context2(&out.ctx, nullptr, "avi", tmp.c_str())) < 0 || !out.ctx)
        return fail("无法创建新文件：" + AvError(rc));
    AVStream* os = avformat_new_stream(out.ctx, nullptr);
    if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0)
        return fail("无法创建新文件");
    os->time_base = is->time_base;
    os->avg_frame_rate = is->avg_frame_rate;
    os->r_frame_rate = is->r_frame_rate;
    // The file's tags (the moment of its first picture among them) go with it.
    av_dict_copy(&out.ctx->metadata, in.ctx->metadata, 0);
    if (untaggedStartMs > 0)
        av_dict_set(&out.ctx->metadata, "date", FirstFrameTag(untaggedStartMs).c_str(), 0);
    if ((rc = avio_open(&out.ctx->pb, tmp.c_str(), AVIO_FLAG_WRITE)) < 0)
        return fail("无法创建新文件：" + AvError(rc));
    if ((rc = avformat_write_header(out.ctx, nullptr)) < 0)
        return fail("无法写入新文件：" + AvError(rc));

    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return fail("内存不足");
    int64_t next = 0;  // frame counter, for packets the damaged file gives no time
    int64_t lastDts = AV_NOPTS_VALUE;
    bool cancelled = false;
    std::string writeError;
    while (true) {
        if (cancel && cancel->load()) {
            cancelled = true;
            break;
        }
        rc = av_read_frame(in.ctx, pkt);
        if (rc < 0)
            break;  // the end of what was written (a cut last chunk ends it too)
        if (pkt->stream_index != video) {
            av_packet_unref(pkt);
            continue;
        }
        if (pkt->dts == AV_NOPTS_VALUE)
            pkt->dts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : next;
        if (lastDts != AV_NOPTS_VALUE && pkt->dts <= lastDts)
            pkt->dts = lastDts + 1;
        pkt->pts = pkt->dts;
        lastDts = pkt->dts;
        next = pkt->dts + 1;
        av_packet_rescale_ts(pkt, is->time_base, os->time_base);
        pkt->stream_index = 0;
        pkt->pos = -1;
        rc = av_write_frame(out.ctx, pkt);
        av_packet_unref(pkt);
        if (rc < 0) {
            writeError = AvError(rc);
            break;
        }
        ++res.packets;
    }
    av_packet_free(&pkt);
    if (cancelled) {
        fail("");
        res.outcome = Outcome::Cancelled;
        return res;
    }
    if (!writeError.empty())
        return fail("无法写入新文件：" + writeError);
    if (res.packets == 0)
        return fail("文件中没有可用的画面");
    if ((rc = av_write_trailer(out.ctx)) < 0)
        return fail("无法写入新文件：" + AvError(rc));
    if ((rc = avio_closep(&out.ctx->pb)) < 0)
        return fail("无法写入新文件：" + AvError(rc));
    if (!SyncFile(tmp))
        return fail(std::string("无法写入新文件：") + std::strerror(errno));
    // Opened for writing while the copy was made: the copy would take away what it wrote since.
    if (!ProcessesWritingTo(path).empty()) {
        fail("");
        res.outcome = Outcome::InUse;
        return res;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(std::string("无法替换原文件：") + std::strerror(errno));
    res.outcome = Outcome::Repaired;
    return res;
}

std::string SummaryText(const Summary& s)
{
    if (s.found == 0)
        return {};
    QString text = UiText("RecordingRepair", "已修复上次未正常结束的录像：%1个文件").arg(s.repaired);
    if (s.failed > 0)
        text += UiText("RecordingRepair", "，%1个文件无法修复（已原样保留）").arg(s.failed);
    if (s.removed > 0)
        text += UiText("RecordingRepair", "，%1个没有画面的文件已删除").arg(s.removed);
    return text.toStdString();
}

}  // namespace RecordingRepair

RecordingRepairer::~RecordingRepairer()
{
    Cancel();
    Wait();
}

void RecordingRepairer::Wait()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();
}

bool RecordingRepairer::Start(const std::string& saveFolder, std::function<void(int)> onStart,
                              std::function<void(const RecordingRepair::Summary&)> onDone)
{
    return Start(std::vector<std::string>{saveFolder}, std::nullopt, std::move(onStart), std::move(onDone));
}

bool RecordingRepairer::Start(const std::vector<std::string>& saveFolders, std::optional<fs::file_time_type> inUseFrom,
                              std::function<void(int)> onStart,
                              std::function<void(const RecordingRepair::Summary&)> onDone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running.load())
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_cancel.store(false);
    m_running.store(true);
    try {
        m_thread = std::thread([this, saveFolders, inUseFrom, onStart = std::move(onStart), onDone = std::move(onDone)] {
            RecordingRepair::Summary sum;
            std::vector<std::string> files;
            std::vector<fs::path> seen;
            for (const std::string& folder : saveFolders) {
                std::error_code ec;
                const fs::path canon = folder.empty() ? fs::path() : fs::canonical(folder, ec);
                if (folder.empty() || ec || std::find(seen.begin(), seen.end(), canon) != seen.end())
                    continue;  // a folder that is not there has nothing to repair
                seen.push_back(canon);
                std::vector<std::string> more = RecordingRepair::FindUnfinished(folder, inUseFrom);
                files.insert(files.end(), more.begin(), more.end());
                if (m_cancel.load())
                    break;
            }
            sum.found = static_cast<int>(files.size());
            if (sum.found > 0 && onStart)
                onStart(sum.found);
            for (const std::string& f : files) {
                RecordingRepair::FileResult r = RecordingRepair::RepairFile(f, &m_cancel);
                if (r.outcome == RecordingRepair::Outcome::Cancelled)
                    break;
                if (r.outcome == RecordingRepair::Outcome::InUse) {
                    --sum.found;  // being written: not unfinished after all
                    continue;
                }
                (r.outcome == RecordingRepair::Outcome::Repaired  ? sum.repaired
                 : r.outcome == RecordingRepair::Outcome::Removed ? sum.removed
                                                                  : sum.failed)++;
                sum.files.push_back(std::move(r));
            }
            if (onDone && !m_cancel.load())
                onDone(sum);
            m_running.store(false);
        });
    } catch (const std::system_error&) {
        m_running.store(false);
        return false;
    }
    return true;
}
