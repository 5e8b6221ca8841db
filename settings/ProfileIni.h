// The per-user profile file: INI text in the layout QSettings writes, read leniently and edited in
// memory, then written back whole in one atomic replacement. No shared state: any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ProfileIni {
public:
    // Reads the file at path. A missing file gives an empty, clean profile. Lines that are neither
    // blank, a comment (';' or '#'), a [section] header nor key=value (binary garbage, text without
    // '=', bytes that are not UTF-8) are skipped and make the profile unclean.
    // A file larger than kMaxBytes is refused as a whole: no line of it is read, it counts as
    // unclean (rawText() still holds its bytes, to be kept aside).
    static ProfileIni Read(const std::string& path);
    static constexpr uint64_t kMaxBytes = 1024 * 1024;
    static ProfileIni Parse(const std::string& text);

    bool exists() const { return m_exists; }
    // False when something is at the path that could not be read as a file.
    bool readable() const { return m_readable; }
    // True when every line could be read.
    bool clean() const { return m_clean; }
    // The bytes as they were read.
    const std::string& rawText() const { return m_raw; }

    // Value of key in section (both as written, case-sensitive), decoded; the last entry wins.
    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    // Sets key in section to value: the first entry is rewritten, later duplicates are dropped,
    // a missing key is added at the end of its section, a missing section at the end of the file.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    // Drops the section's header and every line below it up to the next header.
    void RemoveSection(const std::string& section);
    // The section's keys with their decoded values, in file order (a repeated key: the last wins).
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;

    // The readable lines with their edits; skipped lines are left out.
    std::string Text() const;
    // Replaces the file at path with Text() atomically, creating its folder; false on failure.
    bool Write(const std::string& path) const;
    // Replaces the file at path with bytes atomically; false on failure. The file is readable and
    // writable by its owner only (0600), whatever mode an earlier file had: it may hold passwords.
    static bool WriteFile(const std::string& path, const std::string& bytes);

    // A value as it appears after "key=": quoted when it holds ',', ';', '=', '#' or blanks at
    // either end; backslash escapes for '\\', '"' and control characters; other text as UTF-8.
    static std::string EncodeValue(const std::string& value);
    // The inverse of EncodeValue, also for hand-written values: quotes are removed, escapes
    // resolved, every other character (commas included) kept; blanks outside quotes at either
    // end are dropped; QSettings' marks are undone: a leading "@@" becomes "@", and the text in
    // "@String(...)" or "@ByteArray(...)" is taken as it is.
    static std::string DecodeValue(const std::string& raw);

private:
    struct Line {
        std::string text;
        std::string section;  // section the line belongs to ("" before the first header)
        std::string key;      // entries only
        bool header = false;
        bool entry = false;
    };
    std::vector<Line> m_lines;
    std::string m_raw;
    bool m_exists = false;
    bool m_readable = true;
    bool m_clean = true;
};
