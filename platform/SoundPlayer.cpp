// WAV parsing and synchronous ALSA playback with bounded waits.
#include "platform/SoundPlayer.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// ReadWavFile refuses any file above this size (64 MiB) before reading it.
constexpr size_t kMaxWavBytes = 64u << 20;  // far more than any notification sound

// Little-endian decoding byte by byte, so the result does not depend on the host's byte order.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool Fail(std::string* error, const char* why)
{
    if (error) *error = why;
    return false;
}

// Does nothing; PlayWavSync installs it once as ALSA's error handler so that library messages are
// not printed.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

bool ParseWav(const uint8_t* bytes, size_t size, WavSound& out, std::string* error)
{
    // Reset first, so no field from an earlier content of out survives.
    out = WavSound();
    if (!bytes || size < 12) return Fail(error, "file too short for a RIFF header");
    if (std::memcmp(bytes, "RIFF", 4) != 0) return Fail(error, "not a RIFF file");
    if (std::memcmp(bytes + 8, "WAVE", 4) != 0) return Fail(error, "RIFF file is not WAVE");
    // The RIFF size counts the bytes after the first 8; scanning ends at the file's end or at this
    // declared end, whichever comes first.
    const uint64_t riffEnd = uint64_t(Le32(bytes + 4)) + 8;
    const uint64_t end = std::min<uint64_t>(size, riffEnd);
    bool haveFormat = false;
    uint64_t pos = 12;
    // Each chunk needs its 8-byte header (id and length) inside end; this also keeps body at or
    // before end, so available never wraps.
    while (pos + 8 <= end) {
        const uint8_t* chunk = bytes + pos;
        const uint64_t length = Le32(chunk + 4);
        const uint64_t body = pos + 8;
        const uint64_t available = end - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16) return Fail(error, "format chunk too short");
            if (length > available) return Fail(error, "format chunk cut off");
            const uint8_t* f = bytes + body;
            uint16_t format = Le16(f);
            if (format == 0xFFFE) {  // extensible: the sub-format's first two bytes give the code
                if (length < 40) return Fail(error, "extensible format chunk too short");
                // In an extensible format chunk the sub-format starts at offset 24, hence the
                // 40-byte minimum checked above.
                format = Le16(f + 24);
            }
            if (format != 1) return Fail(error, "not PCM");
            const int channels = Le16(f + 2);
            const uint32_t rate = Le32(f + 4);
            const int blockAlign = Le16(f + 12);
            const int bits = Le16(f + 14);
            if (channels != 1 && channels != 2) return Fail(error, "only mono or stereo");
            if (bits != 8 && bits != 16) return Fail(error, "only 8 or 16 bits per sample");
            if (rate < 1000 || rate > 384000) return Fail(error, "sample rate out of range");
            // e.g. stereo at 16 bits must give 2 * 16 / 8 = 4 bytes per frame.
            if (blockAlign != channels * bits / 8) return Fail(error, "block alignment mismatch");
            out.channels = channels;
            out.sampleRate = int(rate);
            out.bitsPerSample = bits;
            out.blockAlign = blockAlign;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return Fail(error, "data chunk before format chunk");
            const uint64_t present = std::min(length, available);
            // A partial last frame is dropped: 1003 bytes present with blockAlign 4 keep 1000.
            const uint64_t whole = present - present % uint64_t(out.blockAlign);
            out.samples.assign(bytes + body, bytes + body + whole);
            // The first data chunk ends parsing; chunks after it are never read.
            return true;
        }
        // Chunk bodies are padded to an even length: a 5-byte body puts the next chunk at body +
        // 6.
        pos = body + length + (length & 1);
    }
    // Saved before the reset so the message can still tell a missing format from a missing data
    // chunk, and out is left empty on failure.
    const bool hadFormat = haveFormat;
    out = WavSound();
    return Fail(error, hadFormat ? "no data chunk" : "no format chunk");
}

bool ReadWavFile(const std::string& path, WavSound& out, std::string* error)
{
    out = WavSound();
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open file");
    in.seekg(0, std::ios::end);
    // tellg gives -1 when the size cannot be had.
    const std::streamoff size = in.tellg();
    if (size < 0) return Fail(error, "cannot read file");
    if (size_t(size) > kMaxWavBytes) return Fail(error, "file too large");
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty file skips the read; ParseWav then refuses it as too short.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return Fail(error, "cannot read file");
    return ParseWav(bytes.data(), bytes.size(), out, error);
}

bool PlayWavSync(const std::string& path, const char* device)
{
    WavSound sound;
    if (!ReadWavFile(path, sound)) return false;
    return PlayWavSync(sound, device);
}

bool PlayWavSync(const WavSound& sound, const char* device)
{
    // Also checked here because a WavSound need not come from ParseWav; a default one is refused.
    if (sound.channels < 1 || sound.sampleRate <= 0 || sound.blockAlign <= 0 || !device)
        return false;
    static std::once_flag quiet;
    // call_once sets the handler only once, even when several threads play at the same time.
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });

    // Opened without blocking: a busy or missing device fails here at once.
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    // 8-bit WAV data is unsigned and 16-bit data signed little-endian, matching these ALSA
    // formats.
    const snd_pcm_format_t format = sound.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // Allows resampling and asks for 100000 µs (0.1 s) of latency.
    if (snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(sound.channels),
                           unsigned(sound.sampleRate), 1, 100000) < 0) {
        snd_pcm_close(pcm);
        return false;
    }

    // Every wait is bounded: a device that stops taking samples cannot hold the caller forever.
    using Clock = std::chrono::steady_clock;
    // Deadline is the sound's length plus three seconds, e.g. a 1.5 s sound gives 4500 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(int64_t(sound.Seconds() * 1000) + 3000);
    const size_t frames = sound.FrameCount();
    size_t done = 0;
    bool ok = true;
    while (done < frames) {
        if (Clock::now() > deadline) {
            ok = false;
            break;
        }
        // writei counts in frames; the data pointer moves by done frames of blockAlign bytes.
        const snd_pcm_sframes_t n = snd_pcm_writei(
            pcm, sound.samples.data() + done * size_t(sound.blockAlign), frames - done);
        if (n == -EAGAIN) {
            // The device is open without blocking, so a full buffer gives -EAGAIN; waiting at most
            // 100 ms keeps the deadline check running.
            snd_pcm_wait(pcm, 100);
            continue;
        }
        if (n < 0) {
            // Lets ALSA recover from an underrun or suspend without messages; when that fails
            // playback ends with false.
            if (snd_pcm_recover(pcm, int(n), 1) < 0) {
                ok = false;
                break;
            }
            continue;
        }
        done += size_t(n);
    }
    if (ok) {
        // A sound shorter than the start threshold has not started yet.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
        // Waits for the queued frames to play out, sleeping the remaining delay in ms clamped to
        // 1..20, e.g. 4410 frames at 44100 Hz give 100 ms, slept as 20.
        while (Clock::now() < deadline && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) {
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm, &delay) < 0 || delay <= 0) break;
            const int64_t ms = std::clamp<int64_t>(int64_t(delay) * 1000 / sound.sampleRate, 1, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    // Reached on every path after a successful open, so the device is always closed.
    snd_pcm_close(pcm);
    return ok;
}
