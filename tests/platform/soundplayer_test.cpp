// Tests of the WAV reader and of synchronous playback without a usable sound device.
#include "platform/SoundPlayer.h"
#include "support/TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void PutId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

struct Chunk {
    std::string id;
    std::vector<uint8_t> body;
    uint32_t declared = UINT32_MAX;  // length written in the header; default: the real one
};

std::vector<uint8_t> FormatBody(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                                int blockAlign = -1)
{
    std::vector<uint8_t> f;
    const uint16_t align = blockAlign < 0 ? uint16_t(channels * bits / 8) : uint16_t(blockAlign);
    Put16(f, format);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * align);
    Put16(f, align);
    Put16(f, bits);
    return f;
}

std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks, const char* form = "WAVE")
{
    std::vector<uint8_t> body;
    PutId(body, form);
    for (const Chunk& c : chunks) {
        PutId(body, c.id.c_str());
        Put32(body, c.declared == UINT32_MAX ? uint32_t(c.body.size()) : c.declared);
        body.insert(body.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2) body.push_back(0);
    }
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Samples(size_t n, uint8_t v = 0x80) { return std::vector<uint8_t>(n, v); }

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    static const std::string dir = testenv::MakeTempDir("wav");
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

}  // namespace

TEST(SoundPlayer, ParsesGoodFiles)
{
    std::vector<uint8_t> extensible = FormatBody(0xFFFE, 2, 44100, 16);
    Put16(extensible, 22);       // extra size
    Put16(extensible, 16);       // valid bits
    Put32(extensible, 3);        // channel mask
    Put16(extensible, 1);        // sub-format: PCM ...
    extensible.resize(40, 0);    // ... rest of the GUID
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int channels, rate, bits;
        size_t bytes;
    };
    const Case cases[] = {
        {"8-bit mono", Riff({{"fmt ", FormatBody(1, 1, 8000, 8)}, {"data", Samples(800)}}), 1, 8000, 8, 800},
        {"16-bit stereo", Riff({{"fmt ", FormatBody(1, 2, 22050, 16)}, {"data", Samples(400)}}), 2, 22050, 16, 400},
        {"other chunks around", Riff({{"LIST", Samples(7)}, {"fmt ", FormatBody(1, 1, 11025, 16)},
                                      {"fact", Samples(4)}, {"data", Samples(100)}}), 1, 11025, 16, 100},
        {"odd data length keeps whole frames", Riff({{"fmt ", FormatBody(1, 2, 8000, 16)}, {"data", Samples(13)}}), 2, 8000, 16, 12},
        {"data longer than the file", Riff({{"fmt ", FormatBody(1, 1, 8000, 8)}, {"data", Samples(50), 5000}}), 1, 8000, 8, 50},
        {"extensible PCM", Riff({{"fmt ", extensible}, {"data", Samples(64)}}), 2, 44100, 16, 64},
        {"empty data", Riff({{"fmt ", FormatBody(1, 1, 8000, 8)}, {"data", {}}}), 1, 8000, 8, 0},
    };
    for (const Case& c : cases) {
        WavSound wav;
        std::string error;
        ASSERT_TRUE(ParseWav(c.file.data(), c.file.size(), wav, &error)) << c.what << ": " << error;
        EXPECT_EQ(wav.channels, c.channels) << c.what;
        EXPECT_EQ(wav.sampleRate, c.rate) << c.what;
        EXPECT_EQ(wav.bitsPerSample, c.bits) << c.what;
        EXPECT_EQ(wav.samples.size(), c.bytes) << c.what;
        EXPECT_EQ(wav.blockAlign, c.channels * c.bits / 8) << c.what;
    }
}

TEST(SoundPlayer, RejectsBadFiles)
{
    const std::vector<uint8_t> pcm = FormatBody(1, 1, 8000, 8);
    std::vector<uint8_t> wrongMagic = Riff({{"fmt ", pcm}, {"data", Samples(8)}});
    wrongMagic[0] = 'X';
    std::vector<uint8_t> truncatedFmt = Riff({{"fmt ", pcm}});
    truncatedFmt.resize(12 + 8 + 10);
    const std::vector<uint8_t> shortFmt(pcm.begin(), pcm.begin() + 14);
    struct Case { const char* what; std::vector<uint8_t> file; };
    const Case cases[] = {
        {"empty", {}},
        {"too short", {'R', 'I', 'F', 'F', 0, 0}},
        {"not RIFF", wrongMagic},
        {"not WAVE", Riff({{"fmt ", pcm}, {"data", Samples(8)}}, "AVI ")},
        {"no format", Riff({{"data", Samples(8)}})},
        {"no data", Riff({{"fmt ", pcm}, {"LIST", Samples(4)}})},
        {"data before format", Riff({{"data", Samples(8)}, {"fmt ", pcm}})},
        {"float samples", Riff({{"fmt ", FormatBody(3, 1, 8000, 32)}, {"data", Samples(8)}})},
        {"ADPCM", Riff({{"fmt ", FormatBody(2, 1, 8000, 4)}, {"data", Samples(8)}})},
        {"24-bit", Riff({{"fmt ", FormatBody(1, 1, 8000, 24)}, {"data", Samples(9)}})},
        {"no channels", Riff({{"fmt ", FormatBody(1, 0, 8000, 8)}, {"data", Samples(8)}})},
        {"six channels", Riff({{"fmt ", FormatBody(1, 6, 8000, 16)}, {"data", Samples(12)}})},
        {"rate 0", Riff({{"fmt ", FormatBody(1, 1, 0, 8)}, {"data", Samples(8)}})},
        {"block alignment", Riff({{"fmt ", FormatBody(1, 2, 8000, 16, 2)}, {"data", Samples(8)}})},
        {"format chunk too short", Riff({{"fmt ", shortFmt}, {"data", Samples(8)}})},
        {"format chunk cut off", truncatedFmt},
        {"huge chunk length", Riff({{"LIST", Samples(4), 0xFFFFFFF0u}, {"fmt ", pcm}, {"data", Samples(8)}})},
    };
    for (const Case& c : cases) {
        WavSound wav;
        std::string error;
        EXPECT_FALSE(ParseWav(c.file.data(), c.file.size(), wav, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(wav.FrameCount(), 0u) << c.what;
        // The same bytes in a file: refused by the player as well.
        EXPECT_FALSE(PlayWavSync(WriteFile("bad.wav", c.file))) << c.what;
    }
    WavSound wav;
    EXPECT_FALSE(ParseWav(nullptr, 0, wav));
}

TEST(SoundPlayer, MissingFileIsRefusedAtOnce)
{
    WavSound wav;
    std::string error;
    EXPECT_FALSE(ReadWavFile(testenv::MakeTempDir("nowav") + "/TakePhoto.wav", wav, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(PlayWavSync(testenv::MakeTempDir("nowav") + "/TakePhoto.wav"));
    EXPECT_FALSE(PlayWavSync(testenv::MakeTempDir("wavdir")));  // a folder, not a file
}

TEST(SoundPlayer, MissingDeviceReturnsFalseAndPlaybackReturns)
{
    const std::string path = WriteFile("click.wav", Riff({{"fmt ", FormatBody(1, 1, 8000, 16)},
                                                         {"data", Samples(1600, 0)}}));
    EXPECT_FALSE(PlayWavSync(path, "wardex_no_such_pcm_device"));
    EXPECT_FALSE(PlayWavSync(path, nullptr));
    // ALSA's null device takes every sample: the whole write and drain path runs to its end.
    EXPECT_TRUE(PlayWavSync(path, "null"));
    const char* bin = std::getenv("WARDEX_TEST_BINARY_DIR");
    if (bin) {
        EXPECT_TRUE(PlayWavSync(std::string(bin) + "/TakePhoto.wav", "null"));
    }
    // On the default device the call either plays the 0.1 s sound or fails at once; it returns.
    const bool played = PlayWavSync(path);
    std::printf("default device %s the sound\n", played ? "played" : "did not play");
}

TEST(SoundPlayer, ShippedShutterSoundIsAShortPcmClick)
{
    const char* bin = std::getenv("WARDEX_TEST_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    WavSound wav;
    std::string error;
    ASSERT_TRUE(ReadWavFile(std::string(bin) + "/TakePhoto.wav", wav, &error)) << error;
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_NEAR(wav.Seconds(), 0.2, 0.05);
    // Loud at the start, quiet at the end: a click, not silence or a tone.
    auto peak = [&](size_t from, size_t to) {
        int p = 0;
        for (size_t i = from; i < to; ++i) {
            const int16_t s = int16_t(wav.samples[2 * i] | wav.samples[2 * i + 1] << 8);
            p = std::max(p, std::abs(int(s)));
        }
        return p;
    };
    const size_t n = wav.FrameCount();
    EXPECT_GT(peak(0, n / 10), 16000);
    EXPECT_LT(peak(n - n / 20, n), 1000);
}
