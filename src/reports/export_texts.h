#pragma once
// What the exports send and write, as functions of plain values: the statements, the
// treatment-code texts, the date texts of the cells, the title of the summary report, and the
// names and places of templates and result files.

#include <QDate>
#include <QString>

namespace ketrilon {

enum class ExportKind { SummaryReport, Register, PrescriptionList, PrescriptionListUnique };

// The dispatch of the "Экспорт" page by mode (the category index, or a button's tag):
// 7 and 8 the prescription list, 9 and 10 the unique prescription list, any other mode the
// register export with the mode as category number (1 to 6 add the category's condition).
ExportKind ExportKindForMode(int mode);

// Statements. The period runs from `begin` at 00:00:00 to `end` at 23:59:59 of record creation;
// `mo` is the signed-in user's medical organisation.
QString SummaryReportStatement(const QDate& begin, const QDate& end, qint64 mo);
QString RegisterExportStatement(int category, const QDate& begin, const QDate& end, qint64 mo);
// Across all organisations; only records with a date of last prescription (neither null nor an
// empty text).
QString PrescriptionListStatement(const QDate& begin, const QDate& end);
QString PrescriptionListUniqueStatement(const QDate& begin, const QDate& end);
// The statement of the "Экспорт" page for a mode, after ExportKindForMode.
QString ExportStatement(int mode, const QDate& begin, const QDate& end, qint64 mo);

// "Отчет по ООД с dd.mm.yyyy по dd.mm.yyyy"
QString SummaryReportTitle(const QDate& begin, const QDate& end);

// Treatment codes as texts; any other code (0, empty, not a number) gives an empty text.
QString LechHarText(const QString& code);   // character: "РАДИКАЛЬНОЕ", ...
QString LechMestoText(const QString& code); // place: "АМБУЛАТОРНО", "СТАЦИОНАРНО"
QString LechMetodText(const QString& code); // method: "ХИРУРГИЧЕСКОЕ", ...

// A stored date as the register and prescription lists write it: empty for an empty value,
// "отсутствует" for the zero date (30.12.1899 at 00:00), else "dd.mm.yyyy". ISO 8601 texts
// (with "T", or a date alone such as "2018-01-24", the form a date without time is stored in)
// and regional dates ("24.01.2018") are read; anything else sets *ok to false.
QString ExportDateText(const QString& stored, bool* ok = nullptr);
// A stored value read as an ISO 8601 date, the unique list's rule: empty and unreadable values
// count as the zero date and give "отсутствует".
QString IsoDateText(const QString& stored);

// Files. Templates are "<base>.xls" in the data folder; results "<base> dd.mm.yyyy.xls" in the
// export folder, dated the day of the export. A result never replaces a file: when the name is
// taken, the writer takes the next free one, "<base> dd.mm.yyyy (2).xls", "(3)", ...
// `category` is the register export's category (0 to 6 name it in the result); other kinds and
// other modes ignore it.
QString TemplateBaseName(ExportKind kind); // "отчет", "список", "список НС и ПВ", "список НС и ПВ уник"
// "отчет", "список <category>", "список НС и ПВ", "список НС и ПВ уник"
QString ResultBaseName(ExportKind kind, int category = -1);
QString TemplatePath(const QString& dataFolder, ExportKind kind);
QString ResultFileName(ExportKind kind, const QDate& day, int category = -1);
QString ResultPath(const QString& exportFolder, ExportKind kind, const QDate& day, int category = -1);
// The n-th name for a result wished at `path` (n >= 2): "<name> (n).xls"; `path` itself for n < 2.
QString NumberedPath(const QString& path, int n);

} // namespace ketrilon
