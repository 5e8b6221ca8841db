// The settings store: per-user profile (INI file under $XDG_CONFIG_HOME), a cache of the values
// several parts use, and the one-time move of a legacy Wardex.ini beside the executable into the
// profile. Profile reads and writes may come from any thread; the cache is written on the UI thread.
#pragma once
#include "settings/LegacyIni.h"
#include "settings/ProfileIni.h"

#include <atomic>
#include <memory>
#include <sys/types.h>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class ProfileIni;

extern const std::string g_strInternalName;  // "Wardex": base name of the legacy settings file
extern std::string g_strTitle;               // "Wardex": display title

// Organisation under which the profile is stored (the profile's registry-key text).
extern const char* const kProfileOrganization;

class SettingsStore {
public:
    enum Source { SourceProfile, SourceLegacyFile };

    SettingsStore();                                  // program folder of the running executable
    explicit SettingsStore(const std::string& programFolder);  // for tests and tools

    // A value that is missing, or not a whole number, reads as def.
    int32_t GetInt(const std::string& section, const std::string& key, int32_t def) const;
    // Writes replace the profile atomically; a profile that did not read cleanly is first copied
    // to ProfilePath() + ".bak". While the legacy file is the source nothing is written.
    bool SetInt(const std::string& section, const std::string& key, int32_t value);
    // Strings read back exactly as written, whatever characters they hold.
    std::string GetString(const std::string& section, const std::string& key,
                          const char* def = nullptr) const;
    bool SetSavePath(const std::string& value);
    bool SetString(const std::string& section, const std::string& key, const std::string& value);
    // The keys of a section with their values, from one reading of the profile (empty while the
    // legacy file is the source).
    std::vector<std::pair<std::string, std::string>> GetSection(const std::string& section) const;
    // Replaces a whole section with entries in one write: keys that are not among them are gone.
    bool ReplaceSection(const std::string& section,
                        const std::vector<std::pair<std::string, std::string>>& entries);

    // The values a profile may hold (also what the options dialog accepts): fps, and rows and
    // columns of the preview (0: chosen after the number of cameras).
    static constexpr int kMinFps = 1, kMaxFps = 60;
    static constexpr int kMinGrid = 0, kMaxGrid = 8;

    // Reads every cached value. fps outside 1..60, row or col outside 0..8 and rinterval outside
    // 0..24 read as their defaults (the file keeps them until the next Save). A profile with lines
    // that cannot be read gives what can be read, and is copied aside (ProfileBackupPath).
    void Load();
    // Writes every cached value in one replacement of the profile; false when it failed.
    bool Save();

    // Folder of the running executable with a trailing '/'.
    static std::string GetProgramFolder();
    // Full path of the profile file for the current environment.
    static std::string ProfilePath();

    // Program folder this store was made for (trailing '/').
    const std::string& ProgramFolder() const { return m_programFolder; }
    Source source() const { return m_source; }
    const std::string& legacyFilePath() const { return m_legacyFilePath; }
    // The copy of a damaged profile made since the last Load ("" when none was needed).
    std::string ProfileBackupPath() const;

    // Cached values, in the profile's order.
    std::string savepath;
    std::atomic<int32_t> useskin{1};
    std::atomic<int32_t> fps{8};
    std::atomic<int32_t> topmost{0};
    std::atomic<int32_t> windowTop{0}, windowLeft{0}, windowRight{0}, windowBottom{0};
    std::atomic<int32_t> row{0}, col{0};
    std::atomic<int32_t> ssdevdlg{1};
    std::atomic<int32_t> tmlabel{1};
    std::atomic<int32_t> run{0}, hide{0}, record{0};
    std::atomic<int32_t> face{1};
    std::atomic<int32_t> rinterval{1};

private:
    using Entries = std::vector<std::tuple<const char*, const char*, std::string>>;

    void Construct();
    void MigrateLegacyFile();
    // The cached values as (section, key, text), in the order Save writes them.
    Entries CachedEntries() const;
    std::optional<std::string> LegacyValue(const std::string& section, const std::string& key) const;
    // Read-modify-write of the profile under the process-wide profile lock.
    template <class Edit> bool EditProfile(Edit edit);
    // Copies a damaged profile aside; the profile lock must be held.
    bool BackUpProfile(const ProfileIni& damaged);

    Source m_source = SourceLegacyFile;
    std::string m_programFolder;
    std::string m_legacyFilePath;
    std::optional<LegacyIni::File> m_legacy;  // the legacy file, read once while it is migrated
    mutable std::mutex m_backupMutex;
    // The profile as last read, and what the file looked like then (see Profile()).
    std::shared_ptr<const ProfileIni> Profile() const;
    mutable std::mutex m_cacheMutex;
    mutable std::shared_ptr<const ProfileIni> m_cached;
    mutable std::string m_cachedPath;
    mutable std::tuple<dev_t, ino_t, off_t, int64_t, int64_t, bool> m_cachedStamp{};
    std::string m_backupPath;
};

extern SettingsStore theSettings;
