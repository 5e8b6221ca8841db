// The two ways the update check downloads its document (libcurl, TLS verified, the environment's
// proxy settings), the random user agent, and the cancel switch used when the program exits.
// Downloads may run on any thread; the settings below may be changed from any thread.
#pragma once
#include <cstdint>
#include <string>

// Result of DownloadToMemory when no HTTP answer arrived (no network, time-out, cancelled).
constexpr uint32_t kNoAnswer = 0x80000000u;
// Largest document accepted; a longer one fails the download instead of filling the memory.
constexpr size_t kMaxDocumentBytes = 4u * 1024u * 1024u;

// Fetches url into a new file in the user's cache folder ($XDG_CACHE_HOME/Wardex/), reads it back
// up to the first NUL byte into text and deletes the file. False (text empty, no file left) when
// the transfer fails, the answer is not 2xx or the file cannot be written or read.
bool DownloadToCache(const std::string& url, std::string& text);

// Fetches url in memory with the user agent MakeRandomAgent(). Returns 0 for an answer 200-299,
// whose body (up to the first NUL byte) is appended to text line by line, each line followed by
// "\n"; the HTTP status for any other answer; kNoAnswer when no answer came.
uint32_t DownloadToMemory(const std::string& url, std::string& text);

// "0." followed by ten decimal digits, each RandomBetween(9, 0).
std::string MakeRandomAgent();
// lo + rand() % (hi - lo + 1), lo and hi the smaller and the larger argument.
int RandomBetween(int a, int b);

// The folder the cache method writes into, ending with '/'.
std::string DownloadCacheFolder();

// A transfer that receives nothing for this long fails (10000 ms unless changed).
void SetReceiveTimeoutMs(int ms);
int ReceiveTimeoutMs();

// While set, running transfers stop at once and new ones fail without connecting.
void SetDownloadsCancelled(bool cancelled);
bool DownloadsCancelled();
