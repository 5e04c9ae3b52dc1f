#pragma once
// What the storage's files share inside the server: a statement that finalises itself, the
// deadline check of the connections' progress handler and small SQL text helpers.

#include "storage.h"

#include <QString>
#include <sqlite3.h>

namespace ketrilon::server::detail {

struct Statement
{
    sqlite3_stmt* st = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement()
    {
        if (st)
            sqlite3_finalize(st);
    }
};

// The progress handler of every connection: 1 (stop) once the connection's deadline passed.
int progressCheck(void* connection);

// The steady clock `ms` from now, as a connection's deadline.
qint64 deadlineIn(int ms);

// Sets the statement deadline of a connection for the time of one call, for the calling
// thread (see Storage::CutShort).
class Deadline
{
public:
    Deadline(SqlConnection& c, int ms);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool passed() const { return progressCheck(&c_) != 0; }

private:
    SqlConnection& c_;
};

// Whether what is left of an SQL text holds no further statement.
bool onlyBlanks(const char* p);

inline QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// Prepares a statement with one "?" for an ID, bound; false when it does not prepare.
bool prepareWithId(sqlite3* db, const QString& sql, qint64 id, Statement& s);

// How a blob travels in JSON: this marker, then its Base64.
inline constexpr char kBlobMarker[] = "\xEF\xBF\xB0";

} // namespace ketrilon::server::detail
