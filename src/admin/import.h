#pragma once
// The reference-data import: the users file and the six reference files of the data folder,
// sent through batches under the service account's session. Each file's existing rows are
// read in one query and matched in memory; the batch answers are examined, so every line
// that was not stored is reported with its line number.

#include "admin/import_rules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

namespace ketrilon {

class TSQLRestClient;
class TSQLRestBatch;

// Asked with the logon names of the administrators an import would add; true to add them.
using AdminConfirmation = std::function<bool(const QStringList& logins)>;

// Adds the users of a users file ("logins.csv"), 1000 per server transaction. A logon name
// that the register already has is "без изменений" when the account has the line's name,
// group, MO and role, else refused (an account is never changed by an import); a logon name
// that an earlier line of the file has is refused (both compared without regard to letter
// case, as the server finds a user at sign-in). When the file would add an administrator,
// `confirmAdmins` is asked first with their logon names; without it, or when it says no,
// nothing is sent and the report is `declined`.
QCoro::Task<ImportReport> ImportUsers(TSQLRestClient& client, QString path, AdminConfirmation confirmAdmins = {});

// Imports one reference file into `table`: a line whose key (the values of `keyFields` as
// the file writes them, letter case aside) matches an existing row updates the first such
// row by ID, when any value differs; any other line is added. A later line with the key of
// an earlier one is refused as a duplicate: the first line wins.
QCoro::Task<ImportReport> ImportReferenceFile(TSQLRestClient& client, const TSQLRecordInfo& table, QString path,
                                              QStringList keyFields, bool stripQuotes, int rowsPerTransaction);

// The whole import of a data folder, in order: "logins.csv", "MO.csv", "MKB10.csv", "ls.csv",
// "doz.csv", "podtv.csv", "naprav.csv". A file that cannot be imported is reported and the
// next one goes on (no file refers to the rows of another). A users file whose administrators
// are not confirmed ends the import before anything is sent.
QCoro::Task<QList<ImportReport>> ImportDataFolder(TSQLRestClient& client, QString folder,
                                                  AdminConfirmation confirmAdmins = {});

// One command of an import batch: the line it came from, and whether it adds a row.
struct BatchLine
{
    int line = 0;
    bool insert = true;
};
// Sends `batch` (one command per entry of `lines`, in order) and counts its answers into
// `report`: a row the server did not store (an insert answered with ID 0, an update with
// 304) is refused with its line; a batch the server did not take makes the file not
// imported. Nothing is sent for an empty batch. `batch` and `report` must outlive the call.
QCoro::Task<> SendImportBatch(TSQLRestClient& client, const TSQLRestBatch& batch, std::vector<BatchLine> lines,
                              ImportReport& report);

// One line of the support log for a file's report (counts only, never a value of the file).
void LogImportReport(const ImportReport& report);

} // namespace ketrilon
