// The program's own texts in the language of the interface; any thread.
#pragma once
#include <QString>
#include <string>

// The translation of a text of the program (written in Chinese, UTF-8) in the given context, as
// QCoreApplication::translate finds it among the installed translations; the text itself when
// there is none (the Chinese interface). scripts/update_translations.sh gathers the texts of
// both functions like those of tr().
QString UiText(const char* context, const char* chinese);
std::string UiString(const char* context, const char* chinese);
