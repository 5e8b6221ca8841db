/*
 * Holds the program's settings as cached fields loaded from a per-user INI profile, and writes
 * them back through locked read-edit-write passes. On construction, an old INI file beside the
 * executable is migrated into a profile that does not exist yet. Load reads it while the source is
 * the legacy file, Save writes the profile once the source is switched back, and the old file is
 * removed only when every value reads back equal. Reads use a shared copy of the profile that is
 * read again only when the file's identity, size or times change. A profile with unreadable lines
 * is copied to ".bak" before a load or rewrite leaves those lines out.
 */
#include "settings/SettingsStore.h"

#include "settings/ProfileIni.h"

#include <QString>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include <filesystem>

// Static objects of the program, in the order they depend on each other.
const std::string g_strInternalName = "Wardex";
std::string g_strTitle = "Wardex";
const char* const kProfileOrganization = "应用程序向导生成的本地应用程序";
SettingsStore theSettings;

namespace {

// Every read-modify-write of the profile in this process goes through this lock.
std::mutex& ProfileLock()
{
    static std::mutex lock;
    return lock;
}

// Accepts any integer from INT32_MIN to UINT32_MAX and keeps its low 32 bits, so "4294967295"
// gives -1 and "3000000000" gives -1294967296; text that is not a number, or lies outside that
// span, gives def.
int32_t IntFromText(const std::optional<std::string>& text, int32_t def)
{
    if (!text)
        return def;
    bool ok = false;
    qlonglong n = QString::fromStdString(*text).trimmed().toLongLong(&ok);
    if (!ok || n < INT32_MIN || n > UINT32_MAX)
        return def;
    return static_cast<int32_t>(static_cast<uint32_t>(n));
}

int32_t InRange(int32_t value, int32_t lo, int32_t hi, int32_t def)
{
    return value >= lo && value <= hi ? value : def;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// symlink_status counts a dangling symbolic link at the profile path as present, so migration is
// skipped rather than written through it.
bool ProfileExists()
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(SettingsStore::ProfilePath(), ec));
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
    // Starts as the legacy source; it becomes the profile once migration, if any, is over.
    m_source = SourceLegacyFile;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    m_legacyFilePath = m_programFolder + g_strInternalName + ".ini";
    // Only into a profile that does not exist yet: a legacy file that cannot be deleted (a
    // read-only program folder) must not undo the user's own changes at every start.
    if (IsRegularFile(m_legacyFilePath) && !ProfileExists())
        MigrateLegacyFile();
    m_source = SourceProfile;
}

void SettingsStore::MigrateLegacyFile()
{
    // m_legacy keeps one reading of the old file so that Load's many lookups do not parse it
    // again; it is dropped right after Load.
    m_legacy = LegacyIni::File::Read(m_legacyFilePath);
    m_source = SourceLegacyFile;
    Load();
    m_legacy.reset();
    // The source must be the profile again before Save, because EditProfile refuses to write while
    // the source is the legacy file.
    m_source = SourceProfile;
    // The legacy file goes only when the profile was written and holds every value taken from it;
    // otherwise it stays and the next start tries again.
    if (!Save())
        return;
    // Profile() sees the new file's stamp and reads it again, so values are compared with what was
    // written; a key missing there counts as a difference.
    const ProfileIni written = *Profile();
    for (const auto& [section, key, value] : CachedEntries())
        if (written.Value(section, key) != value)
            return;
    std::error_code ec;
    std::filesystem::remove(m_legacyFilePath, ec);
}

std::string SettingsStore::GetProgramFolder()
{
    std::error_code ec;
    // /proc/self/exe links to the running executable; when it cannot be read, the current
    // directory "./" stands in.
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
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise $HOME/.config is used, or /tmp
    // when HOME is unset or empty.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        base = "/tmp";
    return base + "/" + kProfileOrganization + "/" + g_strInternalName + ".ini";
}

std::shared_ptr<const ProfileIni> SettingsStore::Profile() const
{
    // Read again only when the file is another one, or has changed, since the last reading.
    const std::string path = ProfilePath();
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    // The stamp combines device, inode, size, and the modification and change times in
    // nanoseconds, with a last flag that is true for a found file; a missing file gets the
    // default-constructed stamp, which no found file matches.
    const auto stamp = found ? std::make_tuple(st.st_dev, st.st_ino, st.st_size,
                                               int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                               int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, true)
                             : decltype(m_cachedStamp){};
    // The cached reading is handed out shared, so a caller keeps its copy even when another thread
    // replaces the cache.
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (!m_cached || path != m_cachedPath || stamp != m_cachedStamp) {
        m_cached = std::make_shared<const ProfileIni>(ProfileIni::Read(path));
        m_cachedPath = path;
        m_cachedStamp = stamp;
    }
    return m_cached;
}

std::string SettingsStore::ProfileBackupPath() const
{
    std::lock_guard<std::mutex> lock(m_backupMutex);
    return m_backupPath;
}

std::optional<std::string> SettingsStore::LegacyValue(const std::string& section,
                                                      const std::string& key) const
{
    if (m_legacy)
        return m_legacy->String(section, key);
    // Outside migration m_legacy is empty, and the old file is parsed again for each lookup.
    return LegacyIni::File::Read(m_legacyFilePath).String(section, key);
}

int32_t SettingsStore::GetInt(const std::string& section, const std::string& key, int32_t def) const
{
    if (m_source == SourceLegacyFile)
        return m_legacy ? m_legacy->Int(section, key, def)
                        : LegacyIni::File::Read(m_legacyFilePath).Int(section, key, def);
    return IntFromText(Profile()->Value(section, key), def);
}

std::string SettingsStore::GetString(const std::string& section, const std::string& key,
                                     const char* def) const
{
    std::optional<std::string> v = m_source == SourceLegacyFile
                                       ? LegacyValue(section, key)
                                       : Profile()->Value(section, key);
    return v ? *v : std::string(def ? def : "");
}

bool SettingsStore::BackUpProfile(const ProfileIni& damaged)
{
    // One backup path per profile: each damaged reading overwrites the previous ".bak".
    const std::string copy = ProfilePath() + ".bak";
    if (!ProfileIni::WriteFile(copy, damaged.rawText()))
        return false;
    std::lock_guard<std::mutex> lock(m_backupMutex);
    m_backupPath = copy;
    return true;
}

template <class Edit>
bool SettingsStore::EditProfile(Edit edit)
{
    // The program never writes the legacy file: it is only read while it is migrated.
    if (m_source == SourceLegacyFile)
        return false;
    // Held from reading to writing, so two edits in this process cannot start from the same
    // reading and lose each other's change.
    std::lock_guard<std::mutex> lock(ProfileLock());
    const std::string path = ProfilePath();
    // A copy: the cached reading, shared with readers, is never edited in place.
    ProfileIni profile = *Profile();
    if (!profile.readable())
        return false;  // rewriting would replace values that could not even be looked at
    // Lines that cannot be read are left out of the rewrite; the file as it was is kept aside.
    if (profile.exists() && !profile.clean() && !BackUpProfile(profile))
        return false;
    edit(profile);
    return profile.Write(path);
}

bool SettingsStore::SetInt(const std::string& section, const std::string& key, int32_t value)
{
    return EditProfile([&](ProfileIni& p) { p.SetValue(section, key, std::to_string(value)); });
}

bool SettingsStore::SetSavePath(const std::string& value)
{
    return EditProfile([&](ProfileIni& p) { p.SetValue("main", "savepath", value); });
}

bool SettingsStore::SetString(const std::string& section, const std::string& key, const std::string& value)
{
    return EditProfile([&](ProfileIni& p) { p.SetValue(section, key, value); });
}

std::vector<std::pair<std::string, std::string>> SettingsStore::GetSection(const std::string& section) const
{
    if (m_source == SourceLegacyFile)
        return {};
    return Profile()->Entries(section);
}

bool SettingsStore::ReplaceSection(const std::string& section,
                                   const std::vector<std::pair<std::string, std::string>>& entries)
{
    return EditProfile([&](ProfileIni& p) {
        // The section is emptied before the entries go in, so keys left out of entries disappear;
        // a key repeated in entries ends with its last value, because SetValue rewrites the first
        // entry.
        p.RemoveSection(section);
        for (const auto& [key, value] : entries)
            p.SetValue(section, key, value);
    });
}

void SettingsStore::Load()
{
    m_legacyFilePath = m_programFolder + g_strInternalName + ".ini";
    // One reading of the source for the whole set.
    std::optional<ProfileIni> profile;
    if (m_source == SourceProfile) {
        {
            std::lock_guard<std::mutex> lock(m_backupMutex);
            m_backupPath.clear();
        }
        profile = *Profile();
        if (profile->exists() && profile->readable() && !profile->clean()) {
            // Taken so that this backup does not interleave with an EditProfile on another thread
            // writing the same ".bak".
            std::lock_guard<std::mutex> lock(ProfileLock());
            BackUpProfile(*profile);
        }
    }
    // Without a profile reading (the legacy source), values come from the old file through
    // LegacyValue and GetInt.
    auto text = [&](const char* section, const char* key) {
        return profile ? profile->Value(section, key) : LegacyValue(section, key);
    };
    auto number = [&](const char* section, const char* key, int32_t def) {
        return profile ? IntFromText(profile->Value(section, key), def) : GetInt(section, key, def);
    };
    savepath = text("main", "savepath").value_or(m_programFolder);
    useskin = number("main", "useskin", 1);
    // Numbers the options dialog never offers would stop or flood the recordings.
    fps = InRange(number("main", "fps", 8), kMinFps, kMaxFps, 8);
    row = InRange(number("main", "row", 0), kMinGrid, kMaxGrid, 0);
    col = InRange(number("main", "col", 0), kMinGrid, kMaxGrid, 0);
    ssdevdlg = number("main", "ssdevdlg", 1);
    // The capture worker stamps the time when the key is missing; the cache says the same.
    tmlabel = number("main", "tmlabel", 1);
    topmost = number("main", "topmost", 0);
    windowTop = number("window", "top", 0);
    windowLeft = number("window", "left", 0);
    windowRight = number("window", "right", 0);
    windowBottom = number("window", "bottom", 0);
    run = number("auto", "run", 0);
    hide = number("auto", "hide", 0);
    record = number("auto", "record", 0);
    face = number("detect", "face", 1);
    // rinterval accepts 0 to 24; a stored 30, for instance, becomes 1.
    rinterval = InRange(number("main", "rinterval", 1), 0, 24, 1);
}

SettingsStore::Entries SettingsStore::CachedEntries() const
{
    Entries e;
    e.emplace_back("main", "savepath", savepath);
    const std::tuple<const char*, const char*, int32_t> ints[] = {
        {"main", "useskin", useskin},     {"main", "fps", fps},
        {"main", "row", row},             {"main", "col", col},
        {"main", "ssdevdlg", ssdevdlg},   {"main", "tmlabel", tmlabel},
        {"main", "topmost", topmost},     {"window", "top", windowTop},
        {"window", "left", windowLeft},   {"window", "right", windowRight},
        {"window", "bottom", windowBottom}, {"auto", "run", run},
        {"auto", "hide", hide},           {"auto", "record", record},
        {"detect", "face", face},         {"main", "rinterval", rinterval},
    };
    for (const auto& [section, key, value] : ints)
        e.emplace_back(section, key, std::to_string(value));
    return e;
}

bool SettingsStore::Save()
{
    // One atomic replacement of the profile for the whole set.
    const Entries entries = CachedEntries();
    // All values go in one edit, so the profile is replaced once and a reader never sees half the
    // set.
    return EditProfile([&](ProfileIni& p) {
        for (const auto& [section, key, value] : entries)
            p.SetValue(section, key, value);
    });
}
