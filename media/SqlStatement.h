// One prepared SQLite statement, finalised at the end of its scope. One thread at a time (the
// caller holds the connection's mutex).
#pragma once
#include <cstdint>
#include <sqlite3.h>
#include <string>

// Owns one sqlite3_stmt for its whole life; copying is deleted, which also removes the implicit
// moves, so only this object ever finalises the statement.
class SqlStatement {
public:
    // On a failed prepare SQLite leaves m_stmt null, which operator bool reports; sqlite3_finalize
    // on null does nothing, so the destructor needs no check.
    SqlStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~SqlStatement() { sqlite3_finalize(m_stmt); }
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    void Bind(int i, double v) { sqlite3_bind_double(m_stmt, i, v); }
    // SQLITE_TRANSIENT makes SQLite copy the text, so v may be gone before Step runs.
    void Bind(int i, const std::string& v) { sqlite3_bind_text(m_stmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    int Step() { return sqlite3_step(m_stmt); }
    int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string Text(int col) const
    {
        const auto* t = sqlite3_column_text(m_stmt, col);
        // The text is fetched before its byte count, as SQLite requires; the count keeps embedded
        // NULs, and a NULL column gives "".
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(m_stmt, col)) : std::string();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

