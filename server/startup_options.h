/*
 * Holds each option as a constant member beside the parser that reads it, so that callers name an
 * option by its member and not by its text. Process() has to run first; after it the accessors
 * answer from the parsed command line, or from an option's default when it was not given. Values
 * stay text until an accessor converts them, and the ranges and units named in the help are not
 * checked here.
 */
#pragma once
// The command line of ketrilon-server: every option with its help text and default.

#include <QCommandLineOption>
#include <QCommandLineParser>

// Declared only, since Process() takes a reference; files that include this header need not pull
// in QCoreApplication for it.
class QCoreApplication;

namespace ketrilon::server {

struct StartupOptions
{
    // Reads the command line of `app`; exits with the help, the version or a usage error.
    void Process(const QCoreApplication& app);
    // True only when the option stood on the command line: a default does not count, so this tells
    // a given value from an assumed one.
    bool isSet(const QCommandLineOption& o) const { return parser.isSet(o); }
    QString value(const QCommandLineOption& o) const { return parser.value(o); }
    // Text that is no number, or one beyond an int, gives 0, and so does an option without a
    // default that was not given. Where 0 has a meaning of its own, ask isSet() first.
    int intValue(const QCommandLineOption& o) const { return parser.value(o).toInt(); }
    // For sizes that may pass an int: 3000000000 is read exactly here, while intValue() would give
    // 0.
    qint64 int64Value(const QCommandLineOption& o) const { return parser.value(o).toLongLong(); }

    QCommandLineParser parser;
    // the database and the one-shot commands on it
    const QCommandLineOption db{"db", "SQLite database file (created with its tables when missing).", "FILE", "ketrilon.db"};
    // A flag: with no value name the parser takes no value for it, so it is read with isSet(). A
    // third string makes an option take a value, and a fourth is its default.
    const QCommandLineOption seed{"seed-demo", "Load the demo register into an empty database."};
    const QCommandLineOption resources{"resources", "Folder of the demo CSV files (default: found beside the program or in the source tree).", "DIR"};
    const QCommandLineOption generate{"generate-patients", "Add N synthetic patients (for benchmarks).", "N"};
    const QCommandLineOption addUser{"add-user", "Add or replace an account; the password is read from standard input.", "LOGIN"};
    const QCommandLineOption mo{"mo", "With --add-user: the account's medical organisation ID.", "ID", "0"};
    const QCommandLineOption role{"role", "With --add-user: the role (0 none, 1 MO, 2 admin, 3 auditor, 4 provizor).", "N", "1"};
    // Has no default because the fallback depends on --role; isSet() tells whether a group was
    // named.
    const QCommandLineOption group{"group", "With --add-user: the group (Admin, Supervisor, User, Guest, Service); default by role.", "NAME"};
    const QCommandLineOption displayName{"display-name", "With --add-user: the display name.", "TEXT"};
    const QCommandLineOption setPassword{"set-password", "Set an account's password, read from standard input.", "LOGIN"};
    const QCommandLineOption backup{"backup", "Copy the database (--db) consistently into FILE while a server may keep serving it, then exit.", "FILE"};
    const QCommandLineOption audit{"audit", "Print the audit trail of the database (--db), newest first: who changed what and when, old -> new; then exit."};
    const QCommandLineOption auditTable{"table", "With --audit: only this table.", "TABLE"};
    const QCommandLineOption auditId{"id", "With --audit: only this row ID.", "N"};
    const QCommandLineOption auditSince{"since", "With --audit: only from this UTC date (YYYY-MM-DD) or date-time on.", "DATE"};
    const QCommandLineOption auditAccount{"account", "With --audit: only this account's writes.", "LOGIN"};
    // serving
    const QCommandLineOption listen{"listen", "Address and port to serve on (port 0: a free one, printed on start).", "HOST:PORT", "127.0.0.1:8068"};
    // Selects the layout that ServerOptions describes for expandedJson = false.
    const QCommandLineOption compact{"compact-json", "Answer every list query in the fieldCount/values layout."};
    // The default 0 leaves each group's own time-out in force, as ServerOptions overrides it only
    // above 0.
    const QCommandLineOption sessionTimeout{"session-timeout-seconds", "Override every group's session time-out (for tests).", "N", "0"};
    const QCommandLineOption threads{"threads", "Worker threads (default 4).", "N", "4"};
    const QCommandLineOption sqlThreads{"sql-threads", "Threads that run SQL list queries, apart from the other requests (default 2).", "N", "2"};
    // No fixed default, as it follows from the two thread counts: 4 workers and 2 SQL threads make
    // 6. With fewer, a thread waits in Storage::LeaseReader() until a connection is returned.
    const QCommandLineOption readers{"readers", "Read-only database connections (default: one per thread of either kind).", "N"};
    // The number stands in the help, in the default and in ServerOptions::statementTimeLimitMs;
    // change them together.
    const QCommandLineOption timeLimit{"statement-time-limit-ms", "A client's SQL statement that runs longer is cancelled and refused (default 10000).", "MS", "10000"};
    // The product is computed as an int, 33554432 here; a default of 2 GB or more would overflow
    // before QString::number sees it. A cap of 4194304 also lowers the largest single value to 4
    // MB.
    const QCommandLineOption answerCap{"max-answer-bytes", "The largest answer to one SQL query, default 32 MB; a single value is at most this and 8 MB.", "BYTES", QString::number(32 * 1024 * 1024)};
    const QCommandLineOption bodyCap{"max-body-bytes", "The largest request body of a signed request, also once unpacked (default 32 MB; unsigned: 64 KB).", "BYTES", QString::number(32 * 1024 * 1024)};
    const QCommandLineOption connections{"max-connections", "Simultaneous connections; more are answered 503 (default 1024).", "N", "1024"};
    const QCommandLineOption sqlMemory{"sql-memory-mb", "The memory SQLite may take for all statements at once; a statement that needs more is refused (default 512).", "MB", "512"};
    // Without a default, since it follows --sql-memory-mb: 512 gives 128. Not given and 0 differ,
    // a quarter against no limit, so intValue() alone cannot tell them apart.
    const QCommandLineOption statementMemory{"sql-statement-memory-mb", "The memory SQLite may take for one client statement, so that a statement that needs more fails alone and the others keep the rest of --sql-memory-mb (default: a quarter of it; 0: no limit of its own).", "MB"};
    const QCommandLineOption perAddress{"max-connections-per-address", "Simultaneous connections from one client address; more are answered 503 (default 128).", "N", "128"};
    const QCommandLineOption memoryBudget{"memory-budget-mb", "Large request bodies and answers held at once; a request over it is answered 503 (default 512).", "MB", "512"};
    const QCommandLineOption perSession{"max-requests-per-session", "Requests of one session in flight at once; more are answered 503 (default 8).", "N", "8"};
    const QCommandLineOption headerTimeout{"header-timeout-seconds", "A request's headers must be whole this long after it begins, or the connection closes (default 5).", "S", "5"};
    // Starts when the headers are whole, so with both defaults a request may take up to 5 + 30 =
    // 35 seconds to arrive.
    const QCommandLineOption bodyTimeout{"body-timeout-seconds", "A request's body must be whole this long after its headers, or the connection closes (default 30).", "S", "30"};
    // The limit itself is allowed: 1000 commands pass and 1001 are refused.
    const QCommandLineOption batchItems{"max-batch-items", "Commands in one batch of an account that is no administrator; a larger batch is refused 413 (default 1000).", "N", "1000"};
    // The default of 2000 ms within 20 s is a tenth of one processor for each account.
    const QCommandLineOption share{"sql-share-ms", "Processor time of one account's SQL statements within 20 s past which its statements not known to be light wait until it is back under it, and those taking 250 ms of processor or more go on at the lowest priority (default 2000; 0: never).", "MS", "2000"};
    // Counts from the move, not from the statement's start: one moved after 300 ms ends at about
    // 1300 ms, well before the default statement time limit.
    const QCommandLineOption movedLimit{"sql-moved-limit-ms", "A statement moved to the lowest priority (see --sql-share-ms) is cancelled and refused this long after it was moved, as one past the statement time limit is (default 1000; 0: no limit of its own).", "MS", "1000"};
    // Signing in is not refused at the limit: with the default, the 1001st session closes the
    // account's oldest.
    const QCommandLineOption sessions{"max-sessions-per-account", "Live sessions of one account; a new one closes its oldest (default 1000).", "N", "1000"};
};

} // namespace ketrilon::server
