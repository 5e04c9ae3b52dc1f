#pragma once
// Filling an export's workbook from the rows of the server's answer and saving it.
//
// Each Write... function opens the template, writes the rows of the answer below the
// template's header, and saves the workbook through a temporary file in the result's folder
// that is then moved to the result path, or to the next free name beside it ("... (2).xls")
// when that name is taken: an existing file is never replaced, and nothing is left behind when
// anything fails or the export is cancelled. They use no widgets and no process-wide values,
// so a caller runs the query asynchronously and then calls one of them on a worker thread
// (QtConcurrent::run), with progress and cancel through ExportControl. The answer is only
// read, and must not change while the function runs.
//
// Nothing is thrown: the result says what happened, with a text for the user when it failed.

#include "reports/export_texts.h"

#include <QDate>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace xls {
class XlsWorkbook;
}

namespace ketrilon {

class TSQLTable;

struct ExportControl
{
    // Rows written of the rows in the answer; called on the exporting thread, at the start,
    // every few hundred rows and when the last row is written (before saving).
    std::function<void(int written, int total)> progress;
    // Set from any thread to stop: the export then writes nothing.
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

struct ExportPaths
{
    QString templatePath; // TemplatePath(data folder, kind)
    QString resultPath;   // ResultPath(export folder, kind, today): the name wished for
};

struct ExportResult
{
    enum Status {
        Saved,     // the workbook is at `path`
        NoRows,    // the answer had no rows: nothing written (the caller shows NoDataText)
        Cancelled, // nothing written
        Failed,    // nothing written; `error` says why, for the user
    };
    Status status = Failed;
    QString path;  // Saved: the file written (the wished name, or a numbered one beside it)
    QString error; // Failed: short enough for the system's message dialog (about four lines)
    QString detail; // Failed: what else the user should know, for the page (may be empty)
    int rows = 0;  // Saved: the data rows written

    bool saved() const { return status == Saved; }
};

extern const QString NoDataText; // "Данные отсутствуют"

// An .xls sheet holds 65,536 rows; the rows of an answer that fit below the template's header
// (and above the summary's totals row).
constexpr int XlsSheetRows = 65536;
int MaxAnswerRows(int firstDataRow, int rowsAfter = 0);

// Opens the template at `path` into `book`. On failure *error is the system's message:
// "Ошибка при работе с excel файлом, возможно он открыть." CR LF and the path.
bool OpenTemplate(const QString& path, xls::XlsWorkbook& book, QString* error);

// What the layouts take besides the rows: the summary's period, the prescription list's text
// of column 16.
struct ExportSheetOptions
{
    QDate begin, end;
    QString responsible;
};

// An export's workbook filled as the rows come, a page of the answer at a time, so that no
// answer is held whole: Begin with the number of rows there will be (it opens the template and
// refuses a count the sheet cannot hold), Add each page in order, then Finish, which saves as
// the Write... functions do. Begin and Add give a result when the export ends there (no rows,
// cancelled, failed), nullopt to go on; Finish refuses fewer rows than announced. One thread
// at a time (a worker may take over from another between calls).
class ExportSheet
{
public:
    ~ExportSheet();
    std::optional<ExportResult> Begin(int total);
    std::optional<ExportResult> Add(const TSQLTable& rows);
    ExportResult Finish();

    struct State;

private:
    friend std::unique_ptr<ExportSheet> MakeExportSheet(ExportKind, const ExportPaths&, const ExportControl&,
                                                        const ExportSheetOptions&);
    explicit ExportSheet(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
std::unique_ptr<ExportSheet> MakeExportSheet(ExportKind kind, const ExportPaths& paths, const ExportControl& control,
                                             const ExportSheetOptions& options = {});

// The whole answer at once, through an ExportSheet.
// Summary report ("отчет"): the title in A1, row k of the answer in sheet row k + 2 (number,
// organisation, the counts with null as 0), then the totals row.
ExportResult WriteSummaryReport(const TSQLTable& answer, const QDate& begin, const QDate& end,
                                const ExportPaths& paths, const ExportControl& control = {});
// Register export ("список"): 33 columns from row 2, column B left empty and hidden.
ExportResult WriteRegisterExport(const TSQLTable& answer, const ExportPaths& paths,
                                 const ExportControl& control = {});
// Prescription list ("список НС и ПВ"): 20 columns from row 2; `responsible` is the fixed text
// of column 16 (a workstation setting).
ExportResult WritePrescriptionList(const TSQLTable& answer, const QString& responsible, const ExportPaths& paths,
                                   const ExportControl& control = {});
// Unique prescription list ("список НС и ПВ уник"): 7 columns from row 2.
ExportResult WritePrescriptionListUnique(const TSQLTable& answer, const ExportPaths& paths,
                                         const ExportControl& control = {});

} // namespace ketrilon
