// The catalogue part of the event database: the files the program wrote in the folder.
#include "media/EventStore.h"
#include "media/SqlStatement.h"

#include <chrono>

namespace {
constexpr const char* kOlderFilesFact = "older_files_catalogued";

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// OR IGNORE keeps a file's first added_ms when it is entered again, and still returns true.
bool EventStore::EnterFile(const std::string& file)
{
    std::lock_guard lock(m_mutex);
    SqlStatement st(m_db, "INSERT OR IGNORE INTO own_files (path, added_ms) VALUES (?, ?)");
    if (!st)
        return false;
    st.Bind(1, file);
    st.Bind(2, NowMs());
    return st.Step() == SQLITE_DONE;
}

bool EventStore::IsOwnFile(const std::string& file) const
{
    std::lock_guard lock(m_mutex);
    SqlStatement st(m_db, "SELECT 1 FROM own_files WHERE path = ?");
    if (!st)
        return false;
    st.Bind(1, file);
    return st.Step() == SQLITE_ROW;
}

std::set<std::string> EventStore::OwnFiles() const
{
    std::lock_guard lock(m_mutex);
    std::set<std::string> out;
    SqlStatement st(m_db, "SELECT path FROM own_files");
    while (st && st.Step() == SQLITE_ROW)
        out.insert(st.Text(0));
    return out;
}

// BEGIN IMMEDIATE takes the write lock before the first delete. Events are matched by the same
// path the catalogue uses. If either delete fails, both are rolled back, so the entry and its
// events go together or not at all.
bool EventStore::ForgetFile(const std::string& file)
{
    std::lock_guard lock(m_mutex);
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    bool ok = true;
    for (const char* sql : {"DELETE FROM events WHERE recording = ?", "DELETE FROM own_files WHERE path = ?"}) {
        SqlStatement st(m_db, sql);
        st.Bind(1, file);
        ok = ok && st && st.Step() == SQLITE_DONE;
    }
    if (!ok) {
        Exec("ROLLBACK");
        return false;
    }
    return Exec("COMMIT");
}

// The presence of the row is the answer. Its value only records when the row was set.
bool EventStore::OlderFilesCatalogued() const
{
    std::lock_guard lock(m_mutex);
    SqlStatement st(m_db, "SELECT 1 FROM folder_facts WHERE name = ?");
    if (!st)
        return false;
    st.Bind(1, std::string(kOlderFilesFact));
    return st.Step() == SQLITE_ROW;
}

bool EventStore::SetOlderFilesCatalogued()
{
    std::lock_guard lock(m_mutex);
    // OR REPLACE lets a repeated call just refresh the stored time.
    SqlStatement st(m_db, "INSERT OR REPLACE INTO folder_facts (name, value) VALUES (?, ?)");
    if (!st)
        return false;
    st.Bind(1, std::string(kOlderFilesFact));
    st.Bind(2, std::to_string(NowMs()));
    return st.Step() == SQLITE_DONE;
}
