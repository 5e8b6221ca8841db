// Network camera addresses: which ones are accepted, how they are shown without the user name
// and password they may hold, and where they connect to. Pure functions, any thread.
#pragma once
#include <string>

// Checks an address typed for a network camera. Accepted: the schemes rtsp, rtsps, http and https
// (in any case) followed by "://", a host and an optional port, with no blanks, no control
// characters and nothing that is not UTF-8. On refusal returns false and puts a message for the
// user into *message (UTF-8 Chinese; it never quotes the address).
bool ValidateNetCameraUrl(const std::string& url, std::string* message = nullptr);

// The address as it may be shown or logged: a user name and password before the host become
// "***" ("rtsp://***:***@host/path", "rtsp://***@host/path"), and so do the values of query
// parameters that carry credentials ("?user=***&pwd=***"). Any text is accepted; an '@' the
// address may hold anywhere counts as the end of credentials, so nothing before it is shown.
std::string MaskUrlCredentials(const std::string& url);

// An address split at its password, so that an edit box can show the address while the password
// stays masked: the address with ":password" taken out of the credentials before the host (the
// user name and its '@' stay: "rtsp://admin@host/path") and the password with its %XX escapes
// decoded. An address without a password (none, or no ':' in the credentials) gives itself,
// hasPassword false. The credentials end at the last '@' before the first '/', '?' or '#' after
// "://", as FFmpeg reads them.
struct UrlPassword {
    std::string address;
    std::string password;
    bool hasPassword = false;
};
UrlPassword SplitUrlPassword(const std::string& url);

// The password put into an address (in place of one it holds): after the user name
// ("rtsp://admin:pw@host"), or as ":pw@" before the host when there is no user name. ASCII
// characters that would end or split the credentials (blank, control characters, % / : ? # @ [ ]
// and the like) are written as %XX. An empty password gives the address without a password; an
// address without "://" stays unchanged.
std::string JoinUrlPassword(const std::string& address, const std::string& password);

// Where a valid address connects to, read the way FFmpeg reads it: the host (IPv6 without its
// brackets) and the port (the scheme's default when none is given: rtsp 554, rtsps 322, http 80,
// https 443). False for an address that ValidateNetCameraUrl refuses.
struct NetCameraEndpoint {
    std::string scheme;  // lower case
    std::string host;
    int port = 0;
};
bool ParseNetCameraEndpoint(const std::string& url, NetCameraEndpoint& out);
