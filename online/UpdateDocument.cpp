#include "online/UpdateDocument.h"

namespace {

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Number of UTF-8 characters (continuation bytes are not counted).
size_t CharacterCount(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// An attribute found in the scripts section: where its name matched, and its value, which runs
// from after `name="` to the next double quote (the closing quote is at valueEnd).
struct Attribute {
    size_t at = std::string::npos;
    size_t valueEnd = std::string::npos;
    std::string value;
};

bool FindAttribute(const std::string& section, const std::string& name, size_t from, Attribute& attr)
{
    if (from > section.size())
        return false;
    const std::string marker = name + "=\"";
    size_t at = section.find(marker, from);
    if (at == std::string::npos)
        return false;
    size_t start = at + marker.size();
    size_t end = section.find('"', start);
    if (end == std::string::npos)  // an unterminated value is no attribute
        return false;
    attr.at = at;
    attr.valueEnd = end;
    attr.value = section.substr(start, end - start);
    return true;
}

}  // namespace

bool FindElementValue(const std::string& doc, const std::string& tag, std::string& value)
{
    const std::string open = "<" + tag + ">";
    size_t at = doc.find(open);
    if (at == std::string::npos)
        return false;
    size_t start = at + open.size();
    size_t end = doc.find("</", start);
    if (end == std::string::npos)
        return false;
    value = doc.substr(start, end - start);
    return true;
}

bool ParseUpdateDocument(const std::string& doc, UpdateInfo& info)
{
    FindElementValue(doc, "name", info.name);
    bool hasVersion = FindElementValue(doc, "version", info.version);
    FindElementValue(doc, "downurl", info.downUrl);
    FindElementValue(doc, "downurl2", info.downUrl2);
    FindElementValue(doc, "help", info.helpUrl);
    if (FindElementValue(doc, "bbs", info.bbsUrl))
        info.blogUrl = info.bbsUrl;
    FindElementValue(doc, "news", info.news);
    FindElementValue(doc, "ad", info.ad);
    FindElementValue(doc, "mailme", info.mailUrl);

    std::string section;
    if (FindScriptsSection(doc, section))
        ParseScripts(section, info);
    return hasVersion;
}

bool FindScriptsSection(const std::string& doc, std::string& section)
{
    size_t start = doc.find("<scripts");
    if (start == std::string::npos)
        return false;
    size_t end = doc.find("</scripts", start);
    if (end == std::string::npos)
        return false;
    section = doc.substr(start, end - start);
    return true;
}

void ParseScripts(const std::string& section, UpdateInfo& info)
{
    Attribute attr;
    size_t pos = 0;
    if (FindAttribute(section, "path", 0, attr)) {
        info.scriptPath = NormalizeFolderText(TrimWhiteSpace(attr.value));
        pos = attr.valueEnd;
    } else {
        info.scriptPath = ".\\";
    }
    if (FindAttribute(section, "root", pos, attr)) {
        info.scriptRoot = TrimWhiteSpace(attr.value);
        pos = attr.valueEnd;
    }
    if (FindAttribute(section, "root2", pos, attr))
        info.scriptRoot2 = TrimWhiteSpace(attr.value);

    // The first hit is the section's own "<scripts"; its name search reaches into the first script
    // element, and every later hit starts after the previous element's last value.
    size_t from = 0;
    for (;;) {
        size_t hit = section.find("<script", from);
        if (hit == std::string::npos)
            break;
        Attribute name;
        if (!FindAttribute(section, "name", hit, name))
            break;
        // desc and ver belong to the element that holds the name: the search for them stops at the
        // next "<script", so an element without them cannot take a later element's values.
        size_t elementEnd = section.find("<script", name.at);
        auto inElement = [&](const Attribute& a) { return a.at < elementEnd; };

        ScriptEntry entry;
        entry.name = name.value;
        size_t verFrom = name.valueEnd;
        size_t resume = name.valueEnd;
        Attribute desc;
        if (FindAttribute(section, "desc", name.at, desc) && inElement(desc)) {
            entry.desc = desc.value;
            verFrom = desc.at;
            resume = desc.valueEnd;
        } else {
            entry.desc = name.value;
        }
        Attribute ver;
        if (FindAttribute(section, "ver", verFrom, ver) && inElement(ver)) {
            entry.ver = ver.value;
            resume = ver.valueEnd;
        }
        entry.fileName = entry.name + ".txt";
        entry.url = info.scriptRoot + entry.fileName;
        entry.url2 = info.scriptRoot2 + entry.fileName;
        info.scripts.push_back(std::move(entry));
        from = resume;
    }
}

std::string NormalizeFolderText(const std::string& text)
{
    if (CharacterCount(text) < 2)
        return text;
    std::string out = text;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    if (out.back() != '\\')
        out += '\\';
    return out;
}

std::string TrimWhiteSpace(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsWhiteSpace(text[b]))
        ++b;
    while (e > b && IsWhiteSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}
