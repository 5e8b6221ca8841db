// Reads a Windows private-profile (.ini) file raw, with the rules of GetPrivateProfileString. Any thread.
#pragma once
#include <optional>
#include <string>

namespace LegacyIni {
// Value of key in section (both case-insensitive), white space and one pair of surrounding quotes
// removed, cut to maxBytes at a character boundary, converted to UTF-8 when the file is GB18030.
// nullopt when the file, the section or the key is missing.
std::optional<std::string> ReadString(const std::string& file, const std::string& section,
                                      const std::string& key, size_t maxBytes = 519);
// GetPrivateProfileInt: missing or empty value = def; otherwise the leading decimal number (0 if none).
int ReadInt(const std::string& file, const std::string& section, const std::string& key, int def);
// Converts text to UTF-8: valid UTF-8 stays as it is, anything else is read as GB18030.
std::string ToUtf8(const std::string& bytes);
// Longest prefix of a UTF-8 text that has at most maxBytes bytes and ends at a character boundary.
std::string CutUtf8(const std::string& text, size_t maxBytes);
}
