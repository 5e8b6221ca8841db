// The language of the interface, chosen from the locale variables; pure functions, any thread.
#pragma once
#include <string>

// The program's own texts are written in Chinese; every other language reads the English
// translation.
enum class UiLanguage { Chinese, English };

// The locale variables as the environment has them (null: not set). LANGUAGE decides first (its
// first entry of the colon-separated list), then LC_ALL, LC_MESSAGES and LANG, the first one set
// and not empty. A Chinese locale (zh, zh_CN.UTF-8, zh_TW...) and no locale at all (C, POSIX,
// C.UTF-8, nothing set) give Chinese; any other language gives English.
UiLanguage ChooseUiLanguage(const char* language, const char* lcAll, const char* lcMessages, const char* lang);

// ChooseUiLanguage on this process's environment.
UiLanguage UiLanguageFromEnvironment();

// The Qt locale name of a language: "zh_CN" or "en".
std::string UiLanguageName(UiLanguage lang);
