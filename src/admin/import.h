#pragma once
// The reference-data import: the users file and the six reference files of the data folder,
// sent through batches under the service account's session. Each file's existing rows are
// read in one query and matched in memory; the batch answers are examined, so every line
// that was not stored is reported with its line number.

#include "admin/import_rules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class TSQLRestClient;
class TSQLRestBatch;

// Adds the users of a users file ("logins.csv"), 1000 per server transaction. A logon name
// that the register already has, or that an earlier line of the file has, is refused
// (compared without regard to letter case, as the server finds a user at sign-in).
QCoro::Task<ImportReport> ImportUsers(TSQLRestClient& client, QString path);

// Imports one reference file into `table`: a line whose key (the values of `keyFields` as
// the file writes them, letter case aside) matches an existing row updates the first such
// row by ID, when any value differs; any other line is added.
QCoro::Task<ImportReport> ImportReferenceFile(TSQLRestClient& client, const TSQLRecordInfo& table, QString path,
                                              QStringList keyFields, bool stripQuotes, int rowsPerTransaction);

// The whole import of a data folder, in order: "logins.csv", "MO.csv", "MKB10.csv", "ls.csv",
// "doz.csv", "podtv.csv", "naprav.csv". A file that cannot be imported is reported and the
// next one goes on (no file refers to the rows of another).
QCoro::Task<QList<ImportReport>> ImportDataFolder(TSQLRestClient& client, QString folder);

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
