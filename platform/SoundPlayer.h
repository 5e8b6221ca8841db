// Plays short PCM WAV files synchronously through ALSA; any thread (the call blocks while it plays).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A parsed PCM WAV file: 8-bit unsigned or 16-bit signed little-endian, mono or stereo.
struct WavSound {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;           // bytes per frame (all channels)
    std::vector<uint8_t> samples;  // whole frames only

    size_t FrameCount() const { return blockAlign ? samples.size() / size_t(blockAlign) : 0; }
    double Seconds() const { return sampleRate ? double(FrameCount()) / sampleRate : 0.0; }
};

// Reads a RIFF/WAVE image: the "fmt " chunk (PCM, 1 or 2 channels, 8 or 16 bits) before the
// "data" chunk, other chunks skipped. A data chunk longer than the file keeps the bytes present.
// On failure returns false and, when error is given, says why.
bool ParseWav(const uint8_t* bytes, size_t size, WavSound& out, std::string* error = nullptr);
bool ReadWavFile(const std::string& path, WavSound& out, std::string* error = nullptr);

// Plays the file and returns when it has been played: false when the file is missing or not a
// PCM WAV, or when the sound device is missing or busy (then at once, nothing is waited for).
bool PlayWavSync(const std::string& path, const char* device = "default");
bool PlayWavSync(const WavSound& sound, const char* device = "default");
