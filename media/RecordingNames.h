// The names the program gives its recordings and day folders, and their parsers. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A recording is a regular file named "HH：MM：SS #N.avi" (full-width colons U+FF1A, HH 00-23,
// MM 00-59, SS 00-60, N a positive integer without leading zeros) inside a real folder named after
// a real date "YYYY-MM-DD" directly below the save folder. Nothing else is ever taken for one.
bool ParseDayFolderName(const std::string& name, int& year, int& month, int& day);
// The camera number written as text[begin, end): decimal digits without a leading zero.
bool ParseCameraNumber(const std::string& text, size_t begin, size_t end, uint64_t& number);
bool ParseRecordingFileName(const std::string& name, int& hour, int& minute, int& second, uint64_t& number);

