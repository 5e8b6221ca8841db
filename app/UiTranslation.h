// Puts the interface language into effect: the program's English translation (built in as a
// resource) and Qt's own texts (buttons of message boxes, the folder browser). UI thread.
#pragma once
#include "platform/UiLanguage.h"

// Chooses the language from the locale variables (UiLanguageFromEnvironment) and installs the
// translations for it into the running QCoreApplication, replacing the ones a previous call
// installed. Returns the language chosen. Call once the application object exists and before
// any window is built.
UiLanguage InstallUiTranslations();

// Whether Qt's own translation for the last installed language was found and loaded.
bool QtBaseTranslationLoaded();
