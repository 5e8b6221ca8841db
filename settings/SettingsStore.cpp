#include "settings/SettingsStore.h"

#include "settings/LegacyIni.h"

#include <QSettings>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include <filesystem>

// Static objects of the program, in the order they depend on each other.
const std::string g_strInternalName = "Wardex";
std::string g_strTitle = "Wardex";
const char* const kProfileOrganization = "应用程序向导生成的本地应用程序";
SettingsStore theSettings;

namespace {

QString Key(const std::string& section, const std::string& key)
{
    return QString::fromStdString(section) + '/' + QString::fromStdString(key);
}

// INI writer that keeps existing sections and replaces the file atomically.
bool WriteIniValue(const std::string& file, const std::string& section, const std::string& key,
                   const QString& value)
{
    QSettings s(QString::fromStdString(file), QSettings::IniFormat);
    s.setAtomicSyncRequired(true);
    s.setValue(Key(section, key), value);
    s.sync();
    return s.status() == QSettings::NoError;
}

}  // namespace

SettingsStore::SettingsStore() : m_programFolder(GetProgramFolder()) { Construct(); }

SettingsStore::SettingsStore(const std::string& programFolder) : m_programFolder(programFolder)
{
    if (!m_programFolder.empty() && m_programFolder.back() != '/')
        m_programFolder += '/';
    Construct();
}

void SettingsStore::Construct()
{
    m_source = SourceLegacyFile;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    m_legacyFilePath = m_programFolder + g_strInternalName + ".ini";
    if (access(m_legacyFilePath.c_str(), F_OK) == 0)
        MigrateLegacyFile();
    else
        m_source = SourceProfile;
}

void SettingsStore::MigrateLegacyFile()
{
    m_source = SourceLegacyFile;
    Load();
    m_source = SourceProfile;
    Save();
    // A file that cannot be removed is migrated again at the next start.
    std::error_code ec;
    std::filesystem::remove(m_legacyFilePath, ec);
}

std::string SettingsStore::GetProgramFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string SettingsStore::ProfilePath()
{
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = "/tmp";
    return base + "/" + kProfileOrganization + "/" + g_strInternalName + ".ini";
}

int32_t SettingsStore::GetInt(const std::string& section, const std::string& key, int32_t def) const
{
    if (m_source == SourceLegacyFile)
        return LegacyIni::ReadInt(m_legacyFilePath, section, key, def);
    QSettings s(QString::fromStdString(ProfilePath()), QSettings::IniFormat);
    QVariant v = s.value(Key(section, key));
    if (!v.isValid())
        return def;
    bool ok = false;
    qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (!ok || n < INT32_MIN || n > UINT32_MAX)
        return def;
    return static_cast<int32_t>(static_cast<uint32_t>(n));
}

bool SettingsStore::SetInt(const std::string& section, const std::string& key, int32_t value)
{
    if (m_source == SourceLegacyFile)
        return WriteIniValue(m_legacyFilePath, section, key, QString::number(value));
    return WriteIniValue(ProfilePath(), section, key, QString::number(value));
}

std::string SettingsStore::GetString(const std::string& section, const std::string& key,
                                     const char* def) const
{
    std::string fallback = def ? def : "";
    if (m_source == SourceLegacyFile)
        return LegacyIni::ReadString(m_legacyFilePath, section, key).value_or(fallback);
    QSettings s(QString::fromStdString(ProfilePath()), QSettings::IniFormat);
    QVariant v = s.value(Key(section, key));
    if (!v.isValid())
        return fallback;
    return v.toString().toStdString();
}

bool SettingsStore::SetSavePath(const std::string& value)
{
    if (m_source == SourceLegacyFile)
        return WriteIniValue(m_legacyFilePath, "main", "savepath", QString::fromStdString(value));
    return WriteIniValue(ProfilePath(), "main", "savepath", QString::fromStdString(value));
}

void SettingsStore::Load()
{
    m_legacyFilePath = m_programFolder + g_strInternalName + ".ini";
    savepath = GetString("main", "savepath", m_programFolder.c_str());
    useskin = GetInt("main", "useskin", 1);
    fps = GetInt("main", "fps", 8);
    row = GetInt("main", "row", 0);
    col = GetInt("main", "col", 0);
    ssdevdlg = GetInt("main", "ssdevdlg", 1);
    // The capture worker stamps the time when the key is missing; the cache says the same.
    tmlabel = GetInt("main", "tmlabel", 1);
    topmost = GetInt("main", "topmost", 0);
    windowTop = GetInt("window", "top", 0);
    windowLeft = GetInt("window", "left", 0);
    windowRight = GetInt("window", "right", 0);
    windowBottom = GetInt("window", "bottom", 0);
    run = GetInt("auto", "run", 0);
    hide = GetInt("auto", "hide", 0);
    record = GetInt("auto", "record", 0);
    face = GetInt("detect", "face", 1);
    rinterval = GetInt("main", "rinterval", 1);
}

void SettingsStore::Save()
{
    // One atomic replacement of the profile for the whole set.
    QString path = QString::fromStdString(m_source == SourceLegacyFile ? m_legacyFilePath : ProfilePath());
    QSettings s(path, QSettings::IniFormat);
    s.setAtomicSyncRequired(true);
    s.setValue("main/savepath", QString::fromStdString(savepath));
    const std::pair<const char*, int32_t> ints[] = {
        {"main/useskin", useskin},     {"main/fps", fps},           {"main/row", row},
        {"main/col", col},             {"main/ssdevdlg", ssdevdlg}, {"main/tmlabel", tmlabel},
        {"main/topmost", topmost},     {"window/top", windowTop},   {"window/left", windowLeft},
        {"window/right", windowRight}, {"window/bottom", windowBottom}, {"auto/run", run},
        {"auto/hide", hide},           {"auto/record", record},     {"detect/face", face},
        {"main/rinterval", rinterval},
    };
    for (const auto& [k, v] : ints)
        s.setValue(k, QString::number(v));
    s.sync();
}
