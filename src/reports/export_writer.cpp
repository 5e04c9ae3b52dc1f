/*
 * Puts the rows of an answer into an .xls template and saves the workbook under a free name. A
 * Layout says what differs between the kinds, and ExportSheet runs the same steps over it: Begin
 * opens the template and checks the announced row count, Add writes one page, Finish checks the
 * count and saves. State carries the workbook and the number of written rows from page to page. A
 * result returned by Begin or Add ends the export, an empty optional means go on. The Write
 * functions at the end take the three steps for an answer held whole.
 */
#include "reports/export_writer.h"

#include "client/support_log.h"
#include "platform/xls/workbook.h"
#include "reports/export_texts.h"
#include "reports/workbook_helpers.h"
#include "schema/sql_table.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <vector>

namespace ketrilon {

const QString NoDataText = QStringLiteral("Данные отсутствуют");

// Rows count from 1, so a layout starting at row 3 loses the 2 rows above it, and with 1 row kept
// for the totals the limit is XlsSheetRows - 3.
int MaxAnswerRows(int firstDataRow, int rowsAfter)
{
    return XlsSheetRows - (firstDataRow - 1) - rowsAfter;
}

// A book without a first worksheet counts as a failure too, so after true the caller may use
// firstWorksheet() without a check.
bool OpenTemplate(const QString& path, xls::XlsWorkbook& book, QString* error)
{
    if (book.open(path) && book.firstWorksheet())
        return true;
    if (error)
        *error = QStringLiteral("Ошибка при работе с excel файлом, возможно он открыть.") + QStringLiteral("\r\n")
            + QDir::toNativeSeparators(path);
    return false;
}

namespace {

// How a cell of the answer is written.
enum class Kind {
    Text,       // as it comes
    TextWrap,   // as it comes, wrapping on
    TextNoWrap, // as it comes, wrapping off
    Date,       // ExportDateText
    IsoDate,    // IsoDateText
    Count,      // an integer, null as 0
    LechHar,
    LechMesto,
    LechMetod,
};

// `field` is looked up by name in the answer, so the order of the select does not matter, but an
// alias renamed in a statement has to be renamed here as well.
struct Column
{
    int sheetColumn;
    const char* field;
    Kind kind;
};

// What differs between the exports; the rest is the same for all four.
struct Layout
{
    int firstDataRow = 2;
    int rowsAfter = 0; // rows the sheet needs below the data (the totals row)
    // rows are encoded and let go as each page is written (no formula reads them afterwards)
    bool finishRows = true;
    std::vector<Column> columns;
    std::function<void(xls::XlsSheet&)> before;                // after the template is open
    std::function<void(xls::XlsSheet&, int k, int row)> fixed; // cells that are not from the answer
    std::function<void(xls::XlsSheet&)> after;                 // after the last row
};

ExportResult Failed(const QString& error)
{
    ExportResult r;
    r.status = ExportResult::Failed;
    r.error = error;
    return r;
}

ExportResult WithStatus(ExportResult::Status status)
{
    ExportResult r;
    r.status = status;
    return r;
}

ExportResult SaveFailed(const QString& path, const QString& reason)
{
    // the system's reason is English: the support log has it, the user the likely causes
    SupportLog::Write(QStringLiteral("export: %1 not saved: %2").arg(QDir::toNativeSeparators(path), reason));
    ExportResult r = Failed(QStringLiteral("Не удалось сохранить файл") + QStringLiteral("\r\n") + QDir::toNativeSeparators(path));
    r.detail = QStringLiteral("Возможно, файл открыт в другой программе, папка закрыта для записи или диск заполнен.");
    return r;
}

// Results beside a wished name that are tried before the save gives up ("(2)" to "(999)").
constexpr int kNumberedNames = 999;

// Writes the workbook to a temporary file in the result's folder, then moves it to the first
// free name of `path`, "(2)", "(3)", ...: a move that never replaces a file, so that neither a
// result of the same day nor a file another program holds is lost, and no half-written file
// ever carries a result's name.
ExportResult Save(xls::XlsWorkbook& book, const QString& path, const ExportControl& control, int rows)
{
    // Cancelling is looked at before the file is made and again once it is written; after the
    // second look the export ends as saved or failed.
    if (control.cancelled())
        return WithStatus(ExportResult::Cancelled);
    const QFileInfo wished(path);
    QTemporaryFile file(wished.dir().filePath(QStringLiteral(".ketrilon-export-XXXXXX.tmp")));
    if (!file.open())
        return SaveFailed(path, file.errorString());
    // The flush brings out write errors, such as a full disk, before the file gets a result's
    // name.
    if (!book.save(file) || !file.flush())
        return SaveFailed(path, book.errorString().isEmpty() ? file.errorString() : book.errorString());
    if (control.cancelled())
        return WithStatus(ExportResult::Cancelled); // the temporary file goes with `file`
    // a temporary file is the owner's alone; the result is read as any saved file is
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    for (int n = 1; n <= kNumberedNames; ++n) {
        const QString target = NumberedPath(path, n);
        if (QFileInfo::exists(target))
            continue;
        // The name may be taken between the test and the move. The move then fails, the target
        // exists, and the loop goes on with the next number; if the target still does not exist,
        // trying more names would not help.
        if (file.rename(target)) {
            // Otherwise the destructor of `file` would delete the saved result.
            file.setAutoRemove(false); // it is the result now
            ExportResult r;
            r.status = ExportResult::Saved;
            r.path = target;
            r.rows = rows;
            return r;
        }
        if (!QFileInfo::exists(target)) // not taken meanwhile: the folder refuses it
            return SaveFailed(path, file.errorString());
    }
    return SaveFailed(path, QStringLiteral("every numbered name up to %1 is taken").arg(kNumberedNames));
}

// `error` must not be null: it is written when a date cannot be read, the one case that returns
// false. `k` serves that message only.
bool WriteCell(xls::XlsSheet& sheet, int k, int row, const Column& c, const QString& value, QString* error)
{
    switch (c.kind) {
    case Kind::Text:
        sheet.setText(row, c.sheetColumn, value);
        break;
    case Kind::TextWrap:
    case Kind::TextNoWrap:
        sheet.setText(row, c.sheetColumn, value);
        sheet.setWrapText(row, c.sheetColumn, c.kind == Kind::TextWrap);
        break;
    case Kind::Date: {
        bool ok = true;
        const QString text = ExportDateText(value, &ok);
        // An empty cell here would look like a date that was never entered, so the export ends
        // instead.
        if (!ok) {
            *error = QStringLiteral("Не удаётся прочитать дату «%1» в записи %2, поле «%3»: файл не записан.")
                         .arg(value)
                         .arg(k)
                         .arg(QString::fromLatin1(c.field));
            return false;
        }
        sheet.setText(row, c.sheetColumn, text);
        break;
    }
    case Kind::IsoDate:
        sheet.setText(row, c.sheetColumn, IsoDateText(value));
        break;
    case Kind::Count:
        break; // written from the number, below
    case Kind::LechHar:
        sheet.setText(row, c.sheetColumn, LechHarText(value));
        break;
    case Kind::LechMesto:
        sheet.setText(row, c.sheetColumn, LechMestoText(value));
        break;
    case Kind::LechMetod:
        sheet.setText(row, c.sheetColumn, LechMetodText(value));
        break;
    }
    return true;
}

} // namespace

// The layout's rows written into the opened template as pages of the answer come.
struct ExportSheet::State
{
    Layout layout;
    ExportPaths paths;
    ExportControl control;
    xls::XlsWorkbook book;
    // Points into `book`; null until Begin has opened the template, so Add and Finish need a Begin
    // that returned no result.
    xls::XlsSheet* sheet = nullptr;
    int total = 0;
    int written = 0;
};

ExportSheet::ExportSheet(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because the unique_ptr needs the complete State to delete it.
ExportSheet::~ExportSheet() = default;

// The template is opened before the count is looked at, so a missing template is reported even for
// an answer without rows. Too many rows are refused before the first cell is written.
std::optional<ExportResult> ExportSheet::Begin(int total)
{
    State& s = *state_;
    if (s.control.cancelled())
        return WithStatus(ExportResult::Cancelled);
    QString error;
    if (!OpenTemplate(s.paths.templatePath, s.book, &error))
        return Failed(error);
    s.sheet = s.book.firstWorksheet();
    if (total == 0)
        return WithStatus(ExportResult::NoRows);
    const int limit = MaxAnswerRows(s.layout.firstDataRow, s.layout.rowsAfter);
    if (total > limit)
        return Failed(QStringLiteral("Строк в ответе сервера: %1, а лист .xls вмещает не более %2. "
                                     "Выберите период короче: файл не записан.")
                          .arg(total)
                          .arg(limit));
    s.total = total;
    if (s.control.progress)
        s.control.progress(0, total);
    if (s.layout.before)
        s.layout.before(*s.sheet);
    return std::nullopt;
}

std::optional<ExportResult> ExportSheet::Add(const TSQLTable& rows)
{
    State& s = *state_;
    const Layout& layout = s.layout;
    // Checked before a cell of the page is written: with 5000 announced and 4000 written, a page
    // of 1500 would make 5500 and is refused. It also keeps the rows within the sheet's limit,
    // which Begin checked against the total.
    if (s.written + rows.RowCount() > s.total)
        return Failed(QStringLiteral("Сервер прислал больше строк (%1), чем сообщил (%2): файл не записан.")
                          .arg(s.written + rows.RowCount())
                          .arg(s.total));
    std::vector<int> fields;
    fields.reserve(layout.columns.size());
    for (const Column& c : layout.columns) {
        const int index = rows.FieldIndex(QString::fromLatin1(c.field));
        if (index < 0)
            return Failed(QStringLiteral("В ответе сервера нет столбца «%1»: файл не записан.")
                              .arg(QString::fromLatin1(c.field)));
        fields.push_back(index);
    }
    QString error;
    xls::XlsSheet& sheet = *s.sheet;
    for (int r = 1; r <= rows.RowCount(); ++r) {
        if (s.control.cancelled())
            return WithStatus(ExportResult::Cancelled);
        // `r` counts within the page, `k` over the export: with firstDataRow 2 and 3000 rows
        // written, r = 1 gives k = 3001 and sheet row 3002. `written` goes up before the cells are
        // filled, so after a failure it includes the unfinished row.
        const int k = ++s.written;
        const int row = layout.firstDataRow + k - 1;
        if (layout.fixed)
            layout.fixed(sheet, k, row);
        for (size_t i = 0; i < layout.columns.size(); ++i) {
            const Column& c = layout.columns[i];
            if (c.kind == Kind::Count) {
                sheet.setInteger(row, c.sheetColumn, rows.GetAsInt64(r, fields[i]));
                continue;
            }
            if (!WriteCell(sheet, k, row, c, rows.Get(r, fields[i]), &error))
                return Failed(error);
        }
        // Every 256th row and the last one: 600 rows report at 256, 512 and 600.
        if (s.control.progress && ((k & 255) == 0 || k == s.total))
            s.control.progress(k, s.total);
    }
    // The bound is the first row not yet written, 2 + 3000 = 3002 after 3000 rows. A layout whose
    // `after` still needs the rows above it has to turn finishRows off.
    if (layout.finishRows)
        sheet.finishRowsBefore(layout.firstDataRow + s.written);
    return std::nullopt;
}

// To be called only if neither Begin nor an Add returned a result: a failure in the last row
// leaves `written` equal to `total`, and the count check would let the file through.
ExportResult ExportSheet::Finish()
{
    State& s = *state_;
    // Add stops an answer that is too long, this check one that is too short, such as 4900 rows of
    // 5000; the totals and the save come only after it.
    if (s.written != s.total)
        return Failed(QStringLiteral("Сервер прислал %1 строк из %2: файл не записан.").arg(s.written).arg(s.total));
    if (s.layout.after)
        s.layout.after(*s.sheet);
    return Save(s.book, s.paths.resultPath, s.control, s.written);
}

namespace {

ExportResult Write(const TSQLTable& answer, ExportSheet& sheet)
{
    if (std::optional<ExportResult> ended = sheet.Begin(answer.RowCount()))
        return *ended;
    if (std::optional<ExportResult> ended = sheet.Add(answer))
        return *ended;
    return sheet.Finish();
}

Layout summaryLayout(const QDate& begin, const QDate& end)
{
    Layout layout;
    layout.firstDataRow = 3;
    layout.rowsAfter = 1;
    layout.finishRows = false; // the totals row sums the rows
    // the sheet's order: "cnt_other" before "cnt_otkaz" and "cnt_umer"
    layout.columns = {
        {2, "MOName", Kind::TextWrap},
        {3, "cnt_all", Kind::Count},
        {4, "cnt_kod", Kind::Count},
        {5, "cnt_not_kod_do", Kind::Count},
        {6, "cnt_not_kod_posle", Kind::Count},
        {7, "cnt_other", Kind::Count},
        {8, "cnt_otkaz", Kind::Count},
        {9, "cnt_umer", Kind::Count},
    };
    // Made here and captured by value, because the layout is used after the function has returned
    // and must not hold references to the dates.
    const QString title = SummaryReportTitle(begin, end);
    layout.before = [title](xls::XlsSheet& sheet) { sheet.setText(1, 1, title); };
    layout.fixed = [](xls::XlsSheet& sheet, int k, int row) { sheet.setInteger(row, 1, k); };
    layout.after = [](xls::XlsSheet& sheet) { AddTotalsRow(sheet); };
    return layout;
}

// Sheet columns 1 and 2 have no entry: the first gets the running number from `fixed`, the second
// is hidden at the end. VMO, DSP, PName, VKOD, DSO and NName are aliases given in
// RegisterExportStatement.
Layout registerLayout()
{
    Layout layout;
    layout.columns = {
        {3, "Fam", Kind::Text},
        {4, "Im", Kind::Text},
        {5, "Ot", Kind::Text},
        {6, "Dr", Kind::Date},
        {7, "Sex", Kind::Text},
        {8, "Region", Kind::Text},
        {9, "Locality", Kind::Text},
        {10, "Street", Kind::Text},
        {11, "House", Kind::Text},
        {12, "Flat", Kind::Text},
        {13, "DateMO", Kind::Date},
        {14, "VMO", Kind::Text},
        {15, "DSP", Kind::Text},
        {16, "PName", Kind::Text},
        {17, "ObslRG", Kind::Date},
        {18, "ObslUzi", Kind::Date},
        {19, "ObslFGDS", Kind::Date},
        {20, "ObslKalon", Kind::Date},
        {21, "ObslFLG", Kind::Date},
        {22, "CommentMO", Kind::TextNoWrap},
        {23, "DateKOD", Kind::Date},
        {24, "VKOD", Kind::Text},
        {25, "DSO", Kind::Text},
        {26, "NName", Kind::Text},
        {27, "Stad", Kind::Text},
        {28, "CommentKOD", Kind::TextNoWrap},
        {29, "DateKODOkon", Kind::Date},
        {30, "LechHar", Kind::LechHar},
        {31, "LechMesto", Kind::LechMesto},
        {32, "LechMetod", Kind::LechMetod},
        {33, "Rekomend", Kind::TextNoWrap},
    };
    layout.fixed = [](xls::XlsSheet& sheet, int k, int row) { sheet.setInteger(row, 1, k); };
    // the second column of the used range (B) is a service column, never shown
    layout.after = [](xls::XlsSheet& sheet) { sheet.setColumnHidden(sheet.usedRange().firstColumn + 1, true); };
    return layout;
}

// Columns 16 and 19 are missing from the list because `fixed` fills them, with the responsible
// text and the number 1 on each row. The field Count is written as text, as it comes, and not with
// Kind::Count.
Layout prescriptionListLayout(const QString& responsible)
{
    Layout layout;
    layout.columns = {
        {2, "Fam", Kind::Text},       {3, "Im", Kind::Text},        {4, "Ot", Kind::Text},
        {5, "Dr", Kind::Date},        {6, "Sex", Kind::Text},       {7, "Region", Kind::Text},
        {8, "Locality", Kind::Text},  {9, "Street", Kind::Text},    {10, "House", Kind::Text},
        {11, "Flat", Kind::Text},     {12, "DSO", Kind::Text},      {13, "DateVkl", Kind::Date},
        {14, "DateNazn", Kind::Date}, {15, "DateOkon", Kind::Date}, {17, "LS", Kind::Text},
        {18, "Form", Kind::Text},     {20, "Count", Kind::Text},
    };
    layout.fixed = [responsible](xls::XlsSheet& sheet, int k, int row) {
        sheet.setInteger(row, 1, k);
        sheet.setText(row, 16, responsible);
        sheet.setInteger(row, 19, 1);
    };
    return layout;
}

// IsoDate and not Date: here an empty or unreadable date becomes "отсутствует", while Date would
// leave the cell empty or end the export.
Layout uniqueListLayout()
{
    Layout layout;
    layout.columns = {
        {2, "SS", Kind::Text}, {3, "Fam", Kind::Text},    {4, "Im", Kind::Text},
        {5, "Ot", Kind::Text}, {6, "Dr", Kind::IsoDate}, {7, "DateVkl", Kind::IsoDate},
    };
    layout.fixed = [](xls::XlsSheet& sheet, int k, int row) { sheet.setInteger(row, 1, k); };
    return layout;
}

} // namespace

// Only gathers layout, paths and control; no file is touched before Begin. `options` matters to
// two kinds: the summary report takes the period, the prescription list the responsible text.
std::unique_ptr<ExportSheet> MakeExportSheet(ExportKind kind, const ExportPaths& paths, const ExportControl& control,
                                             const ExportSheetOptions& options)
{
    auto state = std::make_unique<ExportSheet::State>();
    switch (kind) {
    case ExportKind::SummaryReport:
        state->layout = summaryLayout(options.begin, options.end);
        break;
    case ExportKind::Register:
        state->layout = registerLayout();
        break;
    case ExportKind::PrescriptionList:
        state->layout = prescriptionListLayout(options.responsible);
        break;
    case ExportKind::PrescriptionListUnique:
        state->layout = uniqueListLayout();
        break;
    }
    state->paths = paths;
    state->control = control;
    return std::unique_ptr<ExportSheet>(new ExportSheet(std::move(state)));
}

ExportResult WriteSummaryReport(const TSQLTable& answer, const QDate& begin, const QDate& end,
                                const ExportPaths& paths, const ExportControl& control)
{
    // The temporary ExportSheet lives to the end of the full expression, so the reference holds
    // until Write has returned.
    return Write(answer, *MakeExportSheet(ExportKind::SummaryReport, paths, control, {begin, end, QString()}));
}

ExportResult WriteRegisterExport(const TSQLTable& answer, const ExportPaths& paths, const ExportControl& control)
{
    return Write(answer, *MakeExportSheet(ExportKind::Register, paths, control));
}

ExportResult WritePrescriptionList(const TSQLTable& answer, const QString& responsible, const ExportPaths& paths,
                                   const ExportControl& control)
{
    return Write(answer, *MakeExportSheet(ExportKind::PrescriptionList, paths, control, {{}, {}, responsible}));
}

ExportResult WritePrescriptionListUnique(const TSQLTable& answer, const ExportPaths& paths,
                                         const ExportControl& control)
{
    return Write(answer, *MakeExportSheet(ExportKind::PrescriptionListUnique, paths, control));
}

} // namespace ketrilon
