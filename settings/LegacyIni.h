// Reads a Windows private-profile (.ini) file raw, with the rules of GetPrivateProfileString. Any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace LegacyIni {

// No real settings file comes near this size; only this much of a file is ever read.
constexpr size_t kMaxFileBytes = 64 * 1024;

// A legacy settings file, read once. Section and key names are case-insensitive; lines that are
// neither a [section] header, a ';' comment nor key=value with a name are skipped.
class File {
public:
    // Reads at most maxBytes of the file at path; a longer file loses its cut last line.
    // A missing file, or anything but a regular file, reads as empty.
    static File Read(const std::string& path, size_t maxBytes = kMaxFileBytes);
    static File Parse(const std::string& text);

    bool exists() const { return m_exists; }
    // Value of key in section (the first one), white space and one pair of surrounding quotes
    // removed, converted to UTF-8 when it is GB18030, cut to maxBytes at a character boundary.
    // nullopt when the section or the key is missing.
    std::optional<std::string> String(const std::string& section, const std::string& key,
                                      size_t maxBytes = 519) const;
    // GetPrivateProfileInt: missing or empty value = def; otherwise the leading decimal number
    // (0 if none), wrapped to 32 bits.
    int Int(const std::string& section, const std::string& key, int def) const;

private:
    struct Entry {
        std::string section, key, value;  // value as written, blanks around it removed
    };
    std::vector<Entry> m_entries;
    bool m_exists = false;
};

// Converts text to UTF-8: valid UTF-8 stays as it is, anything else is read as GB18030.
std::string ToUtf8(const std::string& bytes);
// Longest prefix of a UTF-8 text that has at most maxBytes bytes and ends at a character boundary.
std::string CutUtf8(const std::string& text, size_t maxBytes);
// True when bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& bytes);
}
