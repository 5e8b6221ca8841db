// Rewrites a Matroska recording that its writer never closed into a closed one: every packet of
// every track copied unchanged (times, codec data, audio), the tags and DateUTC kept, with the
// Cues and Duration players need to seek and show its length. Any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

struct MkvRemuxResult {
    bool ok = false;
    bool cancelled = false;
    int64_t pictures = 0;   // video packets copied
    std::string error;      // why it failed, for the status text
};

// Writes the copy of `from` into the new file `to` (which must not exist) and syncs it to disk.
// On failure or cancel `to` is removed; `from` is only read.
MkvRemuxResult RemuxMatroska(const std::string& from, const std::string& to, const std::atomic<bool>* cancel);
