#include "platform/UiLanguage.h"

#include <gtest/gtest.h>

TEST(UiLanguage, ChosenFromTheLocaleVariables)
{
    constexpr UiLanguage zh = UiLanguage::Chinese;
    constexpr UiLanguage en = UiLanguage::English;
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        UiLanguage want;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, zh},                 // nothing set
        {"", "", "", "", zh},                                     // set but empty counts as unset
        {nullptr, nullptr, nullptr, "C", zh},
        {nullptr, nullptr, nullptr, "POSIX", zh},
        {nullptr, nullptr, nullptr, "C.UTF-8", zh},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", zh},
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", zh},
        {nullptr, nullptr, nullptr, "zh", zh},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", en},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8@euro", en},
        {nullptr, nullptr, nullptr, "fr", en},
        {nullptr, nullptr, nullptr, "zhx_XX", en},                // only the language "zh" is Chinese
        {nullptr, nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", en},     // LC_MESSAGES before LANG
        {nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", zh},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", en},  // LC_ALL before LC_MESSAGES
        {nullptr, "C", "en_US.UTF-8", "en_US.UTF-8", zh},
        {nullptr, "", "en_US.UTF-8", "zh_CN.UTF-8", en},          // an empty LC_ALL is skipped
        {"en_US", "zh_CN.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", en},  // LANGUAGE first of all
        {"zh_CN:en_US", "en_US.UTF-8", nullptr, "en_US.UTF-8", zh},  // its first entry decides
        {"de:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", en},
        {":fr", nullptr, nullptr, "zh_CN.UTF-8", en},             // empty entries are passed over
        {":", nullptr, nullptr, "en_US.UTF-8", en},               // a list of nothing is unset
    };
    for (const Case& c : cases) {
        auto show = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("unset"); };
        EXPECT_EQ(ChooseUiLanguage(c.language, c.lcAll, c.lcMessages, c.lang), c.want)
            << "LANGUAGE=" << show(c.language) << " LC_ALL=" << show(c.lcAll)
            << " LC_MESSAGES=" << show(c.lcMessages) << " LANG=" << show(c.lang);
    }
}

TEST(UiLanguage, QtLocaleNames)
{
    EXPECT_EQ(UiLanguageName(UiLanguage::Chinese), "zh_CN");
    EXPECT_EQ(UiLanguageName(UiLanguage::English), "en");
}
