#include "devices/NetCameraUrl.h"
#include "platform/UiText.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

struct Scheme {
    const char* name;
    int defaultPort;
};
constexpr Scheme kSchemes[] = {{"rtsp", 554}, {"rtsps", 322}, {"http", 80}, {"https", 443}};

// Query parameters whose values are credentials.
constexpr std::string_view kSecretParams[] = {"user", "username", "usr",  "login", "pwd",  "pass",
                                              "passwd", "password", "psw", "token", "auth"};

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsUtf8(const std::string& s)
{
    const QString decoded = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return decoded.toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The parts of an address: scheme (as written, without "://"; empty without one) and the rest.
struct Split {
    std::string scheme;
    std::string rest;
    bool hasSeparator = false;
};

Split SplitScheme(const std::string& url)
{
    Split s;
    const size_t sep = url.find("://");
    if (sep == std::string::npos) {
        s.rest = url;
        return s;
    }
    s.scheme = url.substr(0, sep);
    s.rest = url.substr(sep + 3);
    s.hasSeparator = true;
    return s;
}

bool ValidSchemeName(const std::string& scheme)
{
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

const Scheme* FindScheme(const std::string& scheme)
{
    const std::string lower = Lower(scheme);
    for (const Scheme& s : kSchemes)
        if (lower == s.name)
            return &s;
    return nullptr;
}

// Host and port text of the part after "://", as FFmpeg splits it: the authority ends at the
// first '/', '?' or '#', and credentials end at its last '@'.
void SplitAuthority(const std::string& rest, std::string& host, std::string& port, bool& bracketed)
{
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    host.clear();
    port.clear();
    bracketed = false;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        bracketed = true;
        if (close == std::string::npos) {
            host = authority.substr(1);
            return;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
        else if (close + 1 < authority.size())
            port = authority.substr(close + 1);  // neither ':' nor the end: not a port
        return;
    }
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos)
        port = authority.substr(colon + 1);
}

bool ParsePort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

void Refuse(std::string* message, const std::string& text)
{
    if (message)
        *message = text;
}

// Masks the values of credential parameters in the query of rest (after its first '?').
std::string MaskQuery(const std::string& rest)
{
    const size_t q = rest.find('?');
    if (q == std::string::npos)
        return rest;
    const size_t end = std::min(rest.find('#', q), rest.size());
    std::string out = rest.substr(0, q + 1);
    size_t pos = q + 1;
    while (pos <= end) {
        size_t next = rest.find_first_of("&;", pos);
        if (next == std::string::npos || next > end)
            next = end;
        std::string param = rest.substr(pos, next - pos);
        const size_t eq = param.find('=');
        if (eq != std::string::npos) {
            const std::string key = Lower(param.substr(0, eq));
            for (std::string_view secret : kSecretParams)
                if (key == secret && eq + 1 < param.size()) {
                    param = param.substr(0, eq + 1) + "***";
                    break;
                }
        }
        out += param;
        if (next < end)
            out += rest[next];
        pos = next + 1;
    }
    out += rest.substr(end);
    return out;
}

}  // namespace

bool ValidateNetCameraUrl(const std::string& url, std::string* message)
{
    if (url.empty()) {
        Refuse(message, UiString("NetCameraUrl", "请输入网络摄像头的地址。"));
        return false;
    }
    if (!IsUtf8(url)) {
        Refuse(message, UiString("NetCameraUrl", "地址中有无法识别的字符，请重新输入。"));
        return false;
    }
    const QString text = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) {
            Refuse(message, UiString("NetCameraUrl", "地址中不能有控制字符（如换行符、制表符）。"));
            return false;
        }
    }
    for (QChar c : text) {
        if (c.isSpace() || c.unicode() == 0xFEFF) {
            Refuse(message, UiString("NetCameraUrl", "地址中不能有空格。用户名、密码或路径中的空格请写成 %20。"));
            return false;
        }
    }
    const Split s = SplitScheme(url);
    if (!s.hasSeparator || !ValidSchemeName(s.scheme) || !FindScheme(s.scheme)) {
        Refuse(message, UiString("NetCameraUrl", "只接受以 rtsp://、rtsps://、http:// 或 https:// 开头的地址。"));
        return false;
    }
    std::string host, port;
    bool bracketed = false;
    SplitAuthority(s.rest, host, port, bracketed);
    if (host.empty()) {
        Refuse(message, UiString("NetCameraUrl", "地址中缺少摄像头的主机名或 IP 地址。"));
        return false;
    }
    int number = 0;
    const bool hasPort = !port.empty() || s.rest.substr(0, s.rest.find_first_of("/?#")).ends_with(':');
    if (hasPort && !ParsePort(port, number)) {
        Refuse(message, UiString("NetCameraUrl", "地址中的端口号无效，应为 1 到 65535 之间的数字。"));
        return false;
    }
    return true;
}

std::string MaskUrlCredentials(const std::string& url)
{
    const Split s = SplitScheme(url);
    std::string rest = MaskQuery(s.rest);
    const size_t at = rest.rfind('@');
    if (at != std::string::npos && at > 0) {
        const bool withPassword = rest.substr(0, at).find(':') != std::string::npos;
        rest = std::string(withPassword ? "***:***" : "***") + rest.substr(at);
    }
    return s.hasSeparator ? s.scheme + "://" + rest : rest;
}

namespace {

// Where the credentials of the part after "://" end: the last '@' before the path, or npos.
size_t CredentialsEnd(const std::string& rest)
{
    const size_t authorityEnd = rest.find_first_of("/?#");
    const size_t at = rest.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at == std::string::npos || (authorityEnd != std::string::npos && at > authorityEnd))
        return std::string::npos;
    return at;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string PercentEncodedPassword(const std::string& password)
{
    static const std::string_view kKept = "-._~!$&'()*+,;=";
    std::string out;
    for (char ch : password) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || std::isalnum(c) || kKept.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            static const char* kDigits = "0123456789ABCDEF";
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

}  // namespace

UrlPassword SplitUrlPassword(const std::string& url)
{
    UrlPassword result;
    result.address = url;
    const Split s = SplitScheme(url);
    if (!s.hasSeparator)
        return result;
    const size_t at = CredentialsEnd(s.rest);
    if (at == std::string::npos)
        return result;
    const size_t colon = s.rest.find(':');
    if (colon == std::string::npos || colon > at)
        return result;
    result.password = PercentDecoded(s.rest.substr(colon + 1, at - colon - 1));
    result.address = s.scheme + "://" + s.rest.substr(0, colon) + s.rest.substr(at);
    result.hasPassword = true;
    return result;
}

std::string JoinUrlPassword(const std::string& address, const std::string& password)
{
    const Split s = SplitScheme(SplitUrlPassword(address).address);
    if (password.empty() || !s.hasSeparator)
        return s.hasSeparator ? s.scheme + "://" + s.rest : address;
    const std::string encoded = ":" + PercentEncodedPassword(password);
    const size_t at = CredentialsEnd(s.rest);
    if (at == std::string::npos)
        return s.scheme + "://" + encoded + "@" + s.rest;
    return s.scheme + "://" + s.rest.substr(0, at) + encoded + s.rest.substr(at);
}

bool ParseNetCameraEndpoint(const std::string& url, NetCameraEndpoint& out)
{
    if (!ValidateNetCameraUrl(url))
        return false;
    const Split s = SplitScheme(url);
    const Scheme* scheme = FindScheme(s.scheme);
    std::string host, port;
    bool bracketed = false;
    SplitAuthority(s.rest, host, port, bracketed);
    out.scheme = scheme->name;
    out.host = host;
    out.port = scheme->defaultPort;
    if (!port.empty())
        ParsePort(port, out.port);
    return true;
}
