// The names the program gives its recordings and day folders, and their parsers. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A recording is a regular file named "HH：MM：SS #N.avi" or "HH：MM：SS #N.mkv" (full-width colons
// U+FF1A, HH 00-23, MM 00-59, SS 00-60, N a positive integer without leading zeros), or with a
// copy number when that name was taken in the same second ("HH：MM：SS #N (K).avi", K 2-999),
// inside a real folder named after a real date "YYYY-MM-DD" directly below the save folder.
// Nothing else is ever taken for one. AVI holds the encoded recordings (with the time label),
// Matroska the network streams copied as they came.
enum class RecordingContainer { Avi, Mkv };

struct RecordingName {
    int hour = 0, minute = 0, second = 0;
    uint64_t camera = 0;  // N
    int copy = 1;         // K; 1 for a name without one
    RecordingContainer container = RecordingContainer::Avi;
};

bool ParseDayFolderName(const std::string& name, int& year, int& month, int& day);
// The camera number written as text[begin, end): decimal digits without a leading zero.
bool ParseCameraNumber(const std::string& text, size_t begin, size_t end, uint64_t& number);
bool ParseRecordingName(const std::string& name, RecordingName& out);
bool ParseRecordingFileName(const std::string& name, int& hour, int& minute, int& second, uint64_t& number);
// The file name of a recording (no folder): "HH：MM：SS #N.avi", "HH：MM：SS #N (K).mkv" ...
std::string MakeRecordingName(const RecordingName& name);
// ".avi" or ".mkv".
const char* RecordingExtension(RecordingContainer container);
// True for a name that ends in a recording container's extension (".avi", ".mkv").
bool HasRecordingExtension(const std::string& name);

