#include "reports/export_job.h"

#include "client/clock.h"
#include "client/connection.h"
#include "client/session.h"
#include "client/support_log.h"
#include "reports/export_texts.h"
#include "schema/sql_table.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

// What the flow and the worker set in a job; the page only reads it.
struct ExportJobAccess
{
    static void setInFlight(ExportJob& job, TSQLRestClient* client) { job.inFlight_ = client; }
    static void setReceived(ExportJob& job, int rows) { job.received_.store(rows); }
    static void setWritten(ExportJob& job, int rows) { job.written_.store(rows); }
    static const std::atomic<bool>* cancelFlag(const ExportJob& job) { return &job.cancel_; }
};

void ExportJob::Cancel()
{
    cancel_.store(true);
    if (inFlight_)
        inFlight_->CancelAll(); // the awaited request ends as cancelled
}

namespace {

using Writer = std::function<ExportResult(const TSQLTable& answer, const ExportControl& control)>;

const QString kNotReceived = QStringLiteral("Данные не получены с сервера, файл не записан.");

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

ExportPaths pathsFor(const Session& session, ExportKind kind)
{
    return ExportPaths{TemplatePath(session.DataPath, kind), ResultPath(session.ExportPath, kind, Clock::Today())};
}

// The answer of the query as it came, or why there is none.
struct Answer
{
    bool ok = false;
    QByteArray body;
    ExportOutcome failure;
};

QCoro::Task<Answer> fetch(TSQLRestClient& client, QString sql, std::shared_ptr<ExportJob> job)
{
    Answer answer;
    if (job->Cancelled()) {
        answer.failure = withStatus(ExportResult::Cancelled);
        co_return answer;
    }
    ExportJobAccess::setInFlight(*job, &client);
    rest::RestResponse response = co_await client.Connection().request("GET", client.Root(), sql.toUtf8());
    // `client` is not touched from here on: a session that went away meanwhile took it along
    ExportJobAccess::setInFlight(*job, nullptr);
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

// Parses the answer and writes the workbook on a worker thread.
QFuture<ExportResult> startWriting(QByteArray body, Writer write, std::shared_ptr<ExportJob> job)
{
    return QtConcurrent::run([body = std::move(body), write = std::move(write), job]() mutable {
        QString parseError;
        const std::unique_ptr<TSQLTable> table = TSQLTable::Parse(body, &parseError);
        const qsizetype bytes = body.size();
        body = QByteArray(); // the table holds the texts now
        if (!table) {
            SupportLog::Write(QStringLiteral("export: an answer of %1 bytes is not a result table: %2").arg(bytes).arg(parseError));
            ExportResult r;
            r.status = ExportResult::Failed;
            r.error = QStringLiteral("Ответ сервера не удалось прочитать как таблицу, файл не записан.");
            return r;
        }
        ExportJobAccess::setReceived(*job, table->RowCount());
        ExportControl control;
        control.cancel = ExportJobAccess::cancelFlag(*job);
        control.progress = [job](int written, int total) {
            ExportJobAccess::setWritten(*job, written);
            if (job->onProgress)
                job->onProgress(written, total);
        };
        return write(*table, control);
    });
}

ExportOutcome outcomeOf(ExportResult result)
{
    ExportOutcome out;
    out.result = std::move(result);
    return out;
}

QCoro::Task<ExportOutcome> queryAndWrite(TSQLRestClient& client, QString sql, Writer write,
                                         std::shared_ptr<ExportJob> job)
{
    Answer answer = co_await fetch(client, std::move(sql), job);
    if (!answer.ok)
        co_return answer.failure;
    co_return outcomeOf(co_await startWriting(std::move(answer.body), std::move(write), job));
}

ExportOutcome noSession()
{
    rest::RestResponse none;
    none.transportError = QStringLiteral("no connection");
    return failedRequest(kNotReceived, none);
}

// The register export of the user's MO, the mode as category. (The dispatch by mode is a plain
// function that hands back the chosen coroutine: a switch around co_return inside a coroutine
// made GCC 12 destroy a later local twice.)
QCoro::Task<ExportOutcome> exportRegisterRows(const Session& session, int category, QDate begin, QDate end,
                                              std::shared_ptr<ExportJob> job)
{
    const ExportPaths paths = pathsFor(session, ExportKind::Register);
    const QString sql = RegisterExportStatement(category, begin, end, session.CurrentMO);
    Writer write = [paths](const TSQLTable& t, const ExportControl& c) { return WriteRegisterExport(t, paths, c); };
    if (!session.Client)
        co_return noSession();
    co_return co_await queryAndWrite(*session.Client, sql, std::move(write), job);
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
    ExportJobAccess::setInFlight(*job, service.client.get());
    service.response = co_await SignInServiceAccount(*service.client);
    ExportJobAccess::setInFlight(*job, nullptr);
    if (job->Cancelled()) {
        if (service.client->HasSession())
            co_await service.client->SessionClose();
        co_return withStatus(ExportResult::Cancelled);
    }
    if (!service.client->HasSession())
        co_return failedRequest(QStringLiteral("Вход под служебной учётной записью не удался, отчёт не сформирован."),
                                service.response);
    Answer answer = co_await fetch(*service.client, sql, job);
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
    default:
        return exportRegisterRows(session, mode, begin, end, std::move(job));
    }
}

QCoro::Task<ExportOutcome> ExportPrescriptionList(const Session& session, QDate begin, QDate end,
                                                  QString responsible, std::shared_ptr<ExportJob> job)
{
    const ExportPaths paths = pathsFor(session, ExportKind::PrescriptionList);
    const QString sql = PrescriptionListStatement(begin, end);
    Writer write = [paths, responsible](const TSQLTable& t, const ExportControl& c) {
        return WritePrescriptionList(t, responsible, paths, c);
    };
    if (!session.Client)
        co_return noSession();
    co_return co_await queryAndWrite(*session.Client, sql, std::move(write), job);
}

QCoro::Task<ExportOutcome> ExportPrescriptionListUnique(const Session& session, QDate begin, QDate end,
                                                        std::shared_ptr<ExportJob> job)
{
    const ExportPaths paths = pathsFor(session, ExportKind::PrescriptionListUnique);
    const QString sql = PrescriptionListUniqueStatement(begin, end);
    Writer write = [paths](const TSQLTable& t, const ExportControl& c) { return WritePrescriptionListUnique(t, paths, c); };
    if (!session.Client)
        co_return noSession();
    co_return co_await queryAndWrite(*session.Client, sql, std::move(write), job);
}
