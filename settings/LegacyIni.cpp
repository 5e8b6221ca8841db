/*
 * Old .ini settings files are read here. Read bounds the file size and cuts the text at a line
 * break, and Parse splits it into section, key and value triples. String and Int look values up by
 * case-insensitive name; String converts text that is not UTF-8 from GB18030 and cuts it to a byte
 * limit. IsValidUtf8 is also used by the profile reader.
 */
#include "settings/LegacyIni.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>

namespace {

std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    // The size check rejects early; strcasecmp then ignores letter case.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

namespace LegacyIni {

bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. Anything
        // else, such as a stray continuation byte, fails, and so do the overlong two-byte leads
        // 0xC0 and 0xC1.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2))
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::string ToUtf8(const std::string& bytes)
{
    if (IsValidUtf8(bytes))
        return bytes;
    // When iconv cannot open the converter, the bytes come back unchanged.
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return bytes;
    std::string out;
    std::string in = bytes;
    char* inp = in.data();
    size_t inLeft = in.size();
    char buf[1024];
    while (inLeft > 0) {
        char* outp = buf;
        size_t outLeft = sizeof buf;
        // iconv converts as much as fits in buf. E2BIG only means the buffer filled, so the loop
        // appends the output and goes on.
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buf, static_cast<size_t>(outp - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // An undecodable byte becomes U+FFFD; go on with the next one.
            out += "\xEF\xBF\xBD";
            ++inp;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

std::string CutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Steps back from the first dropped byte over continuation bytes, so a character cut in the
    // middle is left out whole: with a three-byte character at 4..6 and maxBytes 5, four bytes
    // remain.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

File File::Read(const std::string& path, size_t maxBytes)
{
    File f;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return f;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return f;
    f.m_exists = true;
    // One byte beyond the limit is read, so a file longer than maxBytes can be told from one of
    // exactly that size.
    std::string text(maxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > maxBytes) {
        // Beyond any real settings file: keep the whole lines within the limit.
        size_t nl = text.rfind('\n', maxBytes - 1);
        text.resize(nl == std::string::npos ? 0 : nl + 1);
    }
    f.m_entries = Parse(text).m_entries;
    return f;
}

File File::Parse(const std::string& text)
{
    File f;
    f.m_exists = true;
    std::string section;
    bool inSection = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // A UTF-8 byte order mark is removed only at the start of the text.
        if (pos == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // A header without ']' takes the rest of the line as its name; key lines before the
            // first header are ignored below.
            section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = true;
            continue;
        }
        size_t eq = t.find('=');
        if (!inSection || eq == std::string::npos)
            continue;
        std::string key = Trim(t.substr(0, eq));
        if (key.empty())
            continue;
        f.m_entries.push_back({section, key, Trim(t.substr(eq + 1))});
    }
    return f;
}

std::optional<std::string> File::String(const std::string& section, const std::string& key,
                                        size_t maxBytes) const
{
    for (const Entry& e : m_entries) {
        if (!SameName(e.section, section) || !SameName(e.key, key))
            continue;
        std::string v = e.value;
        // Quotes are removed only when both ends carry the same kind, as in 'a b'.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return CutUtf8(ToUtf8(v), maxBytes);
    }
    return std::nullopt;
}

int File::Int(const std::string& section, const std::string& key, int def) const
{
    auto v = String(section, key);
    if (!v || v->empty())
        return def;
    const char* p = v->c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        // The magnitude is clamped at 0xFFFFFFFF, then negated and taken as 32 bits: "-1",
        // "4294967295" and "5000000000" all give -1, and "12ab" gives 12.
        if (n > 0xFFFFFFFFLL)
            n = 0xFFFFFFFFLL;
    }
    if (neg)
        n = -n;
    return static_cast<int>(static_cast<uint32_t>(n));
}

}  // namespace LegacyIni
