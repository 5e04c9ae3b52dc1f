#pragma once
// The exports from the request to the saved file. The statements go to the server as list
// queries through the session's asynchronous calls, so the window keeps running while the
// answers come: the summary's as one answer, the register export's and the prescription lists'
// counted first and then read in pages of a few thousand rows in a stable order (so that no
// server's cap on an answer is reached and the client never holds all the rows twice); each
// answer is parsed and written into the workbook on a worker thread (QtConcurrent), which saves
// it at the end, with the progress and the cancel of an ExportJob. No widgets: the page shows
// what the job reports and what the export's outcome says.

#include "client/rest_client.h"
#include "reports/export_writer.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace ketrilon {

class Session;

// One export as the page that shows it, the flow that runs it and the worker that writes the
// workbook share it.
class ExportJob
{
public:
    // Stops the export: aborts its own requests (the rest of the window's go on) and stops the
    // worker before it saves, so nothing is written. User-interface thread.
    void Cancel();
    bool Cancelled() const { return cancel_.load(); }

    // Rows the export has (-1 until they are counted, or the summary's answer has come and been
    // read) and rows written, for the page to show; read from any thread.
    int Received() const { return received_.load(); }
    int Written() const { return written_.load(); }

    // Called on the worker thread with each step of progress, after Written() has moved (tests
    // hold the worker here to look at the page during an export). Set before the export starts.
    std::function<void(int written, int total)> onProgress;

private:
    friend struct ExportJobAccess;
    std::atomic<bool> cancel_{false};
    std::atomic<int> received_{-1};
    std::atomic<int> written_{0};
    rest::CancelToken token_; // every request of the export carries it (UI thread)
};

struct ExportOutcome
{
    // Saved (result.path), NoRows, Cancelled, or Failed with result.error for the user.
    ExportResult result;
    // Failed because a request failed (the service account's sign-in or the query): the
    // answer, to be shown as a failed request with result.error as what failed.
    bool requestFailed = false;
    RestResult request;
};

// The summary report of the user's MO over a period (template and result "отчет"), in a
// session of the service account of its own, closed as soon as the answer has come.
QCoro::Task<ExportOutcome> ExportSummaryReport(const Session& session, QDate begin, QDate end,
                                               std::shared_ptr<ExportJob> job);

// The "Экспорт" page's export by mode: 7 and 8 the prescription list, 9 and 10 the unique
// prescription list, any other mode the register export of the user's MO with the mode as
// category. `responsible` is the fixed text of the prescription list's column 16. In the
// user's session.
QCoro::Task<ExportOutcome> ExportRegister(const Session& session, int mode, QDate begin, QDate end,
                                          QString responsible, std::shared_ptr<ExportJob> job);
QCoro::Task<ExportOutcome> ExportPrescriptionList(const Session& session, QDate begin, QDate end,
                                                  QString responsible, std::shared_ptr<ExportJob> job);
QCoro::Task<ExportOutcome> ExportPrescriptionListUnique(const Session& session, QDate begin, QDate end,
                                                        std::shared_ptr<ExportJob> job);

} // namespace ketrilon
