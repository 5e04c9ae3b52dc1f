#pragma once
#include <optional>
#include <QJsonValue>
// The REST surface of ketrilon-server: every operation of the register's wire protocol,
// independent of the HTTP transport so that it can be tested directly.

#include "access.h"
#include "storage.h"

#include <QByteArray>
#include <QList>
#include <QJsonObject>
#include <QPair>
#include <atomic>
#include <mutex>

namespace ketrilon::server {

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as on the request line, with its leading '/'
    QByteArray body;   // already decoded
    QByteArray peer;   // the client's address, as the transport saw it (empty: unknown)
};

// Where the transport runs a request: SQL list queries on the SQL threads, writes one after
// the other on the writer's thread, everything else (sign-in, reads of records) at once.
enum class RequestKind { Quick, SqlQuery, Write };

struct HttpResponse
{
    int status = 400;
    QByteArray body;
    QByteArray contentType = "application/json; charset=UTF-8";
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers, e.g. Location
    int delayMs = 0; // the transport answers only after this delay (failed sign-ins)
    // a statement stopped at one of its limits (time, answer size, memory), which a
    // workstation's statements never reach
    bool pastLimits = false;
};

struct ServerOptions
{
    bool expandedJson = true;          // false: fieldCount/values layout for every answer
    int sessionTimeoutSeconds = 0;     // > 0: overrides every group's time-out (tests)
    QByteArray serverName = "ketrilon-server";
    QByteArray version = "2.4";
    int statementTimeLimitMs = 10000;          // a client's statement runs at most this long
    qint64 maxAnswerBytes = 32 * 1024 * 1024;  // and answers at most this much
    qint64 statementMemoryBytes = 0;           // SQLite may allocate for it at most this; 0: no budget
    int maxSessionsPerAccount = 1000;          // live ones; a new one closes the oldest
    int maxBatchItems = 1000;                  // of an account that is no administrator
};

class RestServer
{
public:
    RestServer(Storage& storage, ServerOptions options);

    // Thread-safe: reads run in parallel on the storage's readers, writes one at a time.
    HttpResponse Handle(const HttpRequest& request);

    // The kind of a request, from its target normalised as Handle() reads it.
    RequestKind KindOf(const HttpRequest& request) const;
    // A write refused before it reaches the writer: a batch of an account that is no
    // administrator with more commands than allowed (413). Runs on the thread that read the
    // request, so that parsing a large refused batch holds up no write.
    std::optional<HttpResponse> RefuseBeforeWriting(const HttpRequest& request);

    // Whether a request target carries a valid signature of a live session (nothing updated).
    bool IsSigned(const QByteArray& target) const;
    // The live session whose valid signature a request target carries (and its account); 0
    // when none.
    quint32 SessionOf(const QByteArray& target, qint64* account = nullptr) const;

    // Gives the statement that `thread` is running a deadline at most `ms` from now (see
    // Storage::CutShort); false when it runs none.
    bool CutStatementShort(std::thread::id thread, int ms) { return storage_.CutShort(thread, ms); }
    // Stops it once that deadline passed (see Storage::InterruptCut).
    bool InterruptCutStatement(std::thread::id thread) { return storage_.InterruptCut(thread); }

    // The counter of writes sent as Server-InternalState.
    quint64 InternalState() const { return internalState_; }

    static QByteArray ReasonPhrase(int status);
    static HttpResponse Error(int status, const QString& text = QString());
    // The request target for the log: no signature, no password proof or client nonce.
    static QByteArray LoggableTarget(const QByteArray& target);
    // How many commands a batch's text holds, counted from its structure alone and only up to
    // `enough` + 1: a batch far over its cap is refused without being parsed. Never more than
    // the batch's parse finds; 0 for a text that is no batch (parsed, and refused, as ever).
    static qsizetype CountBatchCommands(QByteArrayView body, qsizetype enough);

    // Creates the default groups a register lacks (all of them in a new one).
    static void InitializeGroups(Storage& storage);

private:
    enum class WriteOp { Insert, Update, Delete };
    // One ORM write of a record on the writer (Mutex() held), with the row rules of MO users
    // and the audit row, in one savepoint. 0 on success, else the refusal's status.
    int writeRecord(const Session& s, WriteOp op, const TSQLRecordInfo& table, qint64 id,
                    const QJsonObject& values, qint64* newId, QString* error);
    // Whether a row (its stored or its new values) is one the session may write.
    bool rowAllowed(const Session& s, const TSQLRecordInfo& table, const QJsonObject& row);
    QJsonObject readRow(const TSQLRecordInfo& table, qint64 id);
    SqlPolicy policyFor(const Session& s) const;
    HttpResponse sqlRefusal(const QueryResult& r) const;

    // The account of a login and its group; left empty (ID 0) when there is none.
    void findAccount(const QString& login, TSQLUser* user, TSQLAuthGroup* group);
    HttpResponse handleAuth(const QByteArray& target, const QByteArray& query, const QByteArray& peer);
    HttpResponse handleTimestamp();
    HttpResponse executeList(const Session& s, const QByteArray& sql);
    HttpResponse execute(const Session& s, const QByteArray& sql);
    struct BatchCommand
    {
        QString verb;
        const TSQLRecordInfo* table;
        int tableIndex;
        QJsonValue value;
    };
    HttpResponse batch(const Session& s, const TSQLRecordInfo* table, const QByteArray& body);
    int parseBatch(const Session& s, const TSQLRecordInfo* table, const QByteArray& body,
                   std::vector<BatchCommand>* commands, int* perRow);
    // Runs parsed commands on the writer (Mutex() held) in one transaction.
    HttpResponse runBatch(const Session& s, const std::vector<BatchCommand>& commands, int perRow);
    // One command of a batch on the writer: its refusal's status (403: the batch is refused
    // whole), whether it failed, and its result appended.
    int runBatchCommand(const Session& s, const QString& verb, const TSQLRecordInfo& table, const QJsonValue& value,
                        std::vector<qint64>* results, bool* failed);
    // A request on a table, by the kind of its target: the table (its IDs, an insert), one
    // record, or one field of a record.
    HttpResponse tableRequest(const Session& s, const QByteArray& method,
                              const QList<QByteArray>& segments, const QByteArray& body);
    HttpResponse wholeTableRequest(const Session& s, const QByteArray& method, int index,
                                   const TSQLRecordInfo& table, const QByteArray& body);
    HttpResponse recordRequest(const Session& s, const QByteArray& method, int index,
                               const TSQLRecordInfo& table, qint64 id, const QByteArray& body);
    HttpResponse fieldRequest(const Session& s, const QByteArray& method, int index, const TSQLRecordInfo& table,
                              qint64 id, const QString& name, const QByteArray& body);
    // One write of a REST request under the writer's lock: 200, or the refusal.
    HttpResponse writeOne(const Session& s, WriteOp op, const TSQLRecordInfo& table, qint64 id,
                          const QJsonObject& values, qint64* newId);
    HttpResponse putBlob(const Session& s, const TSQLRecordInfo& table, qint64 id, const FieldInfo& field,
                         const QByteArray& bytes);
    int tableIndex(const QString& name) const;
    bool expanded() const { return options_.expandedJson; }
    void wrote(int n = 1) { internalState_ += quint64(qMax(0, n)); }

    Storage& storage_;
    ServerOptions options_;
    Sessions sessions_;
    SignInThrottle throttle_;
    std::atomic<quint64> internalState_{0};
};

} // namespace ketrilon::server
