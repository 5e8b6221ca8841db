/*
 * Decides from a file's name and content whether the program wrote it, and lists such files in a
 * recording folder. FindOlderOwnFiles walks the top folder once. Names that parse as day folders
 * lead one level down to recording files, and every other entry is tried as a photo. Each
 * candidate must be a regular file on the folder's own device before it is opened. Recordings are
 * then probed through libavformat by the container their name gives, and photos are checked by
 * their first bytes. The cancel flag is checked before each entry, so a cancelled scan returns a
 * partial list.
 */
#include "media/OlderOwnFiles.h"

#include "media/AviScan.h"
#include "media/RecordingIndex.h"
#include "media/RecordingNames.h"

extern "C" {
#include <libavformat/avformat.h>
}
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An input opened by libavformat with the given demuxer, closed at the end of its scope.
class Input {
public:
    Input(const std::string& path, const char* format)
    {
        const AVInputFormat* fmt = av_find_input_format(format);
        // When the demuxer name is unknown, no open is tried and m_ctx stays null; callers treat a
        // null get() as "not the program's file".
        if (fmt && avformat_open_input(&m_ctx, path.c_str(), fmt, nullptr) < 0)
            m_ctx = nullptr;
    }
    ~Input() { avformat_close_input(&m_ctx); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    AVFormatContext* get() const { return m_ctx; }

private:
    AVFormatContext* m_ctx = nullptr;
};

std::string Tag(const AVDictionary* dict, const char* key)
{
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    // A missing key and a key with no value both give an empty string, so callers can compare or
    // test emptiness without null checks.
    return e && e->value ? e->value : std::string();
}

bool WrittenCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263I:
    case AV_CODEC_ID_FLV1:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: return true;
    default: return false;
    }
}

bool OwnAvi(const std::string& path)
{
    Input in(path, "avi");
    AVFormatContext* c = in.get();
    // Only a file with exactly one stream, a video stream of an accepted codec, goes on; an AVI
    // that also has an audio track has nb_streams 2 and is rejected.
    if (!c || c->nb_streams != 1 || c->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
        !WrittenCodec(c->streams[0]->codecpar->codec_id))
        return false;
    // A "date" tag that ParseFirstFrameTag accepts is enough on its own; otherwise the library's
    // prefix in either tag decides (rfind at 0 is a prefix test).
    if (ParseFirstFrameTag(Tag(c->metadata, "date")))
        return true;
    // The RIFF "ISFT" tag; libavformat names it "software" (older versions "encoder").
    return Tag(c->metadata, "software").rfind("Lavf", 0) == 0 || Tag(c->metadata, "encoder").rfind("Lavf", 0) == 0;
}

bool OwnMatroska(const std::string& path)
{
    Input in(path, "matroska");
    AVFormatContext* c = in.get();
    // A failed open gives a null context and false; both tags must be present and non-empty.
    return c && !Tag(c->metadata, "WARDEX_CAMERA").empty() && !Tag(c->metadata, "WARDEX_FIRST_PICTURE_MS").empty();
}

bool RegularOn(const std::string& path, dev_t dev)
{
    struct stat st {};
    // lstat reports a symbolic link as a link, so it fails S_ISREG, and the device test keeps the
    // scan on the folder's file system.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev;
}

}  // namespace

bool LooksLikeOwnRecording(const std::string& path)
{
    RecordingName name;
    // For a path without '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is taken
    // as the name.
    const std::string base = path.substr(path.rfind('/') + 1);
    if (!ParseRecordingName(base, name))
        return false;
    // Any container other than Mkv is probed as AVI.
    return name.container == RecordingContainer::Mkv ? OwnMatroska(path) : OwnAvi(path);
}

bool LooksLikeOwnPhoto(const std::string& path)
{
    int y, mo, d, h, mi, s;
    uint64_t n;
    if (!ParsePhotoFileName(path.substr(path.rfind('/') + 1), y, mo, d, h, mi, s, n))
        return false;
    // O_NOFOLLOW makes the open fail on a symbolic link, so a linked photo is never read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    unsigned char head[3] = {};
    // A file shorter than three bytes fails the read check and is not counted.
    const bool jpeg = ::read(fd, head, 3) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    ::close(fd);
    return jpeg;
}

std::vector<std::string> FindOlderOwnFiles(const std::string& folder, const std::atomic<bool>* cancel)
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    struct stat top {};
    if (::stat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))
        return out;
    std::error_code ec;
    // The error_code form turns an unreadable folder into an empty loop instead of an exception.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (cancel && cancel->load())
            break;
        const std::string name = e.path().filename().string();
        int y, mo, d;
        if (ParseDayFolderName(name, y, mo, d)) {
            struct stat day {};
            // lstat rejects a day folder that is a link, and the device check keeps mounts below
            // the folder out.
            if (::lstat(e.path().c_str(), &day) != 0 || !S_ISDIR(day.st_mode) || day.st_dev != top.st_dev)
                continue;
            std::error_code dayEc;
            for (const fs::directory_entry& f : fs::directory_iterator(e.path(), dayEc)) {
                if (cancel && cancel->load())
                    break;
                const std::string file = f.path().filename().string();
                // The cheap extension and file-type checks come before libavformat opens the file.
                if (HasRecordingExtension(file) && RegularOn(f.path().string(), top.st_dev) &&
                    LooksLikeOwnRecording(f.path().string()))
                    out.push_back(name + "/" + file);
            }
        } else if (RegularOn(e.path().string(), top.st_dev) && LooksLikeOwnPhoto(e.path().string())) {
            out.push_back(name);
        }
    }
    return out;
}
