#include "reports/export_job.h"

#include "client/clock.h"
#include "client/connection.h"
#include "client/session.h"
#include "client/support_log.h"
#include "reports/export_texts.h"
#include "schema/sql_table.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace ketrilon {

// What the flow and the worker set in a job; the page only reads it.
struct ExportJobAccess
{
    static const rest::CancelToken& token(const ExportJob& job) { return job.token_; }
    static void setReceived(ExportJob& job, int rows) { job.received_.store(rows); }
    static void setWritten(ExportJob& job, int rows) { job.written_.store(rows); }
    static const std::atomic<bool>* cancelFlag(const ExportJob& job) { return &job.cancel_; }
};

void ExportJob::Cancel()
{
    cancel_.store(true);
    token_.cancel(); // the export's request in flight ends as cancelled
}

namespace {

using Writer = std::function<ExportResult(const TSQLTable& answer, const ExportControl& control)>;

// (ShowRequestFailure adds the reason below: one line here)
const QString kNotReceived = QStringLiteral("Данные не получены с сервера.");

ExportOutcome withStatus(ExportResult::Status status)
{
    ExportOutcome out;
    out.result.status = status;
    return out;
}

ExportOutcome failedRequest(const QString& what, const rest::RestResponse& response)
{
    ExportOutcome out = withStatus(ExportResult::Failed);
    out.result.error = what;
    out.requestFailed = true;
    out.request.response = response;
    return out;
}

ExportPaths pathsFor(const Session& session, ExportKind kind, int category = -1)
{
    return ExportPaths{TemplatePath(session.DataPath, kind),
                       ResultPath(session.ExportPath, kind, Clock::Today(), category)};
}

// The answer of the query as it came, or why there is none.
struct Answer
{
    bool ok = false;
    QByteArray body;
    ExportOutcome failure;
};

// The export's own view of a client: its requests carry the job's cancel token.
TSQLRestClient exportClient(TSQLRestClient& client, const std::shared_ptr<ExportJob>& job)
{
    return client.WithCancel(ExportJobAccess::token(*job));
}

// `client` is the export's view (exportClient): a cancel of the job aborts the request, and a
// request after it is never sent.
QCoro::Task<Answer> fetch(TSQLRestClient& client, QString sql, std::shared_ptr<ExportJob> job)
{
    Answer answer;
    rest::RestResponse response = co_await client.ListAnswer(std::move(sql));
    if (response.cancelled() || job->Cancelled())
        answer.failure = withStatus(ExportResult::Cancelled);
    else if (response.status != 200)
        answer.failure = failedRequest(kNotReceived, response);
    else {
        answer.ok = true;
        answer.body = std::move(response.body);
    }
    co_return answer;
}

// The job's cancel flag and progress, for a writer on a worker thread.
ExportControl controlOf(const std::shared_ptr<ExportJob>& job)
{
    ExportControl control;
    control.cancel = ExportJobAccess::cancelFlag(*job);
    control.progress = [job](int written, int total) {
        ExportJobAccess::setWritten(*job, written);
        if (job->onProgress)
            job->onProgress(written, total);
    };
    return control;
}

ExportResult unreadableAnswer(qsizetype bytes, const QString& parseError)
{
    SupportLog::Write(QStringLiteral("export: an answer of %1 bytes is not a result table: %2").arg(bytes).arg(parseError));
    ExportResult r;
    r.status = ExportResult::Failed;
    r.error = QStringLiteral("Ответ сервера не удалось прочитать как таблицу, файл не записан.");
    return r;
}

// Parses an answer; the body is let go as soon as the table holds its texts.
std::unique_ptr<TSQLTable> parsed(QByteArray& body, ExportResult* failure)
{
    QString parseError;
    std::unique_ptr<TSQLTable> table = TSQLTable::Parse(body, &parseError);
    const qsizetype bytes = body.size();
    body = QByteArray();
    if (!table)
        *failure = unreadableAnswer(bytes, parseError);
    return table;
}

// Parses the answer and writes the workbook on a worker thread.
QFuture<ExportResult> startWriting(QByteArray body, Writer write, std::shared_ptr<ExportJob> job)
{
    return QtConcurrent::run([body = std::move(body), write = std::move(write), job]() mutable {
        ExportResult failure;
        const std::unique_ptr<TSQLTable> table = parsed(body, &failure);
        if (!table)
            return failure;
        ExportJobAccess::setReceived(*job, table->RowCount());
        return write(*table, controlOf(job));
    });
}

ExportOutcome outcomeOf(ExportResult result)
{
    ExportOutcome out;
    out.result = std::move(result);
    return out;
}

// Rows of a statement per request: an answer of this many rows of the widest export stays a
// few megabytes, far below any server's cap on an answer, and is all the client holds of it.
constexpr int kPageRows = 5000;

// The statement's rows counted by the server; -1 with *failure when not. (Every co_await here
// and below takes a named value: GCC 12 destroyed temporaries of a co_await's operand twice.)
QCoro::Task<int> countRows(TSQLRestClient& client, QString sql, std::shared_ptr<ExportJob> job, ExportOutcome* failure)
{
    QString counting = QStringLiteral("SELECT count(*) FROM (") + sql + QStringLiteral(")");
    Answer answer = co_await fetch(client, std::move(counting), job);
    if (!answer.ok) {
        *failure = answer.failure;
        co_return -1;
    }
    ExportResult unreadable;
    const std::unique_ptr<TSQLTable> table = parsed(answer.body, &unreadable);
    if (!table || table->RowCount() != 1 || table->FieldCount() != 1) {
        failure->result = table ? unreadableAnswer(0, QStringLiteral("not one count")) : unreadable;
        co_return -1;
    }
    co_return int(table->GetAsInt64(1, 0));
}

using SheetStep = std::optional<ExportResult>; // a result when the export ends there

QFuture<SheetStep> startBegin(std::shared_ptr<ExportSheet> sheet, int total)
{
    return QtConcurrent::run([sheet, total] { return sheet->Begin(total); });
}

QFuture<SheetStep> startAdding(std::shared_ptr<ExportSheet> sheet, QByteArray body)
{
    return QtConcurrent::run([sheet, body = std::move(body)]() mutable -> SheetStep {
        ExportResult unreadable;
        const std::unique_ptr<TSQLTable> table = parsed(body, &unreadable);
        if (!table)
            return unreadable;
        return sheet->Add(*table);
    });
}

QFuture<ExportResult> startFinishing(std::shared_ptr<ExportSheet> sheet)
{
    return QtConcurrent::run([sheet] { return sheet->Finish(); });
}

// One export of many rows: the rows counted first (a count the sheet cannot hold is refused
// before any row is fetched), then fetched in pages of the same statement in a stable order
// (`order`, which makes the pages cut the same order every time), each parsed and written by a
// worker while the window runs and the next page is on its way, then saved. A page that fails
// ends the export as the request failure it is; nothing is written.
QCoro::Task<ExportOutcome> pagedExport(TSQLRestClient& client, QString sql, QString order, ExportKind kind,
                                       ExportPaths paths, ExportSheetOptions options, std::shared_ptr<ExportJob> job)
{
    ExportOutcome outcome;
    const int total = co_await countRows(client, sql, job, &outcome);
    if (total < 0)
        co_return outcome;
    ExportJobAccess::setReceived(*job, total);
    std::shared_ptr<ExportSheet> sheet = MakeExportSheet(kind, paths, controlOf(job), options);
    QFuture<SheetStep> beginning = startBegin(sheet, total);
    const SheetStep ended = co_await beginning;
    if (ended)
        co_return outcomeOf(*ended);
    auto pageAt = [&](int offset) {
        const int rows = std::min(kPageRows, total - offset);
        return sql + order + QStringLiteral(" LIMIT %1 OFFSET %2").arg(rows).arg(offset);
    };
    // one page ahead: page k + 1 is fetched while the worker writes page k
    QCoro::Task<Answer> next = fetch(client, pageAt(0), job);
    for (int offset = 0; offset < total; offset += kPageRows) {
        Answer page = co_await next;
        if (!page.ok)
            co_return page.failure;
        QFuture<SheetStep> adding = startAdding(sheet, std::move(page.body));
        const bool more = offset + kPageRows < total;
        if (more)
            next = fetch(client, pageAt(offset + kPageRows), job);
        const SheetStep added = co_await adding;
        if (added) {
            if (more) { // the page on its way is not needed, but it ends before the export does
                Answer unused = co_await next;
                Q_UNUSED(unused);
            }
            co_return outcomeOf(*added);
        }
    }
    QFuture<ExportResult> finishing = startFinishing(sheet);
    const ExportResult saved = co_await finishing;
    co_return outcomeOf(saved);
}

ExportOutcome noSession()
{
    rest::RestResponse none;
    none.transportError = QStringLiteral("no connection");
    return failedRequest(kNotReceived, none);
}

// What a paged export in the user's session reads: the statement, its stable order, and how
// the sheet is written.
struct PagedStatement
{
    ExportKind kind;
    QString sql;
    QString order;
    ExportSheetOptions options;
    int category = -1; // in the file's name
};

// A paged export in the user's session, through the export's own view of the session's client.
QCoro::Task<ExportOutcome> pagedExportInSession(const Session& session, PagedStatement statement,
                                                std::shared_ptr<ExportJob> job)
{
    const ExportPaths paths = pathsFor(session, statement.kind, statement.category);
    if (!session.Client)
        co_return noSession();
    TSQLRestClient client = exportClient(*session.Client, job);
    co_return co_await pagedExport(client, statement.sql, statement.order, statement.kind, paths, statement.options,
                                   job);
}

} // namespace

QCoro::Task<ExportOutcome> ExportSummaryReport(const Session& session, QDate begin, QDate end,
                                               std::shared_ptr<ExportJob> job)
{
    const ExportPaths paths = pathsFor(session, ExportKind::SummaryReport);
    const QString sql = SummaryReportStatement(begin, end, session.CurrentMO);
    if (!session.Model || !session.Client)
        co_return noSession();
    // a client of its own for the service account (as OpenServiceSession makes one), made here
    // so that a cancel aborts the sign-in too
    ServiceSession service;
    service.client = std::make_unique<TSQLRestClient>(*session.Model, session.Client->Connection().host(),
                                                      session.Client->Connection().port());
    service.client->SetTimeouts(session.Client->Connection().timeouts());
    TSQLRestClient client = exportClient(*service.client, job);
    service.response = co_await SignInServiceAccount(client);
    if (job->Cancelled()) {
        if (service.client->HasSession())
            co_await service.client->SessionClose();
        co_return withStatus(ExportResult::Cancelled);
    }
    if (!service.client->HasSession())
        co_return failedRequest(QStringLiteral("Служебный вход на сервер не удался."), service.response);
    Answer answer = co_await fetch(client, sql, job);
    // the service session closes as soon as the answer is there, while the worker writes
    QFuture<ExportResult> writing;
    if (answer.ok)
        writing = startWriting(std::move(answer.body),
                               [begin, end, paths](const TSQLTable& t, const ExportControl& c) {
                                   return WriteSummaryReport(t, begin, end, paths, c);
                               },
                               job);
    co_await service.client->SessionClose();
    if (!answer.ok)
        co_return answer.failure;
    co_return outcomeOf(co_await writing);
}

QCoro::Task<ExportOutcome> ExportRegister(const Session& session, int mode, QDate begin, QDate end,
                                          QString responsible, std::shared_ptr<ExportJob> job)
{
    switch (ExportKindForMode(mode)) {
    case ExportKind::PrescriptionList:
        return ExportPrescriptionList(session, begin, end, std::move(responsible), std::move(job));
    case ExportKind::PrescriptionListUnique:
        return ExportPrescriptionListUnique(session, begin, end, std::move(job));
    default: // the register export of the user's MO, the mode as category
        return pagedExportInSession(session,
                                    {ExportKind::Register, RegisterExportStatement(mode, begin, end, session.CurrentMO),
                                     QStringLiteral(" ORDER BY r.ID"), ExportSheetOptions(), mode},
                                    std::move(job));
    }
}

QCoro::Task<ExportOutcome> ExportPrescriptionList(const Session& session, QDate begin, QDate end,
                                                  QString responsible, std::shared_ptr<ExportJob> job)
{
    return pagedExportInSession(session,
                                {ExportKind::PrescriptionList, PrescriptionListStatement(begin, end),
                                 QStringLiteral(" ORDER BY rl.ID"), ExportSheetOptions{{}, {}, std::move(responsible)}},
                                std::move(job));
}

QCoro::Task<ExportOutcome> ExportPrescriptionListUnique(const Session& session, QDate begin, QDate end,
                                                        std::shared_ptr<ExportJob> job)
{
    // distinct rows: every column of the row together orders them
    return pagedExportInSession(session,
                                {ExportKind::PrescriptionListUnique, PrescriptionListUniqueStatement(begin, end),
                                 QStringLiteral(" ORDER BY SS, Fam, Im, Ot, Dr, DateVkl"), ExportSheetOptions()},
                                std::move(job));
}

} // namespace ketrilon
