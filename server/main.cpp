// ketrilon-server: a register server speaking the register's REST conventions over one
// SQLite file. Start-up in steps: the options, a one-shot command on the file (--audit,
// --backup), opening the storage, the account and demo commands, then listening and serving.

#include "accounts.h"
#include "audit_report.h"
#include "demo_seed.h"
#include "http_server.h"
#include "rest_server.h"
#include "startup_options.h"
#include "statement_memory.h"
#include "storage.h"

#include "platform/os/console.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <optional>
#include <sqlite3.h>

using namespace ketrilon;

namespace {

using server::StartupOptions;

int fail(const QString& message)
{
    std::fprintf(stderr, "ketrilon-server: %s\n", message.toUtf8().constData());
    return 1;
}

// Answers of a megabyte or more are built on every list load. Taken from the heap and kept
// there when freed, their memory is reused by the next answer instead of being mapped,
// touched page by page and handed back to the system each time.
void keepAnswersInHeap()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

// --audit or --backup, which read the file and exit without opening it as a server's.
std::optional<int> runFileCommand(const StartupOptions& o)
{
    if (!o.isSet(o.audit) && !o.isSet(o.backup))
        return std::nullopt;
    const QString db = o.value(o.db);
    if (!QFileInfo::exists(db))
        return fail(QStringLiteral("no database %1").arg(db));
    QString error;
    if (o.isSet(o.audit)) {
        const server::AuditFilter filter{o.value(o.auditTable), o.int64Value(o.auditId), o.value(o.auditSince),
                                         o.value(o.auditAccount)};
        QStringList lines;
        if (!server::AuditLines(db, filter, &lines, &error))
            return fail(QStringLiteral("the audit trail cannot be read: %1").arg(error));
        for (const QString& line : lines)
            std::printf("%s\n", line.toUtf8().constData());
        return 0;
    }
    if (!server::BackupDatabase(db, o.value(o.backup), &error))
        return fail(QStringLiteral("backup failed: %1").arg(error));
    std::printf("ketrilon-server: %s copied to %s\n", db.toUtf8().constData(), o.value(o.backup).toUtf8().constData());
    return 0;
}

// Opens the database with a reader per thread of either kind (unless --readers says), within
// SQLite's memory limit, and gives it the default groups it lacks.
bool openStorage(const StartupOptions& o, server::Storage& storage, QString* error)
{
    const int readers = o.isSet(o.readers) ? qMax(1, o.intValue(o.readers))
                                           : qMax(1, o.intValue(o.threads)) + qMax(1, o.intValue(o.sqlThreads));
    // before anything initialises SQLite: its allocator then charges each client statement
    if (!server::StatementMemory::Install()) {
        *error = QStringLiteral("SQLite was initialised before its allocator could be wrapped");
        return false;
    }
    // SQLite fails an allocation past this instead of letting one statement take the machine
    sqlite3_hard_heap_limit64(qMax<qint64>(16, o.int64Value(o.sqlMemory)) * 1024 * 1024);
    // a single value may fill at most the answer cap, and never more than 8 MB
    const qint64 answerCap = o.int64Value(o.answerCap);
    const qint64 maxValue = answerCap > 0 ? qMin<qint64>(answerCap, 8 * 1024 * 1024) : 8 * 1024 * 1024;
    if (!storage.Open(o.value(o.db), error, readers, maxValue))
        return false;
    server::RestServer::InitializeGroups(storage);
    return true;
}

// A command that takes a password typed on standard input.
bool withPassword(const QString& prompt, const std::function<bool(const QString&, QString*)>& command,
                  QString* error)
{
    const QString password = os::ReadSecretLine(prompt);
    if (password.isEmpty()) {
        *error = QStringLiteral("an empty password is not accepted");
        return false;
    }
    return command(password, error);
}

// --add-user, --set-password, --seed-demo and --generate-patients on the open storage, in
// that order; the exit code when the server is not to be started after them.
std::optional<int> runStorageCommands(const StartupOptions& o, server::Storage& storage)
{
    QString error;
    std::lock_guard<std::mutex> lock(storage.Mutex());
    if (o.isSet(o.addUser) && !withPassword(QStringLiteral("Password: "), [&](const QString& password, QString* e) {
            return server::AddUser(storage, o.value(o.addUser), password, o.int64Value(o.mo), o.intValue(o.role),
                                   o.value(o.group), o.value(o.displayName), e);
        }, &error))
        return fail(error);
    if (o.isSet(o.setPassword) && !withPassword(QStringLiteral("New password: "), [&](const QString& password, QString* e) {
            return server::SetPassword(storage, o.value(o.setPassword), password, e);
        }, &error))
        return fail(error);
    if (o.isSet(o.seed)) {
        const QString dir = o.isSet(o.resources) ? o.value(o.resources) : server::DefaultDemoFolder();
        if (!server::SeedDemo(storage, dir, &error))
            return fail(error);
        std::fprintf(stderr, "ketrilon-server: demo register loaded from %s\n", dir.toUtf8().constData());
    }
    if (o.isSet(o.generate) && !server::GeneratePatients(storage, o.intValue(o.generate), &error))
        return fail(error);
    // the account commands run alone; the demo and the synthetic patients before serving
    if (o.isSet(o.addUser) || o.isSet(o.setPassword))
        return 0;
    return std::nullopt;
}

// What SQLite may allocate for one client statement: a quarter of its memory for all of them
// unless given, which leaves the other SQL threads' statements room; 0: no budget.
qint64 statementMemoryBytes(const StartupOptions& o)
{
    const qint64 mb = o.isSet(o.statementMemory) ? qMax<qint64>(0, o.int64Value(o.statementMemory))
                                                 : qMax<qint64>(16, o.int64Value(o.sqlMemory)) / 4;
    return mb * 1024 * 1024;
}

server::ServerOptions restOptions(const StartupOptions& o)
{
    server::ServerOptions options;
    options.expandedJson = !o.isSet(o.compact);
    options.sessionTimeoutSeconds = o.intValue(o.sessionTimeout);
    options.statementTimeLimitMs = o.intValue(o.timeLimit);
    options.maxAnswerBytes = o.int64Value(o.answerCap);
    options.statementMemoryBytes = statementMemoryBytes(o);
    options.maxBatchItems = qMax(1, o.intValue(o.batchItems));
    options.maxSessionsPerAccount = qMax(1, o.intValue(o.sessions));
    return options;
}

server::HttpLimits httpLimits(const StartupOptions& o)
{
    server::HttpLimits limits;
    limits.maxBodyBytes = size_t(qMax<qint64>(limits.maxUnsignedBodyBytes, o.int64Value(o.bodyCap)));
    limits.maxConnections = qMax(1, o.intValue(o.connections));
    limits.sqlThreads = qMax(1, o.intValue(o.sqlThreads));
    limits.sqlShareMs = qMax(0, o.intValue(o.share));
    limits.sqlMovedLimitMs = qMax(0, o.intValue(o.movedLimit));
    limits.maxConnectionsPerAddress = qMax(1, o.intValue(o.perAddress));
    limits.memoryBudgetBytes = size_t(qMax<qint64>(1, o.int64Value(o.memoryBudget))) * 1024 * 1024;
    limits.maxRequestsPerSession = qMax(1, o.intValue(o.perSession));
    limits.headerTimeoutMs = qMax(1, o.intValue(o.headerTimeout)) * 1000;
    limits.bodyTimeoutMs = qMax(1, o.intValue(o.bodyTimeout)) * 1000;
    return limits;
}

// Listens on --listen and serves until stopped; the exit code.
int serve(const StartupOptions& o, server::Storage& storage)
{
    const QString listen = o.value(o.listen);
    const int colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = listen.mid(colon + 1).toInt(&portOk);
    if (colon <= 0 || !portOk || port < 0 || port > 65535)
        return fail(QStringLiteral("--listen wants HOST:PORT, got %1").arg(listen));
    const QString host = listen.left(colon);

    server::RestServer rest(storage, restOptions(o));
    std::mutex logMutex;
    server::HttpServer http(
        rest,
        [&logMutex](const QByteArray& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            std::fprintf(stderr, "%s\n", line.constData());
        },
        httpLimits(o));
    QString error;
    if (!http.Listen(host, quint16(port), &error))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(listen, error));
    std::printf("ketrilon-server listening on %s:%u\n", host.toUtf8().constData(), unsigned(http.Port()));
    std::fflush(stdout);
    http.Run(qMax(1, o.intValue(o.threads)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    keepAnswersInHeap();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ketrilon-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4"));
    StartupOptions options;
    options.Process(app);

    if (const std::optional<int> exitCode = runFileCommand(options))
        return *exitCode;
    server::Storage storage;
    QString error;
    if (!openStorage(options, storage, &error))
        return fail(QStringLiteral("cannot open %1: %2").arg(options.value(options.db), error));
    if (const std::optional<int> exitCode = runStorageCommands(options, storage))
        return *exitCode;
    return serve(options, storage);
}
