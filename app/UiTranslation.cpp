#include "app/UiTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace {
QTranslator* g_program = nullptr;  // the program's own texts, English only
QTranslator* g_qtBase = nullptr;   // Qt's texts, when the system has them for the language
bool g_qtBaseLoaded = false;

void Drop(QTranslator*& t)
{
    if (!t)
        return;
    QCoreApplication::removeTranslator(t);
    delete t;
    t = nullptr;
}
}  // namespace

UiLanguage InstallUiTranslations()
{
    Drop(g_program);
    Drop(g_qtBase);
    g_qtBaseLoaded = false;
    const UiLanguage lang = UiLanguageFromEnvironment();
    const QString name = QString::fromStdString(UiLanguageName(lang));
    // The texts in the code are the Chinese ones: Chinese needs no translation of its own.
    if (lang != UiLanguage::Chinese) {
        auto* t = new QTranslator;
        if (t->load(QStringLiteral(":/i18n/wardex_%1.qm").arg(name))) {
            QCoreApplication::installTranslator(t);
            g_program = t;
        } else {
            delete t;
        }
    }
    // qtbase_zh_CN.qm from qt6-translations-l10n; Qt's texts are English already.
    auto* base = new QTranslator;
    if (base->load(QStringLiteral("qtbase_") + name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(base);
        g_qtBase = base;
        g_qtBaseLoaded = true;
    } else {
        delete base;
    }
    return lang;
}

bool QtBaseTranslationLoaded()
{
    return g_qtBaseLoaded;
}
