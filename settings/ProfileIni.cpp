/*
 * The profile is kept as a list of its own lines, so a rewrite keeps comments, blank lines and
 * order. Parse tags each line as header, entry or other, together with its section. Lines it
 * cannot keep (control bytes, undecodable text, unclosed headers, entries without a key) are
 * dropped and clear m_clean. Value and Entries decode values in QSettings' escaped form, SetValue
 * and RemoveSection edit the line list, and Write saves Text through QSaveFile.
 */
#include "settings/ProfileIni.h"

#include "settings/LegacyIni.h"

#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string Trim(const std::string& s)
{
    const char* ws = " \t";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool HasControlBytes(const std::string& s)
{
    // Tab is the only control byte allowed; a carriage return inside a line counts, since Parse
    // removes only a final one.
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
    return false;
}

bool IsHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char16_t c)
{
    // (c | 0x20) lowers 'A'..'F' to 'a'..'f'; the callers check IsHexDigit first.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

void AppendUtf8(std::string& out, uint32_t v)
{
    // The escapes in DecodeValue give at most 0xFFFF, so three bytes always suffice.
    if (v >= 0xD800 && v <= 0xDFFF)
        v = 0xFFFD;  // half of a pair is no character
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

// The bytes a QSettings byte array stands for: each character U+0000..U+00FF is one byte (as
// Latin-1), a character beyond is '?'; bytes that are no UTF-8 at all are taken as they are.
std::string ByteArrayBytes(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // A lead byte whose sequence is cut off or ill-formed is passed on as one byte, and the
        // bytes after it follow one by one.
        if (len > 1 && (i + len > text.size() || !LegacyIni::IsValidUtf8(text.substr(i, len))))
            len = 0;
        if (len == 0 || len == 1) {
            out += text[i++];
            continue;
        }
        // The bytes C3 A9 (U+00E9) become the single byte E9; characters from lead byte C4 up are
        // beyond Latin-1 and become '?'.
        out += len == 2 && c <= 0xC3 ? static_cast<char>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)) : '?';
        i += len;
    }
    return out;
}

// A line that is text except for the bytes of a value: "key=" and a value in some other encoding
// (a folder name: Linux names are bytes).
bool IsEntryWithByteValue(const std::string& line)
{
    const size_t eq = line.find('=');
    // The part before the first '=' must be UTF-8 and must not start a header; only the value may
    // hold other bytes.
    return eq != std::string::npos && Trim(line.substr(0, eq)).rfind('[', 0) != 0 &&
           LegacyIni::IsValidUtf8(line.substr(0, eq));
}

}  // namespace

ProfileIni ProfileIni::Read(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    // A path that does not exist, or whose status cannot be read, gives a default profile.
    if (!std::filesystem::exists(st))
        return ProfileIni();
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // A directory or another non-regular file reads as empty text, yet still exists and is marked
    // not readable.
    if (std::filesystem::is_regular_file(st) && in)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Settings never take a megabyte: such a file is not a profile this program wrote.
    ProfileIni p;
    // An oversized file is kept as raw bytes, with no lines, and marked unclean.
    if (text.size() > kMaxBytes) {
        p.m_raw = std::move(text);
        p.m_clean = false;
    } else {
        p = Parse(text);
    }
    p.m_exists = true;
    p.m_readable = std::filesystem::is_regular_file(st) && in && !in.bad();
    return p;
}

ProfileIni ProfileIni::Parse(const std::string& text)
{
    ProfileIni p;
    p.m_raw = text;
    std::string section;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // CRLF lines are read as LF, and Text writes LF only, so a rewrite changes the line
        // endings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The byte order mark is not stored in the line text, so it is not written back.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        first = false;
        // Text emits only m_lines, so a dropped line is also gone from a rewritten file; a
        // non-UTF-8 line survives only as key= with a byte value.
        if (HasControlBytes(line) || (!LegacyIni::IsValidUtf8(line) && !IsEntryWithByteValue(line))) {
            p.m_clean = false;
            continue;
        }
        const std::string t = Trim(line);
        Line l{line, section, {}, false, false};
        if (t.empty() || t[0] == ';' || t[0] == '#') {
            p.m_lines.push_back(l);
            continue;
        }
        if (t[0] == '[') {
            size_t close = t.find(']');
            // An unclosed header is dropped without changing the section, so the entries after it
            // stay in the previous one.
            if (close == std::string::npos) {
                p.m_clean = false;
                continue;
            }
            section = Trim(t.substr(1, close - 1));
            l.section = section;
            l.header = true;
            p.m_lines.push_back(l);
            continue;
        }
        size_t eq = t.find('=');
        // A line without '=' is treated like one with an empty key and dropped.
        std::string key = eq == std::string::npos ? std::string() : Trim(t.substr(0, eq));
        if (key.empty()) {
            p.m_clean = false;
            continue;
        }
        l.key = key;
        l.entry = true;
        p.m_lines.push_back(l);
    }
    return p;
}

std::optional<std::string> ProfileIni::Value(const std::string& section, const std::string& key) const
{
    // Searching backwards lets the last duplicate entry win, as it does in Entries.
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
        if (it->entry && it->section == section && it->key == key)
            return DecodeValue(it->text.substr(it->text.find('=') + 1));
    return std::nullopt;
}

void ProfileIni::SetValue(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string text = key + "=" + EncodeValue(value);
    bool done = false;
    size_t lastOfSection = std::string::npos;
    // Every entry of the key is visited: the first is rewritten in place, and later duplicates are
    // erased without advancing i.
    for (size_t i = 0; i < m_lines.size();) {
        Line& l = m_lines[i];
        // Only headers and entries move lastOfSection, so a new key goes right after the section's
        // last entry, ahead of comments or blank lines that follow it.
        if (l.section == section && (l.header || l.entry))
            lastOfSection = i;
        if (l.entry && l.section == section && l.key == key) {
            if (done) {
                m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            l.text = text;
            done = true;
        }
        ++i;
    }
    if (done)
        return;
    Line entry{text, section, key, false, true};
    if (lastOfSection != std::string::npos) {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastOfSection) + 1, entry);
        return;
    }
    // A new section is set off by one blank line unless the text already ends with one; that line
    // takes the previous section's name, so it belongs to that section.
    if (!m_lines.empty() && !Trim(m_lines.back().text).empty())
        m_lines.push_back(Line{"", m_lines.back().section, {}, false, false});
    m_lines.push_back(Line{"[" + section + "]", section, {}, true, false});
    m_lines.push_back(entry);
}

void ProfileIni::RemoveSection(const std::string& section)
{
    // Removes the header, the entries and every comment or blank line tagged with the section, up
    // to the next header.
    std::erase_if(m_lines, [&](const Line& l) { return l.section == section; });
}

std::vector<std::pair<std::string, std::string>> ProfileIni::Entries(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Line& l : m_lines) {
        if (!l.entry || l.section != section)
            continue;
        std::string value = DecodeValue(l.text.substr(l.text.find('=') + 1));
        // A duplicate key keeps its first position but takes the last value, matching Value.
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == l.key; });
        if (same != out.end())
            same->second = std::move(value);
        else
            out.emplace_back(l.key, std::move(value));
    }
    return out;
}

std::string ProfileIni::Text() const
{
    std::string out;
    for (const Line& l : m_lines)
        out += l.text + "\n";
    return out;
}

bool ProfileIni::Write(const std::string& path) const { return WriteFile(path, Text()); }

bool ProfileIni::WriteFile(const std::string& path, const std::string& bytes)
{
    std::error_code ec;
    // The error here is not checked; if the folder is still missing, open fails instead.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The new file replaces the old one on commit, so its mode is the one the profile ends with.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        f.cancelWriting();
        return false;
    }
    if (f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        f.cancelWriting();
        return false;
    }
    // Until commit, the data goes to a temporary file, so a failed write leaves the old profile as
    // it was.
    return f.commit();
}

std::string ProfileIni::EncodeValue(const std::string& value)
{
    // Bytes that are not UTF-8 (a folder name in another encoding) are kept as bytes: a byte array
    // as QSettings writes one, every byte beyond ASCII escaped, so the file stays text.
    const bool bytes = !LegacyIni::IsValidUtf8(value);
    const std::string& text = value;
    // A UTF-8 text starting with '@' gets a second '@', which DecodeValue removes: "@x" is written
    // as "@@x".
    std::string out = bytes ? "@ByteArray(" : text.rfind('@', 0) == 0 ? "@" : "";
    // Leading or trailing blanks need quotes, since DecodeValue trims only outside them; the
    // separators below set quoting too.
    bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    bool hexBefore = false;  // a hex digit right after a \x escape would join it
    static const char kHex[] = "0123456789abcdef";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == ',' || c == ';' || c == '=' || c == '#')
            quote = true;
        // After a \x escape the decoder keeps reading hex digits, so a following hex digit is
        // escaped as well: byte 0x01 then 'a' gives "\x1\x61".
        if (hexBefore && IsHexDigit(c)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            continue;
        }
        hexBefore = false;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            // In byte mode every byte from 0x80 up is escaped, so the written line stays ASCII:
            // 0xE9 becomes "\xe9".
            if (c < 0x20 || c == 0x7F || (bytes && c >= 0x80)) {
                out += "\\x";
                if (c >= 16)
                    out += kHex[c >> 4];
                out += kHex[c & 15];
                hexBefore = true;
            } else {
                out += ch;
            }
        }
    }
    if (bytes)
        out += ")";
    return quote ? "\"" + out + "\"" : out;
}

std::string ProfileIni::DecodeValue(const std::string& raw)
{
    // Byte by byte: every special character is ASCII, so UTF-8 text and the bytes of other
    // encodings pass through alike.
    const std::string s = Trim(raw);
    std::string out;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        // A quote is dropped wherever it stands; a literal quote comes through only as \".
        if (c == '"')
            continue;  // quotes only keep blanks and separators inside them
        if (c != '\\' || i + 1 == n) {
            out += c;
            continue;
        }
        const char e = s[i + 1];
        // Pairs of an escape letter and the character it stands for, including \\, \", \' and \?.
        const char* named = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"''??";
        bool found = false;
        for (const char* p = named; *p; p += 2) {
            if (e == p[0]) {
                out += p[1];
                ++i;
                found = true;
                break;
            }
        }
        if (found)
            continue;
        if (e == 'x' && i + 2 < n && IsHexDigit(static_cast<unsigned char>(s[i + 2]))) {
            uint32_t v = 0;
            size_t j = i + 2;
            // Digits are taken while the value is at most 0xFFF, so at most four are used: "\x41"
            // gives 'A'.
            for (; j < n && IsHexDigit(static_cast<unsigned char>(s[j])) && v <= 0xFFF; ++j)
                v = v * 16 + static_cast<uint32_t>(HexValue(static_cast<unsigned char>(s[j])));
            AppendUtf8(out, v);
            i = j - 1;
        } else if (e >= '0' && e <= '7') {
            uint32_t v = 0;
            size_t j = i + 1;
            // An octal escape takes at most three digits: "\101" gives 'A'.
            for (; j < n && j < i + 4 && s[j] >= '0' && s[j] <= '7'; ++j)
                v = v * 8 + static_cast<uint32_t>(s[j] - '0');
            AppendUtf8(out, v);
            i = j - 1;
        } else {
            out += c;  // not an escape: the backslash stays, the next character follows as usual
        }
    }
    // QSettings marks a text that starts with '@' by doubling it, and wraps texts with a NUL in
    // @String( ) and byte arrays in @ByteArray( ).
    if (out.rfind("@@", 0) == 0)
        return out.substr(1);
    for (const char* wrap : {"@String(", "@ByteArray("}) {
        const size_t len = std::char_traits<char>::length(wrap);
        // Only a text that begins with the wrapper and ends with ')' is unwrapped, and byte array
        // contents go back to raw bytes through ByteArrayBytes.
        if (out.size() > len && out.rfind(wrap, 0) == 0 && out.back() == ')') {
            std::string inner = out.substr(len, out.size() - len - 1);
            return wrap[1] == 'B' ? ByteArrayBytes(inner) : inner;
        }
    }
    return out;
}
