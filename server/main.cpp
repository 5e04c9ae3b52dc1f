// ketrilon-server: a register server speaking the register's REST conventions over one
// SQLite file.

#include "accounts.h"
#include "audit_report.h"
#include "demo_seed.h"
#include "http_server.h"
#include "rest_server.h"
#include "storage.h"

#include "platform/os/console.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <sqlite3.h>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "ketrilon-server: %s\n", message.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Answers of a megabyte or more are built on every list load. Taken from the heap and kept
    // there when freed, their memory is reused by the next answer instead of being mapped,
    // touched page by page and handed back to the system each time.
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ketrilon-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Register server for the Ketrilon client: the register's tables in one SQLite file,\n"
        "served over HTTP with the framework's REST conventions, sign-in and rights."));
    p.addHelpOption();
    p.addVersionOption();
    const QCommandLineOption dbOpt("db", "SQLite database file (created with its tables when missing).", "FILE", "ketrilon.db");
    const QCommandLineOption listenOpt("listen", "Address and port to serve on (port 0: a free one, printed on start).", "HOST:PORT", "127.0.0.1:8068");
    const QCommandLineOption seedOpt("seed-demo", "Load the demo register into an empty database.");
    const QCommandLineOption resourcesOpt("resources", "Folder of the demo CSV files (default: found beside the program or in the source tree).", "DIR");
    const QCommandLineOption generateOpt("generate-patients", "Add N synthetic patients (for benchmarks).", "N");
    const QCommandLineOption compactOpt("compact-json", "Answer every list query in the fieldCount/values layout.");
    const QCommandLineOption addUserOpt("add-user", "Add or replace an account; the password is read from standard input.", "LOGIN");
    const QCommandLineOption moOpt("mo", "With --add-user: the account's medical organisation ID.", "ID", "0");
    const QCommandLineOption roleOpt("role", "With --add-user: the role (0 none, 1 MO, 2 admin, 3 auditor, 4 provizor).", "N", "1");
    const QCommandLineOption groupOpt("group", "With --add-user: the group (Admin, Supervisor, User, Guest, Service); default by role.", "NAME");
    const QCommandLineOption displayOpt("display-name", "With --add-user: the display name.", "TEXT");
    const QCommandLineOption setPasswordOpt("set-password", "Set an account's password, read from standard input.", "LOGIN");
    const QCommandLineOption timeoutOpt("session-timeout-seconds", "Override every group's session time-out (for tests).", "N", "0");
    const QCommandLineOption threadsOpt("threads", "Worker threads (default 4).", "N", "4");
    const QCommandLineOption sqlThreadsOpt("sql-threads", "Threads that run SQL list queries, apart from the other requests (default 2).", "N", "2");
    const QCommandLineOption readersOpt("readers", "Read-only database connections (default: one per thread of either kind).", "N");
    const QCommandLineOption timeLimitOpt("statement-time-limit-ms", "A client's SQL statement that runs longer is cancelled and refused (default 10000).", "MS", "10000");
    const QCommandLineOption answerCapOpt("max-answer-bytes", "The largest answer to one SQL query, default 32 MB; a single value is at most this and 8 MB.", "BYTES", QString::number(32 * 1024 * 1024));
    const QCommandLineOption bodyCapOpt("max-body-bytes", "The largest request body of a signed request, also once unpacked (default 32 MB; unsigned: 64 KB).", "BYTES", QString::number(32 * 1024 * 1024));
    const QCommandLineOption connectionsOpt("max-connections", "Simultaneous connections; more are answered 503 (default 1024).", "N", "1024");
    const QCommandLineOption sqlMemoryOpt("sql-memory-mb", "The memory SQLite may take for all statements at once; a statement that needs more is refused (default 512).", "MB", "512");
    const QCommandLineOption perAddressOpt("max-connections-per-address", "Simultaneous connections from one client address; more are answered 503 (default 128).", "N", "128");
    const QCommandLineOption memoryBudgetOpt("memory-budget-mb", "Large request bodies and answers held at once; a request over it is answered 503 (default 512).", "MB", "512");
    const QCommandLineOption perSessionOpt("max-requests-per-session", "Requests of one session in flight at once; more are answered 503 (default 8).", "N", "8");
    const QCommandLineOption headerTimeoutOpt("header-timeout-seconds", "A request's headers must be whole this long after it begins, or the connection closes (default 5).", "S", "5");
    const QCommandLineOption bodyTimeoutOpt("body-timeout-seconds", "A request's body must be whole this long after its headers, or the connection closes (default 30).", "S", "30");
    const QCommandLineOption batchItemsOpt("max-batch-items", "Commands in one batch of an account that is no administrator; a larger batch is refused 413 (default 1000).", "N", "1000");
    const QCommandLineOption shareOpt("sql-share-ms", "Processor time of one account's SQL statements within 20 s past which its statements taking 250 ms of processor or more go on at the lowest priority (default 2000; 0: never).", "MS", "2000");
    const QCommandLineOption sessionsOpt("max-sessions-per-account", "Live sessions of one account; a new one closes its oldest (default 1000).", "N", "1000");
    const QCommandLineOption backupOpt("backup", "Copy the database (--db) consistently into FILE while a server may keep serving it, then exit.", "FILE");
    const QCommandLineOption auditOpt("audit", "Print the audit trail of the database (--db), newest first: who changed what and when, old -> new; then exit.");
    const QCommandLineOption auditTableOpt("table", "With --audit: only this table.", "TABLE");
    const QCommandLineOption auditIdOpt("id", "With --audit: only this row ID.", "N");
    const QCommandLineOption auditSinceOpt("since", "With --audit: only from this UTC date (YYYY-MM-DD) or date-time on.", "DATE");
    const QCommandLineOption auditAccountOpt("account", "With --audit: only this account's writes.", "LOGIN");
    for (const auto& o : {dbOpt, listenOpt, seedOpt, resourcesOpt, generateOpt, compactOpt, addUserOpt, moOpt, roleOpt,
                          groupOpt, displayOpt, setPasswordOpt, timeoutOpt, threadsOpt, sqlThreadsOpt, readersOpt, timeLimitOpt,
                          answerCapOpt, bodyCapOpt, connectionsOpt, sqlMemoryOpt, perAddressOpt, memoryBudgetOpt,
                          perSessionOpt, headerTimeoutOpt, bodyTimeoutOpt, batchItemsOpt, sessionsOpt, shareOpt, backupOpt, auditOpt,
                          auditTableOpt, auditIdOpt, auditSinceOpt, auditAccountOpt})
        p.addOption(o);
    p.process(app);

    QString error;
    if (p.isSet(auditOpt)) {
        if (!QFileInfo::exists(p.value(dbOpt)))
            return fail(QStringLiteral("no database %1").arg(p.value(dbOpt)));
        const server::AuditFilter filter{p.value(auditTableOpt), p.value(auditIdOpt).toLongLong(), p.value(auditSinceOpt),
                                         p.value(auditAccountOpt)};
        QStringList lines;
        if (!server::AuditLines(p.value(dbOpt), filter, &lines, &error))
            return fail(QStringLiteral("the audit trail cannot be read: %1").arg(error));
        for (const QString& line : lines)
            std::printf("%s\n", line.toUtf8().constData());
        return 0;
    }
    if (p.isSet(backupOpt)) {
        if (!QFileInfo::exists(p.value(dbOpt)))
            return fail(QStringLiteral("no database %1").arg(p.value(dbOpt)));
        if (!server::BackupDatabase(p.value(dbOpt), p.value(backupOpt), &error))
            return fail(QStringLiteral("backup failed: %1").arg(error));
        std::printf("ketrilon-server: %s copied to %s\n", p.value(dbOpt).toUtf8().constData(),
                    p.value(backupOpt).toUtf8().constData());
        return 0;
    }

    const int threads = qMax(1, p.value(threadsOpt).toInt());
    const int sqlThreads = qMax(1, p.value(sqlThreadsOpt).toInt());
    const int readers = p.isSet(readersOpt) ? qMax(1, p.value(readersOpt).toInt()) : threads + sqlThreads;
    const qint64 answerCap = p.value(answerCapOpt).toLongLong();
    // SQLite fails an allocation past this instead of letting one statement take the machine
    sqlite3_hard_heap_limit64(qMax<qint64>(16, p.value(sqlMemoryOpt).toLongLong()) * 1024 * 1024);
    server::Storage storage;
    // a single value may fill at most the answer cap, and never more than 8 MB
    if (!storage.Open(p.value(dbOpt), &error, readers, answerCap > 0 ? qMin<qint64>(answerCap, 8 * 1024 * 1024) : 8 * 1024 * 1024))
        return fail(QStringLiteral("cannot open %1: %2").arg(p.value(dbOpt), error));
    server::RestServer::InitializeGroups(storage);

    bool commandsOnly = false;
    if (p.isSet(addUserOpt)) {
        commandsOnly = true;
        const QString password = ReadSecretLine(QStringLiteral("Password: "));
        if (password.isEmpty())
            return fail(QStringLiteral("an empty password is not accepted"));
        std::lock_guard<std::mutex> lock(storage.Mutex());
        if (!server::AddUser(storage, p.value(addUserOpt), password, p.value(moOpt).toLongLong(),
                             p.value(roleOpt).toInt(), p.value(groupOpt), p.value(displayOpt), &error))
            return fail(error);
    }
    if (p.isSet(setPasswordOpt)) {
        commandsOnly = true;
        const QString password = ReadSecretLine(QStringLiteral("New password: "));
        if (password.isEmpty())
            return fail(QStringLiteral("an empty password is not accepted"));
        std::lock_guard<std::mutex> lock(storage.Mutex());
        if (!server::SetPassword(storage, p.value(setPasswordOpt), password, &error))
            return fail(error);
    }
    if (p.isSet(seedOpt)) {
        const QString dir = p.isSet(resourcesOpt) ? p.value(resourcesOpt) : server::DefaultDemoFolder();
        std::lock_guard<std::mutex> lock(storage.Mutex());
        if (!server::SeedDemo(storage, dir, &error))
            return fail(error);
        std::fprintf(stderr, "ketrilon-server: demo register loaded from %s\n", dir.toUtf8().constData());
    }
    if (p.isSet(generateOpt)) {
        std::lock_guard<std::mutex> lock(storage.Mutex());
        if (!server::GeneratePatients(storage, p.value(generateOpt).toInt(), &error))
            return fail(error);
    }
    if (commandsOnly)
        return 0;

    const QString listen = p.value(listenOpt);
    const int colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = listen.mid(colon + 1).toInt(&portOk);
    if (colon <= 0 || !portOk || port < 0 || port > 65535)
        return fail(QStringLiteral("--listen wants HOST:PORT, got %1").arg(listen));
    const QString host = listen.left(colon);

    server::ServerOptions options;
    options.expandedJson = !p.isSet(compactOpt);
    options.sessionTimeoutSeconds = p.value(timeoutOpt).toInt();
    options.statementTimeLimitMs = p.value(timeLimitOpt).toInt();
    options.maxAnswerBytes = answerCap;
    options.maxBatchItems = qMax(1, p.value(batchItemsOpt).toInt());
    options.maxSessionsPerAccount = qMax(1, p.value(sessionsOpt).toInt());
    server::RestServer rest(storage, options);
    server::HttpLimits limits;
    limits.maxBodyBytes = size_t(qMax<qint64>(limits.maxUnsignedBodyBytes, p.value(bodyCapOpt).toLongLong()));
    limits.maxConnections = qMax(1, p.value(connectionsOpt).toInt());
    limits.sqlThreads = sqlThreads;
    limits.sqlShareMs = qMax(0, p.value(shareOpt).toInt());
    limits.maxConnectionsPerAddress = qMax(1, p.value(perAddressOpt).toInt());
    limits.memoryBudgetBytes = size_t(qMax<qint64>(1, p.value(memoryBudgetOpt).toLongLong())) * 1024 * 1024;
    limits.maxRequestsPerSession = qMax(1, p.value(perSessionOpt).toInt());
    limits.headerTimeoutMs = qMax(1, p.value(headerTimeoutOpt).toInt()) * 1000;
    limits.bodyTimeoutMs = qMax(1, p.value(bodyTimeoutOpt).toInt()) * 1000;
    std::mutex logMutex;
    server::HttpServer http(
        rest,
        [&logMutex](const QByteArray& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            std::fprintf(stderr, "%s\n", line.constData());
        },
        limits);
    if (!http.Listen(host, quint16(port), &error))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(listen, error));
    std::printf("ketrilon-server listening on %s:%u\n", host.toUtf8().constData(), unsigned(http.Port()));
    std::fflush(stdout);
    http.Run(threads);
    return 0;
}
