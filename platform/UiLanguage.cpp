/*
 * Chinese or English is picked from the locale variables. A non-empty LANGUAGE is split on colons
 * and its first non-empty entry decides; otherwise the first set one of LC_ALL, LC_MESSAGES and
 * LANG decides. The chosen name is cut to its language part before it is compared.
 */
#include "platform/UiLanguage.h"

#include <cstdlib>
#include <string_view>

namespace {

bool IsSet(const char* v)
{
    return v != nullptr && v[0] != '\0';
}

// The language part of a locale name: "zh" of "zh_CN.UTF-8@euro".
std::string_view LanguagePart(std::string_view locale)
{
    // "C.UTF-8" is cut at the dot to "C", so it counts as no locale.
    const size_t end = locale.find_first_of("_.@");
    return end == std::string_view::npos ? locale : locale.substr(0, end);
}

UiLanguage FromLocaleName(std::string_view locale)
{
    const std::string_view l = LanguagePart(locale);
    // An empty language part, as from "_US" or ".UTF-8", also gives Chinese.
    if (l.empty() || l == "C" || l == "POSIX" || l == "zh")
        return UiLanguage::Chinese;
    return UiLanguage::English;
}

}  // namespace

UiLanguage ChooseUiLanguage(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
{
    if (IsSet(language)) {
        // The first entry of the list that names something decides.
        std::string_view list(language);
        while (!list.empty()) {
            const size_t colon = list.find(':');
            const std::string_view entry = list.substr(0, colon);
            if (!entry.empty())
                return FromLocaleName(entry);
            if (colon == std::string_view::npos)
                break;
            // ":fr" skips the empty first entry and decides on "fr"; a list of only colons falls
            // through to LC_ALL.
            list.remove_prefix(colon + 1);
        }
    }
    for (const char* v : {lcAll, lcMessages, lang}) {
        if (IsSet(v))
            return FromLocaleName(v);
    }
    return UiLanguage::Chinese;
}

UiLanguage UiLanguageFromEnvironment()
{
    return ChooseUiLanguage(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                            std::getenv("LANG"));
}

std::string UiLanguageName(UiLanguage lang)
{
    return lang == UiLanguage::Chinese ? "zh_CN" : "en";
}
