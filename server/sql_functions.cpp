/*
 * Puts a check in front of SQLite's printf() and format() on a given connection. boundedPrintf
 * scans the format for its largest width or precision and refuses the call when that passes the
 * connection's length limit. Otherwise a Formatter kept per thread runs SQLite's own printf on a
 * separate in-memory connection, because on the caller's connection the name now leads back to
 * boundedPrintf.
 */
#include "sql_functions.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sqlite3.h>

namespace ketrilon::server {

namespace {

// Above any length limit, which SQLite holds in an int, yet small enough that one more digit on
// kHuge - 1 cannot overflow a long long.
constexpr long long kHuge = 1LL << 40;

long long digitsAt(const char*& p)
{
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v < kHuge ? v * 10 + (*p - '0') : kHuge;
        ++p;
    }
    return v;
}

// A connection of its own per thread that formats with SQLite's printf, bound values in.
class Formatter
{
public:
    ~Formatter()
    {
        for (auto& s : statements_)
            sqlite3_finalize(s.second);
        if (db_)
            sqlite3_close_v2(db_);
    }

    void format(sqlite3_context* ctx, int argc, sqlite3_value** argv)
    {
        sqlite3_stmt* st = statement(argc);
        if (!st) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        // Copied at each call, since one thread may format for connections with different limits;
        // the -1 only reads the caller's.
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
        for (int i = 0; i < argc; ++i)
            sqlite3_bind_value(st, i + 1, argv[i]);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            sqlite3_result_value(ctx, sqlite3_column_value(st, 0));
        else if (rc == SQLITE_TOOBIG)
            sqlite3_result_error_toobig(ctx);
        else if (rc == SQLITE_NOMEM)
            sqlite3_result_error_nomem(ctx);
        else
            sqlite3_result_error(ctx, sqlite3_errmsg(db_), -1);
        // The result is already copied into ctx. Clearing the bindings frees the argument copies,
        // which the cached statement would otherwise hold until its next use.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }

private:
    sqlite3_stmt* statement(int argc)
    {
        if (!db_ && sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return nullptr;
        // One statement per argument count, e.g. SELECT printf(?,?) for 2. A failed prepare leaves
        // null here, so the next call tries again.
        sqlite3_stmt*& st = statements_[argc];
        if (!st) {
            std::string sql = "SELECT printf(";
            for (int i = 0; i < argc; ++i)
                sql += i ? ",?" : "?";
            sql += ')';
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
                return nullptr;
        }
        return st;
    }

    sqlite3* db_ = nullptr;
    std::map<int, sqlite3_stmt*> statements_;
};

// The largest width or precision a format asks for, a '*' taking its value from the
// arguments after the format (argument 0 is the format itself).
long long largestFormatField(const char* format, int argc, long long (*argument)(int index, void* data), void* data)
{
    // Tracks which argument comes next. For '%5.*f|%*d' with 3, 1.5, 9, 7 the first '*' reads 3,
    // 'f' skips 1.5 and the second '*' reads 9, so the answer is 9.
    int next = 1;
    long long largest = 0;
    auto field = [&](const char*& p) {
        if (*p != '*')
            return digitsAt(p);
        ++p;
        const long long v = next < argc ? argument(next++, data) : 0;
        // A negative '*' counts by its size; the clamp comes first because the lowest 64-bit value
        // cannot be negated.
        return v < 0 ? (v < -kHuge ? kHuge : -v) : v;
    };
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        while (*p && std::strchr("-+ #0,!", *p))
            ++p;
        long long v = field(p);
        largest = v > largest ? v : largest;
        if (*p == '.') {
            ++p;
            v = field(p);
            largest = v > largest ? v : largest;
        }
        while (*p == 'l')
            ++p;
        // Without this break a format ending inside a conversion would let the loop step past the
        // terminator.
        if (!*p)
            break;
        // every conversion but %% and %n takes an argument
        if (*p != '%' && *p != 'n')
            ++next;
    }
    return largest;
}

long long valueArgument(int index, void* data)
{
    return sqlite3_value_int64(static_cast<sqlite3_value**>(data)[index]);
}

void boundedPrintf(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    const char* format = argc > 0 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0])) : nullptr;
    if (!format)
        return; // NULL, as SQLite's printf answers
    const long long limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
    if (largestFormatField(format, argc, valueArgument, argv) > limit) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    thread_local Formatter formatter;
    formatter.format(ctx, argc, argv);
}

} // namespace

void BoundFormatting(sqlite3* db)
{
    // Innocuous, so that schema objects may still call them while the connection's trusted schema
    // is off.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const char* name : {"printf", "format"})
        sqlite3_create_function_v2(db, name, -1, flags, nullptr, boundedPrintf, nullptr, nullptr, nullptr);
}

} // namespace ketrilon::server
