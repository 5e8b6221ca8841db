// The settings store: per-user profile (INI file under $XDG_CONFIG_HOME), a cache of the values
// several parts use, and the one-time move of a legacy Wardex.ini beside the executable into the
// profile. Profile reads and writes may come from any thread; the cache is written on the UI thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

extern const std::string g_strInternalName;  // "Wardex": base name of the legacy settings file
extern std::string g_strTitle;               // "Wardex": display title

// Organisation under which the profile is stored (the profile's registry-key text).
extern const char* const kProfileOrganization;

class SettingsStore {
public:
    enum Source { SourceProfile, SourceLegacyFile };

    SettingsStore();                                  // program folder of the running executable
    explicit SettingsStore(const std::string& programFolder);  // for tests and tools

    int32_t GetInt(const std::string& section, const std::string& key, int32_t def) const;
    bool SetInt(const std::string& section, const std::string& key, int32_t value);
    std::string GetString(const std::string& section, const std::string& key,
                          const char* def = nullptr) const;
    bool SetSavePath(const std::string& value);

    void Load();
    void Save();

    // Folder of the running executable with a trailing '/'.
    static std::string GetProgramFolder();
    // Full path of the profile file for the current environment.
    static std::string ProfilePath();

    // Program folder this store was made for (trailing '/').
    const std::string& ProgramFolder() const { return m_programFolder; }
    Source source() const { return m_source; }
    const std::string& legacyFilePath() const { return m_legacyFilePath; }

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
    void Construct();
    void MigrateLegacyFile();

    Source m_source = SourceLegacyFile;
    std::string m_programFolder;
    std::string m_legacyFilePath;
};

extern SettingsStore theSettings;
