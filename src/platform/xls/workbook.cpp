#include "platform/xls/workbook.h"

#include "platform/xls/biff_reader.h"
#include "platform/xls/compound_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

enum : quint16 {
    kFormula = 0x0006,
    kEof = 0x000A,
    kFilePass = 0x002F,
    kFont = 0x0031,
    kContinue = 0x003C,
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kBoundSheet = 0x0085,
    kPalette = 0x0092,
    kStandardWidth = 0x0099,
    kDbCell = 0x00D7,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kDimensions = 0x0200,
    kBlank = 0x0201,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kString = 0x0207,
    kRow = 0x0208,
    kIndex = 0x020B,
    kArray = 0x0221,
    kDefaultRowHeight = 0x0225,
    kTable = 0x0236,
    kRk = 0x027E,
    kStyle = 0x0293,
    kShrFmla = 0x04BC,
    kTableStyles = 0x088E,
    kStyleExt = 0x0892,
    kBof = 0x0809,
};

constexpr int kMaxRecordData = 8224;
constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;
constexpr int kMaxCellText = 32767;
constexpr int kMaxXfs = 4050;
constexpr int kMaxFonts = 510;

// change kinds of a derived format record
enum Change { ChangeWrap = 1, ChangeHidden = 2, ChangeBold = 3, ChangeFill = 4 };

const quint32 kDefaultPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, // 8..15
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, // 16..23
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, // 24..31
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF, // 32..39
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99, // 40..47
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, // 48..55
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333, // 56..63
};
const quint32 kBuiltinColours[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

// Built-in functions a formula may use, with their numbers in the function table.
struct Function
{
    const char* name;
    quint16 index;
};
const Function kFunctions[] = {{"COUNT", 0}, {"SUM", 4}, {"AVERAGE", 5}, {"MIN", 6}, {"MAX", 7}};

int red(quint32 rgb) { return int((rgb >> 16) & 0xFF); }
int green(quint32 rgb) { return int((rgb >> 8) & 0xFF); }
int blue(quint32 rgb) { return int(rgb & 0xFF); }

quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }
quint16 u16(const QByteArray& b, int at) { return u16(b.constData() + at); }
quint32 u32(const QByteArray& b, int at) { return u32(b.constData() + at); }
void put16(QByteArray& b, int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); }
void put32(QByteArray& b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }

void append16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    out.append(b, 2);
}
void append32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}
void appendDouble(QByteArray& out, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
}

void appendRecord(QByteArray& out, quint16 type, const QByteArray& data)
{
    append16(out, type);
    append16(out, quint16(data.size()));
    out += data;
}

QByteArray record(quint16 type, const QByteArray& data)
{
    QByteArray r;
    appendRecord(r, type, data);
    return r;
}

quint16 recordType(const QByteArray& r) { return u16(r, 0); }

// Writes numbers as RK values where that loses nothing.
bool EncodeRk(double v, quint32& rk)
{
    if (!std::isfinite(v))
        return false;
    if (v == std::floor(v) && v >= -536870912.0 && v <= 536870911.0) {
        rk = (quint32(qint32(v)) << 2) | 2;
        return true;
    }
    const double h = v * 100;
    if (h == std::floor(h) && h >= -536870912.0 && h <= 536870911.0 && double(qint32(h)) / 100 == v) {
        rk = (quint32(qint32(h)) << 2) | 3;
        return true;
    }
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    if ((bits & 0x3FFFFFFFFull) == 0) {
        rk = quint32(bits >> 32);
        return true;
    }
    return false;
}

bool isFormulaFollower(quint16 t) { return t == kString || t == kShrFmla || t == kArray || t == kTable; }

// "AB12" or "$AB$12": 0-based row and the column field with its relative flags.
bool parseReference(const QString& text, quint16& row, quint16& columnField)
{
    static const QRegularExpression re(QStringLiteral("^(\\$?)([A-Za-z]{1,3})(\\$?)([0-9]{1,6})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    int column = 0;
    for (QChar ch : m.captured(2).toUpper())
        column = column * 26 + (ch.unicode() - 'A' + 1);
    const int r = m.captured(4).toInt();
    if (column < 1 || column > kMaxColumns || r < 1 || r > kMaxRows)
        return false;
    row = quint16(r - 1);
    columnField = quint16(column - 1);
    if (m.captured(1).isEmpty())
        columnField |= 0x4000; // column relative
    if (m.captured(3).isEmpty())
        columnField |= 0x8000; // row relative
    return true;
}

// Lines a text takes when wrapped in a column `width` units of '0' wide: words are laid out
// greedily with rough glyph widths (capitals, Cyrillic capitals above all, are wider than a
// digit, spaces narrower), explicit line breaks start a new line.
int wrappedLines(const QString& text, double width)
{
    auto glyph = [](QChar ch) {
        if (ch.isSpace())
            return 0.5;
        if (ch.isUpper())
            return ch.unicode() >= 0x0400 ? 1.3 : 1.2;
        if (ch.isPunct())
            return 0.6;
        return 1.0;
    };
    width = qMax(1.0, width - 0.5); // the cell's margins
    int lines = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        ++lines;
        double used = 0;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            double w = 0;
            for (QChar ch : word)
                w += glyph(ch);
            const double needed = used > 0 ? used + 0.5 + w : w;
            if (needed <= width) {
                used = needed;
                continue;
            }
            if (used > 0)
                ++lines;
            while (w > width) { // a word longer than the column breaks where it must
                ++lines;
                w -= width;
            }
            used = w;
        }
    }
    return lines;
}

int fontRecordIndex(int fontIndex) { return fontIndex < 4 ? fontIndex : fontIndex - 1; } // index 4 does not exist
int fontIndexOf(int recordIndex) { return recordIndex < 4 ? recordIndex : recordIndex + 1; }

} // namespace

// ---------------------------------------------------------------------------------- sheet

XlsSheet::Cell& XlsSheet::cellAt(int row, int column)
{
    Q_ASSERT(row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns);
    if (int(rows_.size()) < row)
        rows_.resize(size_t(row));
    std::vector<Cell>& cells = rows_[size_t(row - 1)].cells;
    const quint16 c = quint16(column - 1);
    if (cells.empty() || cells.back().column < c) {
        Cell cell;
        cell.column = c;
        cell.xf = defaultXf(row, column);
        cells.push_back(cell);
        return cells.back();
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), c, [](const Cell& a, quint16 col) { return a.column < col; });
    if (it != cells.end() && it->column == c)
        return *it;
    Cell cell;
    cell.column = c;
    cell.xf = defaultXf(row, column);
    return *cells.insert(it, cell);
}

const XlsSheet::Cell* XlsSheet::findCell(int row, int column) const
{
    if (row < 1 || row > int(rows_.size()) || column < 1 || column > kMaxColumns)
        return nullptr;
    const std::vector<Cell>& cells = rows_[size_t(row - 1)].cells;
    const quint16 c = quint16(column - 1);
    auto it = std::lower_bound(cells.begin(), cells.end(), c, [](const Cell& a, quint16 col) { return a.column < col; });
    return it != cells.end() && it->column == c ? &*it : nullptr;
}

quint16 XlsSheet::defaultXf(int row, int column) const
{
    if (row >= 1 && row <= int(rows_.size())) {
        const QByteArray& r = rows_[size_t(row - 1)].record;
        if (r.size() >= 16 && (u32(r, 12) & 0x80)) // the row has a format of its own
            return quint16((u32(r, 12) >> 16) & 0x0FFF);
    }
    const ColumnInfo& ci = columns_[size_t(column - 1)];
    if (ci.present)
        return ci.xf;
    return book_->xfs_.size() > 15 ? 15 : 0;
}

namespace {
bool inSheet(int row, int column) { return row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns; }
} // namespace

void XlsSheet::setText(int row, int column, const QString& text)
{
    if (!inSheet(row, column))
        return;
    if (text.isEmpty()) { // a cell of the template keeps its format; no new cell is made
        if (findCell(row, column))
            cellAt(row, column).kind = Cell::Blank;
        return;
    }
    Cell& c = cellAt(row, column);
    c.kind = Cell::Text;
    c.index = book_->addString(text.size() > kMaxCellText ? text.left(kMaxCellText) : text);
}

void XlsSheet::setNumber(int row, int column, double value)
{
    if (!inSheet(row, column))
        return;
    Cell& c = cellAt(row, column);
    c.kind = Cell::Number;
    c.number = value;
}

bool XlsSheet::setValue(int row, int column, const QString& text)
{
    if (text.startsWith(QLatin1Char('=')))
        return setFormula(row, column, text);
    setText(row, column, text);
    return inSheet(row, column);
}

bool XlsSheet::setFormula(int row, int column, const QString& formula)
{
    if (!inSheet(row, column))
        return false;
    static const QRegularExpression re(
        QStringLiteral("^=\\s*([A-Za-z]+)\\s*\\(\\s*([$A-Za-z0-9]+)\\s*(?::\\s*([$A-Za-z0-9]+)\\s*)?\\)\\s*$"));
    const auto m = re.match(formula);
    if (!m.hasMatch())
        return false;
    NewFormula f;
    f.text = formula.trimmed();
    const QString name = m.captured(1).toUpper();
    const Function* fn = nullptr;
    for (const Function& candidate : kFunctions)
        if (name == QLatin1String(candidate.name))
            fn = &candidate;
    if (!fn || !parseReference(m.captured(2), f.row1, f.col1))
        return false;
    f.function = fn->index;
    f.area = m.capturedLength(3) > 0;
    if (f.area) {
        if (!parseReference(m.captured(3), f.row2, f.col2))
            return false;
    } else {
        f.row2 = f.row1;
        f.col2 = f.col1;
    }
    Cell& c = cellAt(row, column);
    c.kind = Cell::Formula;
    c.index = quint32(formulas_.size());
    formulas_.push_back(f);
    return true;
}

double XlsSheet::formulaResult(const NewFormula& f, std::vector<int>& visiting, bool* error) const
{
    const int self = int(&f - formulas_.data());
    if (std::find(visiting.begin(), visiting.end(), self) != visiting.end()) {
        *error = true; // a circular reference
        return 0;
    }
    visiting.push_back(self);
    const int r1 = qMin(f.row1, f.row2), r2 = qMax(f.row1, f.row2);
    const int c1 = qMin(f.column(f.col1), f.column(f.col2)), c2 = qMax(f.column(f.col1), f.column(f.col2));
    double sum = 0, low = std::numeric_limits<double>::infinity(), high = -low;
    int count = 0;
    for (int r = r1; r <= r2 && r < int(rows_.size()); ++r) {
        for (const Cell& cell : rows_[size_t(r)].cells) {
            if (cell.column < c1 || cell.column > c2)
                continue;
            if (cell.kind != Cell::Number && cell.kind != Cell::RawFormula && cell.kind != Cell::Formula)
                continue;
            if (cell.kind == Cell::Formula) {
                bool inner = false;
                const double v = formulaResult(formulas_[cell.index], visiting, &inner);
                if (inner) {
                    *error = true;
                    visiting.pop_back();
                    return 0;
                }
                sum += v, low = qMin(low, v), high = qMax(high, v), ++count;
            } else {
                const double v = cell.number;
                sum += v, low = qMin(low, v), high = qMax(high, v), ++count;
            }
        }
    }
    visiting.pop_back();
    switch (f.function) {
    case 0: return count;
    case 4: return sum;
    case 5:
        if (count == 0)
            *error = true; // #DIV/0!
        return count ? sum / count : 0;
    case 6: return count ? low : 0;
    case 7: return count ? high : 0;
    default: return 0;
    }
}

XlsValue XlsSheet::value(int row, int column) const
{
    XlsValue v;
    const Cell* c = findCell(row, column);
    if (!c)
        return v;
    switch (c->kind) {
    case Cell::Blank:
        break;
    case Cell::Number:
        v.kind = XlsValue::Number;
        v.number = c->number;
        break;
    case Cell::Text:
        v.kind = XlsValue::Text;
        v.text = book_->sst_[c->index].text;
        break;
    case Cell::Formula: {
        v.kind = XlsValue::Formula;
        v.text = formulas_[c->index].text;
        std::vector<int> visiting;
        bool error = false;
        v.number = formulaResult(formulas_[c->index], visiting, &error);
        break;
    }
    case Cell::RawFormula:
        v.kind = XlsValue::Formula;
        v.number = c->number;
        break;
    case Cell::Raw:
        v.kind = XlsValue::Other;
        break;
    }
    return v;
}

void XlsSheet::applyXf(int row, int column, int change, quint32 argument)
{
    if (!inSheet(row, column))
        return;
    Cell& c = cellAt(row, column);
    c.xf = quint16(book_->deriveXf(c.xf, change, argument));
}

void XlsSheet::setWrapText(int row, int column, bool on) { applyXf(row, column, ChangeWrap, on); }
void XlsSheet::setFormulaHidden(int row, int column, bool on) { applyXf(row, column, ChangeHidden, on); }
void XlsSheet::setBold(int row, int column, bool on) { applyXf(row, column, ChangeBold, on); }

void XlsSheet::setFillColor(int row, int column, quint32 rgb)
{
    if (!inSheet(row, column))
        return;
    applyXf(row, column, ChangeFill, quint32(book_->paletteIndexFor(rgb & 0xFFFFFF)));
}

namespace {
QByteArray xfOf(const std::vector<QByteArray>& xfs, int index)
{
    return index >= 0 && index < int(xfs.size()) ? xfs[size_t(index)] : QByteArray();
}
} // namespace

bool XlsSheet::wrapText(int row, int column) const
{
    const Cell* c = findCell(row, column);
    const QByteArray xf = xfOf(book_->xfs_, c ? c->xf : defaultXf(row, column));
    return xf.size() >= 20 && (quint8(xf[6]) & 0x08);
}

bool XlsSheet::formulaHidden(int row, int column) const
{
    const Cell* c = findCell(row, column);
    const QByteArray xf = xfOf(book_->xfs_, c ? c->xf : defaultXf(row, column));
    return xf.size() >= 20 && (u16(xf, 4) & 0x02);
}

bool XlsSheet::bold(int row, int column) const
{
    const Cell* c = findCell(row, column);
    const QByteArray xf = xfOf(book_->xfs_, c ? c->xf : defaultXf(row, column));
    if (xf.size() < 20)
        return false;
    const int f = fontRecordIndex(u16(xf, 0));
    if (f < 0 || f >= int(book_->fonts_.size()))
        return false;
    return u16(book_->fonts_[size_t(f)], 6) >= 700;
}

std::optional<quint32> XlsSheet::fillColor(int row, int column) const
{
    const Cell* c = findCell(row, column);
    const QByteArray xf = xfOf(book_->xfs_, c ? c->xf : defaultXf(row, column));
    if (xf.size() < 20 || (u32(xf, 14) >> 26) != 1)
        return std::nullopt;
    return book_->paletteColour(u16(xf, 18) & 0x7F);
}

XlsRange XlsSheet::usedRange() const
{
    XlsRange r;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const auto& cells = rows_[i].cells;
        if (cells.empty())
            continue;
        const int row = int(i) + 1;
        if (!r.firstRow)
            r.firstRow = row;
        r.lastRow = row;
        const int first = cells.front().column + 1, last = cells.back().column + 1;
        r.firstColumn = r.firstColumn ? qMin(r.firstColumn, first) : first;
        r.lastColumn = qMax(r.lastColumn, last);
    }
    return r;
}

void XlsSheet::setColumnHidden(int column, bool hidden)
{
    if (column < 1 || column > kMaxColumns)
        return;
    ColumnInfo& ci = columns_[size_t(column - 1)];
    if (!ci.present) {
        ci.present = true;
        ci.width = defaultWidth_;
        ci.xf = book_->xfs_.size() > 15 ? 15 : 0;
        ci.flags = 0;
    }
    ci.flags = hidden ? (ci.flags | 1) : (ci.flags & ~1);
}

bool XlsSheet::columnHidden(int column) const
{
    return column >= 1 && column <= kMaxColumns && columns_[size_t(column - 1)].present &&
           (columns_[size_t(column - 1)].flags & 1);
}

// ------------------------------------------------------------------------------- workbook

XlsWorkbook::XlsWorkbook() = default;
XlsWorkbook::~XlsWorkbook() = default;

bool XlsWorkbook::fail(const QString& text)
{
    error_ = text;
    return false;
}

bool XlsWorkbook::open(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    if (!open(f)) {
        error_ = QStringLiteral("%1: %2").arg(path, error_);
        return false;
    }
    return true;
}

bool XlsWorkbook::open(QIODevice& device)
{
    if (!device.isReadable())
        return fail(QStringLiteral("the workbook cannot be read: %1").arg(device.errorString()));
    return load(device.readAll());
}

QStringList XlsWorkbook::sheetNames() const
{
    QStringList names;
    for (const QByteArray& r : globals_) {
        if (recordType(r) != kBoundSheet || r.size() < 12)
            continue;
        const QByteArray d = r.mid(4);
        const int cch = quint8(d[6]);
        const bool wide = quint8(d[7]) & 1;
        if (8 + cch * (wide ? 2 : 1) > d.size())
            continue;
        names << (wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(d.constData() + 8), cch)
                       : QString::fromLatin1(d.constData() + 8, cch));
    }
    return names;
}

bool XlsWorkbook::load(const QByteArray& file)
{
    error_.clear();
    globals_.clear();
    fonts_.clear();
    xfs_.clear();
    palette_.assign(std::begin(kDefaultPalette), std::end(kDefaultPalette));
    paletteChanged_ = false;
    sst_.clear();
    plainStrings_.clear();
    derived_.clear();
    substreams_.clear();
    firstSheet_ = -1;
    sheet_.reset();

    compound_ = std::make_unique<CompoundFile>();
    QString error;
    if (!compound_->read(file, &error))
        return fail(QStringLiteral("not an Excel workbook: %1").arg(error));
    if (!compound_->hasStream(QStringLiteral("Workbook"))) {
        if (compound_->hasStream(QStringLiteral("Book")))
            return fail(QStringLiteral("an Excel 5.0/95 workbook; only Excel 97-2003 workbooks are read"));
        return fail(QStringLiteral("not an Excel workbook: the file has no workbook stream"));
    }
    const QByteArray stream = compound_->stream(QStringLiteral("Workbook"));
    if (!parseGlobals(stream)) {
        sheet_.reset();
        return false;
    }
    return true;
}

namespace {
// The end of the substream that starts with a BOF at `offset`: just past its EOF, nested
// substreams (charts in a sheet) included; -1 when it has none.
qint64 substreamEnd(const QByteArray& stream, qint64 offset)
{
    int depth = 0;
    qint64 at = offset;
    while (at + 4 <= stream.size()) {
        const quint16 type = u16(stream.constData() + at);
        const quint16 length = u16(stream.constData() + at + 2);
        if (at + 4 + length > stream.size())
            return -1;
        if (type == kBof)
            ++depth;
        else if (type == kEof && --depth == 0)
            return at + 4 + length;
        at += 4 + length;
    }
    return -1;
}
} // namespace

bool XlsWorkbook::parseGlobals(const QByteArray& stream)
{
    std::vector<BiffRecord> records;
    QString error;
    if (!ReadBiffRecords(stream, records, &error))
        return fail(error);
    if (records.empty() || records[0].type != kBof || records[0].data.size() < 4 || u16(records[0].data, 0) != 0x0600)
        return fail(QStringLiteral("not an Excel 97-2003 workbook stream"));
    if (u16(records[0].data, 2) != 0x0005)
        return fail(QStringLiteral("the workbook stream does not start with the workbook globals"));

    size_t i = 0;
    bool ended = false;
    for (; i < records.size(); ++i) {
        const BiffRecord& r = records[i];
        switch (r.type) {
        case kFilePass:
            return fail(QStringLiteral("the workbook is protected by a password"));
        case kFont:
            if (r.data.size() < 16)
                return fail(QStringLiteral("a font record is too short"));
            fonts_.push_back(r.data);
            break;
        case kXf:
            if (r.data.size() < 20)
                return fail(QStringLiteral("a cell format record is too short"));
            xfs_.push_back(r.data);
            break;
        case kPalette: {
            const int count = r.data.size() >= 2 ? u16(r.data, 0) : 0;
            if (2 + count * 4 > r.data.size())
                return fail(QStringLiteral("the palette record is too short"));
            for (int k = 0; k < qMin(count, 56); ++k)
                palette_[size_t(k)] = quint32(quint8(r.data[2 + 4 * k])) << 16 | quint32(quint8(r.data[3 + 4 * k])) << 8 |
                                      quint8(r.data[4 + 4 * k]);
            break;
        }
        case kSst: {
            QByteArray data = r.data;
            std::vector<int> bounds;
            size_t k = i + 1;
            for (; k < records.size() && records[k].type == kContinue; ++k) {
                bounds.push_back(int(data.size()));
                data += records[k].data;
            }
            QStringList texts;
            std::vector<SstTail> tails;
            if (!BiffReader::ParseSst(data, bounds, texts, &error, &tails))
                return fail(error);
            sst_.reserve(size_t(texts.size()));
            for (int s = 0; s < texts.size(); ++s) {
                SstString str;
                str.text = texts[s];
                str.runCount = tails[size_t(s)].runCount;
                str.extSize = tails[size_t(s)].extSize;
                str.tail = tails[size_t(s)].bytes;
                if (str.tail.isEmpty() && !plainStrings_.contains(str.text))
                    plainStrings_.insert(str.text, quint32(s));
                sst_.push_back(std::move(str));
            }
            globals_.push_back(record(kSst, QByteArray())); // written anew
            i = k - 1;
            continue;
        }
        default:
            break;
        }
        globals_.push_back(record(r.type, r.data));
        if (r.type == kEof) {
            ended = true;
            break;
        }
    }
    if (!ended)
        return fail(QStringLiteral("the workbook globals have no end"));
    if (fonts_.empty() || xfs_.empty())
        return fail(QStringLiteral("the workbook has no fonts or no cell formats"));

    // the sheets' substreams, in the order they lie in the stream
    for (int g = 0; g < int(globals_.size()); ++g) {
        const QByteArray& r = globals_[size_t(g)];
        if (recordType(r) != kBoundSheet || r.size() < 12)
            continue;
        const qint64 offset = u32(r, 4);
        const qint64 end = offset + 4 <= stream.size() && u16(stream.constData() + offset) == kBof
                               ? substreamEnd(stream, offset) : -1;
        if (end < 0)
            return fail(QStringLiteral("a sheet does not lie where the workbook says"));
        Substream s;
        s.oldOffset = offset;
        s.bytes = stream.mid(int(offset), int(end - offset));
        s.boundSheet = g;
        substreams_.push_back(std::move(s));
    }
    std::sort(substreams_.begin(), substreams_.end(), [](const Substream& a, const Substream& b) { return a.oldOffset < b.oldOffset; });
    for (size_t k = 1; k < substreams_.size(); ++k)
        if (substreams_[k].oldOffset < substreams_[k - 1].oldOffset + substreams_[k - 1].bytes.size())
            return fail(QStringLiteral("two sheets overlap in the workbook stream"));

    // the first worksheet in the workbook's own order
    for (const QByteArray& r : globals_) {
        if (recordType(r) != kBoundSheet || r.size() < 12 || quint8(r[4 + 5]) != 0)
            continue;
        for (int k = 0; k < int(substreams_.size()); ++k) {
            const Substream& s = substreams_[size_t(k)];
            if (s.oldOffset != u32(r, 4) || s.bytes.size() < 8 || u16(s.bytes, 6) != 0x0010)
                continue;
            firstSheet_ = k;
            break;
        }
        if (firstSheet_ >= 0)
            break;
    }
    if (firstSheet_ < 0)
        return fail(QStringLiteral("the workbook has no worksheet"));
    const Substream& first = substreams_[size_t(firstSheet_)];
    if (!parseSheet(first.bytes, 0, first.bytes.size()))
        return false;
    const QStringList names = sheetNames();
    const int bound = first.boundSheet;
    int nameIndex = 0;
    for (int g = 0; g < bound; ++g)
        if (recordType(globals_[size_t(g)]) == kBoundSheet)
            ++nameIndex;
    sheet_->name_ = names.value(nameIndex);
    return true;
}

bool XlsWorkbook::parseSheet(const QByteArray& bytes, qint64 offset, qint64 end)
{
    sheet_.reset(new XlsSheet(this));
    XlsSheet& sheet = *sheet_;
    std::vector<BiffRecord> records;
    QString error;
    if (!ReadBiffRecords(bytes.mid(int(offset), int(end - offset)), records, &error))
        return fail(error);

    enum Phase { Head, Cells, Tail } phase = Head;
    int depth = 0;
    XlsSheet::Cell* lastFormula = nullptr;
    auto keep = [&](const BiffRecord& r) {
        (phase == Head ? sheet.head_ : sheet.tail_).push_back(record(r.type, r.data));
    };
    bool ended = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const BiffRecord& r = records[i];
        const QByteArray& d = r.data;
        if (r.type == kBof) {
            ++depth;
            if (depth == 1)
                sheet.head_.push_back(record(r.type, r.data));
            else
                keep(r);
            continue;
        }
        if (r.type == kEof) {
            if (--depth == 0) {
                ended = true;
                break;
            }
            keep(r);
            continue;
        }
        if (depth > 1) { // an embedded chart: kept as it stands
            keep(r);
            continue;
        }
        if (lastFormula && (isFormulaFollower(r.type) || r.type == kContinue)) {
            sheet.raws_[lastFormula->index] += record(r.type, r.data);
            if (r.type == kString)
                lastFormula->kind = XlsSheet::Cell::Raw; // the formula's result is a text
            continue;
        }
        lastFormula = nullptr;
        const bool cellTable = r.type == kRow || r.type == kDbCell || IsCellRecord(r.type);
        if (!cellTable) {
            switch (r.type) {
            case kIndex:
                sheet.indexAt_ = int(sheet.head_.size());
                if (phase != Head)
                    sheet.indexAt_ = 1;
                continue;
            case kColInfo:
                if (d.size() >= 10) {
                    const int first = u16(d, 0), last = qMin(int(u16(d, 2)), kMaxColumns - 1);
                    for (int c = first; c <= last; ++c) {
                        auto& ci = sheet.columns_[size_t(c)];
                        ci.present = true;
                        ci.width = u16(d, 4);
                        ci.xf = u16(d, 6);
                        ci.flags = u16(d, 8);
                    }
                }
                if (phase == Head && sheet.colInfoAt_ < 0)
                    sheet.colInfoAt_ = int(sheet.head_.size());
                continue;
            case kDimensions:
                if (phase == Head) {
                    sheet.dimensionsAt_ = int(sheet.head_.size());
                    keep(r);
                }
                continue;
            case kDefColWidth:
                if (phase == Head)
                    sheet.defColWidthAt_ = int(sheet.head_.size());
                if (d.size() >= 2 && sheet.defaultWidth_ == 8 * 256)
                    sheet.defaultWidth_ = quint16(qMin(255, int(u16(d, 0))) * 256);
                break;
            case kStandardWidth:
                if (d.size() >= 2)
                    sheet.defaultWidth_ = u16(d, 0);
                break;
            case kDefaultRowHeight:
                if (d.size() >= 4 && u16(d, 2) > 0 && u16(d, 2) < 0x8000)
                    sheet.defaultRowHeight_ = u16(d, 2);
                break;
            default:
                break;
            }
            if (phase == Cells)
                phase = Tail;
            keep(r);
            continue;
        }
        if (phase == Head)
            phase = Cells;
        if (r.type == kRow) {
            if (d.size() >= 16) {
                const int row = u16(d, 0);
                if (int(sheet.rows_.size()) <= row)
                    sheet.rows_.resize(size_t(row) + 1);
                sheet.rows_[size_t(row)].record = d.left(16);
            }
            continue;
        }
        if (r.type == kDbCell)
            continue; // laid out anew
        bool badIndex = false;
        const bool decoded = DecodeCellRecord(r.type, d, [&](const BiffCell& b) {
            if (b.column >= kMaxColumns)
                return;
            XlsSheet::Cell& c = sheet.cellAt(b.row + 1, b.column + 1);
            c.xf = quint16(b.xf);
            switch (b.kind) {
            case BiffCell::Blank:
                c.kind = XlsSheet::Cell::Blank;
                return;
            case BiffCell::Number:
                c.kind = XlsSheet::Cell::Number;
                c.number = b.number;
                return;
            case BiffCell::SharedString:
                if (b.sst >= sst_.size()) {
                    badIndex = true;
                    return;
                }
                c.kind = XlsSheet::Cell::Text;
                c.index = b.sst;
                return;
            case BiffCell::Text:
                if (r.type == kLabel) { // rich text (RSTRING) is kept as it stands
                    c.kind = XlsSheet::Cell::Text;
                    c.index = addString(b.text);
                    return;
                }
                break;
            default:
                break;
            }
            // formulas with their follow-up records, Booleans, errors and rich text: as read
            c.kind = b.kind == BiffCell::Formula && b.numericResult ? XlsSheet::Cell::RawFormula : XlsSheet::Cell::Raw;
            c.number = b.number;
            c.index = quint32(sheet.raws_.size());
            sheet.raws_.push_back(record(r.type, d));
            if (b.kind == BiffCell::Formula)
                lastFormula = &c;
        }, &error);
        if (!decoded)
            return fail(error);
        if (badIndex)
            return fail(QStringLiteral("a cell names a shared string that does not exist"));
    }
    if (!ended)
        return fail(QStringLiteral("the first worksheet has no end"));
    if (sheet.dimensionsAt_ < 0) {
        sheet.dimensionsAt_ = int(sheet.head_.size());
        sheet.head_.push_back(record(kDimensions, QByteArray(14, '\0')));
    }
    if (sheet.colInfoAt_ < 0)
        sheet.colInfoAt_ = sheet.dimensionsAt_;
    sheet.indexAt_ = qBound(1, sheet.indexAt_, int(sheet.head_.size()));
    return true;
}

quint32 XlsWorkbook::addString(const QString& text)
{
    auto it = plainStrings_.constFind(text);
    if (it != plainStrings_.constEnd())
        return it.value();
    const quint32 index = quint32(sst_.size());
    SstString s;
    s.text = text;
    sst_.push_back(std::move(s));
    plainStrings_.insert(text, index);
    return index;
}

int XlsWorkbook::boldFont(int font)
{
    // `font` carries the wanted weight in its top bit: set for bold
    const bool on = font & 0x10000;
    int record = fontRecordIndex(font & 0xFFFF);
    if (record < 0 || record >= int(fonts_.size()))
        record = 0;
    QByteArray f = fonts_[size_t(record)];
    put16(f, 6, on ? 700 : 400);
    put16(f, 2, on ? (u16(f, 2) | 1) : (u16(f, 2) & ~1));
    for (size_t k = 0; k < fonts_.size(); ++k)
        if (fonts_[k] == f)
            return fontIndexOf(int(k));
    if (int(fonts_.size()) >= kMaxFonts)
        return font & 0xFFFF;
    fonts_.push_back(f);
    return fontIndexOf(int(fonts_.size()) - 1);
}

std::optional<quint32> XlsWorkbook::paletteColour(int index) const
{
    if (index >= 0 && index < 8)
        return kBuiltinColours[index];
    if (index >= 8 && index < 64)
        return palette_[size_t(index - 8)];
    return std::nullopt; // system colours
}

int XlsWorkbook::paletteIndexFor(quint32 wanted)
{
    for (int k = 0; k < 56; ++k)
        if (palette_[size_t(k)] == wanted)
            return k + 8;
    // the slots that fonts and formats refer to stay as they are
    std::vector<bool> used(64, false);
    auto mark = [&](int index) {
        if (index >= 0 && index < 64)
            used[size_t(index)] = true;
    };
    for (const QByteArray& f : fonts_)
        mark(u16(f, 4));
    for (const QByteArray& x : xfs_) {
        const quint32 borders = u32(x, 10), more = u32(x, 14);
        mark(int((borders >> 16) & 0x7F));
        mark(int((borders >> 23) & 0x7F));
        mark(int(more & 0x7F));
        mark(int((more >> 7) & 0x7F));
        mark(int((more >> 14) & 0x7F));
        mark(u16(x, 18) & 0x7F);
        mark((u16(x, 18) >> 7) & 0x7F);
    }
    auto duplicated = [&](int slot) {
        for (int k = 0; k < 56; ++k)
            if (k != slot - 8 && palette_[size_t(k)] == palette_[size_t(slot - 8)])
                return true;
        return false;
    };
    int chosen = -1;
    for (int slot = 63; slot >= 16 && chosen < 0; --slot) // a colour the palette holds twice first
        if (!used[size_t(slot)] && duplicated(slot))
            chosen = slot;
    for (int slot = 63; slot >= 16 && chosen < 0; --slot)
        if (!used[size_t(slot)])
            chosen = slot;
    if (chosen >= 0) {
        palette_[size_t(chosen - 8)] = wanted;
        paletteChanged_ = true;
        return chosen;
    }
    // every slot in use: the nearest colour
    int best = 8;
    long bestDistance = std::numeric_limits<long>::max();
    for (int k = 0; k < 56; ++k) {
        const quint32 p = palette_[size_t(k)];
        const long dr = red(p) - red(wanted), dg = green(p) - green(wanted), db = blue(p) - blue(wanted);
        const long d = dr * dr + dg * dg + db * db;
        if (d < bestDistance)
            bestDistance = d, best = k + 8;
    }
    return best;
}

int XlsWorkbook::deriveXf(int xf, int change, quint32 argument)
{
    if (xf < 0 || xf >= int(xfs_.size()))
        xf = xfs_.size() > 15 ? 15 : 0;
    const quint64 key = (quint64(change) << 32) | argument;
    auto found = derived_.find({xf, key});
    if (found != derived_.end())
        return found->second;
    QByteArray x = xfs_[size_t(xf)];
    quint8 used = quint8(x[9]);
    switch (change) {
    case ChangeWrap:
        x[6] = char(argument ? (quint8(x[6]) | 0x08) : (quint8(x[6]) & ~0x08));
        used |= 0x10;
        break;
    case ChangeHidden:
        put16(x, 4, argument ? (u16(x, 4) | 0x02) : (u16(x, 4) & ~0x02));
        used |= 0x80;
        break;
    case ChangeBold:
        put16(x, 0, quint16(boldFont(u16(x, 0) | (argument ? 0x10000 : 0))));
        used |= 0x08;
        break;
    case ChangeFill: {
        quint32 more = u32(x, 14);
        more = (more & 0x03FFFFFFu) | (1u << 26); // solid
        put32(x, 14, more);
        put16(x, 18, quint16((u16(x, 18) & 0xC000) | (64 << 7) | (argument & 0x7F)));
        used |= 0x40;
        break;
    }
    default:
        break;
    }
    x[9] = char(used);
    put16(x, 4, u16(x, 4) & ~0x0004);           // a cell format, never a style
    put32(x, 14, u32(x, 14) & ~(1u << 25));     // no extension record describes the new one
    int result = -1;
    for (size_t k = 0; k < xfs_.size(); ++k)
        if (xfs_[k] == x) {
            result = int(k);
            break;
        }
    if (result < 0) {
        if (int(xfs_.size()) >= kMaxXfs) {
            result = xf; // the format table is full: the cell keeps its format
        } else {
            xfs_.push_back(x);
            result = int(xfs_.size()) - 1;
        }
    }
    derived_[{xf, key}] = result;
    return result;
}

// --------------------------------------------------------------------------------- writing

void XlsWorkbook::countStringUses(quint32& total) const
{
    total = 0;
    for (const auto& row : sheet_->rows_)
        for (const auto& c : row.cells)
            if (c.kind == XlsSheet::Cell::Text)
                ++total;
    for (int k = 0; k < int(substreams_.size()); ++k) {
        if (k == firstSheet_)
            continue;
        const QByteArray& b = substreams_[size_t(k)].bytes;
        for (int at = 0; at + 4 <= b.size();) {
            if (u16(b, at) == kLabelSst)
                ++total;
            at += 4 + u16(b, at + 2);
        }
    }
}

QByteArray XlsWorkbook::writeSst(qint64 base, QByteArray& extsst) const
{
    QByteArray out;
    const quint32 unique = quint32(sst_.size());
    quint32 total = 0;
    countStringUses(total);
    const int perBucket = qMax(8, int(unique / 128) + 1);
    extsst.clear();
    append16(extsst, quint16(perBucket));

    QByteArray current; // data of the record being filled
    qint64 currentStart = 0; // its header's position in `out`
    quint16 currentType = kSst;
    auto flush = [&](quint16 nextType) {
        appendRecord(out, currentType, current);
        current.clear();
        currentType = nextType;
        currentStart = out.size();
    };
    append32(current, total);
    append32(current, unique);
    for (quint32 i = 0; i < unique; ++i) {
        const SstString& s = sst_[i];
        bool wide = false;
        for (QChar ch : s.text)
            if (ch.unicode() > 0xFF) {
                wide = true;
                break;
            }
        const int charSize = wide ? 2 : 1;
        const int header = 3 + (s.runCount ? 2 : 0) + (s.extSize ? 4 : 0);
        if (current.size() + header + (s.text.isEmpty() ? 0 : charSize) > kMaxRecordData)
            flush(kContinue);
        if (i % quint32(perBucket) == 0) {
            append32(extsst, quint32(base + currentStart + 4 + current.size()));
            append16(extsst, quint16(4 + current.size()));
            append16(extsst, 0);
        }
        append16(current, quint16(s.text.size()));
        current.append(char((wide ? 1 : 0) | (s.runCount ? 8 : 0) | (s.extSize ? 4 : 0)));
        if (s.runCount)
            append16(current, s.runCount);
        if (s.extSize)
            append32(current, s.extSize);
        int done = 0;
        while (done < s.text.size()) {
            int room = (kMaxRecordData - int(current.size())) / charSize;
            if (room <= 0) {
                flush(kContinue);
                current.append(char(wide ? 1 : 0)); // a continued text says again how it is stored
                room = (kMaxRecordData - 1) / charSize;
            }
            const int n = qMin(room, int(s.text.size()) - done);
            if (wide) {
                for (int k = 0; k < n; ++k)
                    append16(current, s.text[done + k].unicode());
            } else {
                for (int k = 0; k < n; ++k)
                    current.append(char(s.text[done + k].unicode()));
            }
            done += n;
        }
        int tailDone = 0; // runs and phonetic data split anywhere
        while (tailDone < s.tail.size()) {
            if (current.size() >= kMaxRecordData)
                flush(kContinue);
            const int n = qMin(kMaxRecordData - int(current.size()), int(s.tail.size()) - tailDone);
            current.append(s.tail.constData() + tailDone, n);
            tailDone += n;
        }
    }
    flush(kContinue);
    return out;
}

QByteArray XlsWorkbook::writeGlobals(std::vector<int>& boundSheetAt)
{
    QByteArray out;
    out.reserve(64 * 1024);
    bool fontsDone = false, xfsDone = false, sstDone = false, paletteDone = false;
    bool hasPalette = false, hasSst = false;
    int paletteAfter = -1, firstBoundSheet = -1;
    for (int g = 0; g < int(globals_.size()); ++g) {
        const quint16 t = recordType(globals_[size_t(g)]);
        if (t == kPalette)
            hasPalette = true;
        if (t == kSst)
            hasSst = true;
        if (t == kStyle || t == kStyleExt || t == kTableStyles || t == kXf)
            paletteAfter = g;
        if (t == kBoundSheet && firstBoundSheet < 0)
            firstBoundSheet = g;
    }
    auto writePalette = [&]() {
        QByteArray d;
        append16(d, 56);
        for (quint32 c : palette_) {
            d.append(char(red(c)));
            d.append(char(green(c)));
            d.append(char(blue(c)));
            d.append('\0');
        }
        appendRecord(out, kPalette, d);
        paletteDone = true;
    };
    auto writeStrings = [&]() {
        QByteArray extsst;
        out += writeSst(out.size(), extsst);
        appendRecord(out, kExtSst, extsst);
        sstDone = true;
    };
    boundSheetAt.clear();
    for (int g = 0; g < int(globals_.size()); ++g) {
        const QByteArray& r = globals_[size_t(g)];
        const quint16 t = recordType(r);
        if (!hasPalette && paletteChanged_ && !paletteDone && (g == firstBoundSheet || t == kEof))
            writePalette();
        switch (t) {
        case kFont:
            if (!fontsDone)
                for (const QByteArray& f : fonts_)
                    appendRecord(out, kFont, f);
            fontsDone = true;
            break;
        case kXf:
            if (!xfsDone)
                for (const QByteArray& x : xfs_)
                    appendRecord(out, kXf, x);
            xfsDone = true;
            break;
        case kPalette:
            if (!paletteDone)
                writePalette();
            break;
        case kSst:
            if (!sstDone)
                writeStrings();
            break;
        case kExtSst:
            break; // written after the strings
        case kEof:
            if (!hasSst && !sst_.empty() && !sstDone)
                writeStrings();
            out += r;
            break;
        case kBoundSheet:
            boundSheetAt.push_back(int(out.size()));
            out += r;
            break;
        default:
            out += r;
            break;
        }
        if (g == paletteAfter && !hasPalette && paletteChanged_ && !paletteDone)
            writePalette();
    }
    return out;
}

int XlsWorkbook::wrappedRowHeight(const std::vector<XlsSheet::Cell>& cells) const
{
    int height = 0;
    for (const auto& c : cells) {
        if (c.kind != XlsSheet::Cell::Text || c.xf >= xfs_.size() || !(quint8(xfs_[c.xf][6]) & 0x08))
            continue;
        const auto& ci = sheet_->columns_[c.column];
        const double width = (ci.present ? ci.width : sheet_->defaultWidth_) / 256.0;
        const int font = fontRecordIndex(u16(xfs_[c.xf], 0));
        const int fontHeight = font >= 0 && font < int(fonts_.size()) ? u16(fonts_[size_t(font)], 0) : 200;
        const int lines = wrappedLines(sst_[c.index].text, width);
        height = qMax(height, qMin(8190, int(std::lround(lines * fontHeight * 1.275))));
    }
    return height;
}

QByteArray XlsWorkbook::writeSheet(qint64 base)
{
    XlsSheet& s = *sheet_;
    QByteArray out;
    out.reserve(int(qMin<qint64>(qint64(s.rows_.size()) * 64 * 8 + 4096, 512LL * 1024 * 1024)));

    // rows in blocks of 32
    std::vector<int> present;
    for (int r = 0; r < int(s.rows_.size()); ++r)
        if (!s.rows_[size_t(r)].cells.empty() || !s.rows_[size_t(r)].record.isEmpty())
            present.push_back(r);
    std::vector<std::pair<size_t, size_t>> blocks; // [first, last) into present
    for (size_t k = 0; k < present.size();) {
        size_t e = k;
        while (e < present.size() && present[e] / 32 == present[k] / 32)
            ++e;
        blocks.push_back({k, e});
        k = e;
    }

    int indexPos = -1, defColWidthPos = -1;
    auto writeIndexPlaceholder = [&]() {
        indexPos = int(out.size());
        appendRecord(out, kIndex, QByteArray(16 + 4 * int(blocks.size()), '\0'));
    };
    auto writeColumns = [&]() {
        for (int c = 0; c < kMaxColumns;) {
            const auto& ci = s.columns_[size_t(c)];
            if (!ci.present) {
                ++c;
                continue;
            }
            int e = c;
            while (e + 1 < kMaxColumns && s.columns_[size_t(e + 1)].present && s.columns_[size_t(e + 1)].width == ci.width &&
                   s.columns_[size_t(e + 1)].xf == ci.xf && s.columns_[size_t(e + 1)].flags == ci.flags)
                ++e;
            QByteArray d;
            append16(d, quint16(c));
            append16(d, quint16(e));
            append16(d, ci.width);
            append16(d, ci.xf);
            append16(d, ci.flags);
            append16(d, 0);
            appendRecord(out, kColInfo, d);
            c = e + 1;
        }
    };
    const XlsRange used = s.usedRange();
    for (int h = 0; h <= int(s.head_.size()); ++h) {
        if (h == s.indexAt_)
            writeIndexPlaceholder();
        if (h == s.colInfoAt_)
            writeColumns();
        if (h == int(s.head_.size()))
            break;
        if (h == s.defColWidthAt_)
            defColWidthPos = int(out.size());
        if (h == s.dimensionsAt_) {
            QByteArray d;
            append32(d, used.lastRow ? quint32(used.firstRow - 1) : 0);
            append32(d, quint32(used.lastRow));
            append16(d, used.lastColumn ? quint16(used.firstColumn - 1) : 0);
            append16(d, quint16(used.lastColumn));
            append16(d, 0);
            appendRecord(out, kDimensions, d);
            continue;
        }
        out += s.head_[size_t(h)];
    }

    // the cell table
    std::vector<quint32> dbcells;
    std::vector<double> results(s.formulas_.size());
    for (size_t f = 0; f < s.formulas_.size(); ++f) {
        std::vector<int> visiting;
        bool error = false;
        results[f] = s.formulaResult(s.formulas_[f], visiting, &error);
        if (error)
            results[f] = std::numeric_limits<double>::quiet_NaN(); // written as #DIV/0!
    }
    for (const auto& [from, to] : blocks) {
        const int firstRowPos = int(out.size());
        for (size_t k = from; k < to; ++k) {
            const int r = present[k];
            const auto& row = s.rows_[size_t(r)];
            QByteArray d = row.record;
            if (d.size() < 16) { // a new row: as high as its wrapped texts need
                d = QByteArray(16, '\0');
                put16(d, 6, s.defaultRowHeight_);
                put32(d, 12, 0x000F0100);
                const int height = wrappedRowHeight(row.cells);
                if (height > s.defaultRowHeight_) {
                    put16(d, 6, quint16(height));
                    put32(d, 12, 0x000F0140); // a height of its own
                }
            }
            put16(d, 0, quint16(r));
            put16(d, 2, row.cells.empty() ? 0 : row.cells.front().column);
            put16(d, 4, row.cells.empty() ? 0 : quint16(row.cells.back().column + 1));
            appendRecord(out, kRow, d);
        }
        std::vector<int> cellStarts;
        for (size_t k = from; k < to; ++k) {
            const int r = present[k];
            cellStarts.push_back(int(out.size()));
            for (const auto& c : s.rows_[size_t(r)].cells) {
                char head[6];
                qToLittleEndian<quint16>(quint16(r), head);
                qToLittleEndian<quint16>(c.column, head + 2);
                qToLittleEndian<quint16>(c.xf, head + 4);
                switch (c.kind) {
                case XlsSheet::Cell::Blank:
                    append16(out, kBlank);
                    append16(out, 6);
                    out.append(head, 6);
                    break;
                case XlsSheet::Cell::Number: {
                    quint32 rk = 0;
                    if (EncodeRk(c.number, rk)) {
                        append16(out, kRk);
                        append16(out, 10);
                        out.append(head, 6);
                        append32(out, rk);
                    } else {
                        append16(out, kNumber);
                        append16(out, 14);
                        out.append(head, 6);
                        appendDouble(out, c.number);
                    }
                    break;
                }
                case XlsSheet::Cell::Text:
                    append16(out, kLabelSst);
                    append16(out, 10);
                    out.append(head, 6);
                    append32(out, c.index);
                    break;
                case XlsSheet::Cell::Formula: {
                    const auto& f = s.formulas_[c.index];
                    QByteArray tokens;
                    if (f.area) {
                        tokens.append(char(0x25)); // area reference
                        append16(tokens, f.row1);
                        append16(tokens, f.row2);
                        append16(tokens, f.col1);
                        append16(tokens, f.col2);
                    } else {
                        tokens.append(char(0x24)); // cell reference
                        append16(tokens, f.row1);
                        append16(tokens, f.col1);
                    }
                    tokens.append(char(0x42)); // function with a variable argument count
                    tokens.append(char(1));
                    append16(tokens, f.function);
                    QByteArray d(head, 6);
                    const double v = results[c.index];
                    if (std::isnan(v)) {
                        d += QByteArray("\x02\x00\x07\x00\x00\x00\xFF\xFF", 8); // #DIV/0!
                    } else {
                        appendDouble(d, v);
                    }
                    append16(d, 0);  // flags
                    append32(d, 0);  // reserved
                    append16(d, quint16(tokens.size()));
                    d += tokens;
                    appendRecord(out, kFormula, d);
                    break;
                }
                case XlsSheet::Cell::Raw:
                case XlsSheet::Cell::RawFormula: {
                    const int at = int(out.size());
                    out += s.raws_[c.index];
                    put16(out, at + 4 + 4, c.xf); // the format may have changed
                    break;
                }
                }
            }
        }
        const int dbPos = int(out.size());
        QByteArray d;
        append32(d, quint32(dbPos - firstRowPos));
        for (size_t k = 0; k < cellStarts.size(); ++k) {
            const int rel = k == 0 ? cellStarts[0] - (firstRowPos + 20) : cellStarts[k] - cellStarts[k - 1];
            append16(d, quint16(qMin(rel, 0xFFFF)));
        }
        appendRecord(out, kDbCell, d);
        dbcells.push_back(quint32(base + dbPos));
    }
    for (const QByteArray& r : s.tail_)
        out += r;
    appendRecord(out, kEof, QByteArray());

    // INDEX, now that the positions are known
    if (indexPos >= 0) {
        const int d = indexPos + 4;
        put32(out, d + 4, present.empty() ? 0 : quint32(present.front()));
        put32(out, d + 8, present.empty() ? 0 : quint32(present.back() + 1));
        put32(out, d + 12, defColWidthPos >= 0 ? quint32(base + defColWidthPos) : 0);
        for (size_t k = 0; k < dbcells.size(); ++k)
            put32(out, d + 16 + 4 * int(k), dbcells[k]);
    }
    return out;
}

QByteArray XlsWorkbook::toBytes()
{
    if (!sheet_)
        return QByteArray();
    std::vector<int> boundSheetAt;
    QByteArray stream = writeGlobals(boundSheetAt);
    std::vector<qint64> newOffsets(substreams_.size());
    for (size_t k = 0; k < substreams_.size(); ++k) {
        const qint64 base = stream.size();
        newOffsets[k] = base;
        if (int(k) == firstSheet_) {
            stream += writeSheet(base);
            continue;
        }
        // another sheet as it was read; its INDEX holds positions in the stream
        QByteArray bytes = substreams_[k].bytes;
        const qint64 delta = base - substreams_[k].oldOffset;
        int depth = 0;
        for (int at = 0; at + 4 <= bytes.size();) {
            const quint16 type = u16(bytes, at), length = u16(bytes, at + 2);
            if (type == kBof)
                ++depth;
            else if (type == kEof)
                --depth;
            else if (type == kIndex && depth == 1 && length >= 16) {
                if (u32(bytes, at + 4 + 12))
                    put32(bytes, at + 4 + 12, quint32(u32(bytes, at + 4 + 12) + delta));
                for (int p = 16; p + 4 <= length; p += 4)
                    put32(bytes, at + 4 + p, quint32(u32(bytes, at + 4 + p) + delta));
            }
            at += 4 + length;
        }
        stream += bytes;
    }
    // each BOUNDSHEET gets its sheet's new position
    int b = 0;
    for (int g = 0; g < int(globals_.size()); ++g) {
        if (recordType(globals_[size_t(g)]) != kBoundSheet)
            continue;
        const int at = boundSheetAt[size_t(b++)];
        for (size_t k = 0; k < substreams_.size(); ++k)
            if (substreams_[k].boundSheet == g)
                put32(stream, at + 4, quint32(newOffsets[k]));
    }
    // as Excel writes it: never smaller than 4096 bytes, so that it stays out of the mini stream
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    compound_->setStream(QStringLiteral("Workbook"), stream);
    return compound_->write();
}

bool XlsWorkbook::save(QIODevice& device)
{
    if (!sheet_)
        return fail(QStringLiteral("no workbook is open"));
    const QByteArray bytes = toBytes();
    if (device.write(bytes) != bytes.size())
        return fail(device.errorString());
    return true;
}

bool XlsWorkbook::saveAs(const QString& path)
{
    if (!sheet_)
        return fail(QStringLiteral("no workbook is open"));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    if (!save(f)) {
        f.cancelWriting();
        return false;
    }
    if (!f.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    return true;
}
