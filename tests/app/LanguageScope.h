// The locale of one test scope, with the program's translations installed for it.
#pragma once
#include "app/UiTranslation.h"
#include "support/TestEnv.h"

#include <memory>
#include <vector>

// The locale of the test's process for one language, and the translations installed as the
// program installs them at its start. LC_ALL and LC_MESSAGES are unset, so LANGUAGE (when given)
// or else LANG decides.
class Language {
public:
    explicit Language(const char* lang, const char* languageList = nullptr)
    {
        m_env.emplace_back(std::make_unique<testenv::ScopedEnv>("LANGUAGE", languageList));
        m_env.emplace_back(std::make_unique<testenv::ScopedEnv>("LC_ALL", nullptr));
        m_env.emplace_back(std::make_unique<testenv::ScopedEnv>("LC_MESSAGES", nullptr));
        m_env.emplace_back(std::make_unique<testenv::ScopedEnv>("LANG", lang));
        m_chosen = InstallUiTranslations();
    }
    ~Language()
    {
        // Back to the locale the test had, and its translations.
        m_env.clear();
        InstallUiTranslations();
    }
    UiLanguage Chosen() const { return m_chosen; }

private:
    std::vector<std::unique_ptr<testenv::ScopedEnv>> m_env;
    UiLanguage m_chosen;
};

