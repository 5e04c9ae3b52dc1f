// Reading a workbook: the compound file's workbook stream, its globals (fonts, formats,
// palette, shared strings, sheets) and the first worksheet's records and cells.

#include "platform/xls/workbook.h"

#include "platform/xls/biff_reader.h"
#include "platform/xls/biff_records.h"
#include "platform/xls/compound_file.h"

namespace xls {

using namespace biff;

// Everything from an earlier workbook is dropped first, so that one object can load several files
// in turn and a failed load leaves no old cells behind.
bool XlsWorkbook::load(const QByteArray& file)
{
    error_.clear();
    globals_.clear();
    fonts_.clear();
    xfs_.clear();
    // These colours hold unless the file has a PALETTE record, which may replace just the first
    // few.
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
        // Excel 5.0 and 95 name their stream "Book"; telling them apart gives a clearer message.
        if (compound_->hasStream(QStringLiteral("Book")))
            return fail(QStringLiteral("an Excel 5.0/95 workbook; only Excel 97-2003 workbooks are read"));
        return fail(QStringLiteral("not an Excel workbook: the file has no workbook stream"));
    }
    const QByteArray stream = compound_->stream(QStringLiteral("Workbook"));
    if (!parseGlobals(stream)) {
        // parseSheet() creates the sheet before it reads the records, so a failure can leave it
        // half filled. Dropping it makes firstWorksheet() null.
        sheet_.reset();
        return false;
    }
    return true;
}

namespace {

// Records that belong to the FORMULA record before them and have to stay with it.
bool isFormulaFollower(quint16 t) { return t == kString || t == kShrFmla || t == kArray || t == kTable; }

// The end of the substream that starts with a BOF at `offset`: just past its EOF, nested
// substreams (charts in a sheet) included; -1 when it has none.
qint64 substreamEnd(const QByteArray& stream, qint64 offset)
{
    // Counts the open BOFs: a sheet's own makes it 1, a chart inside it 2, the chart's EOF takes
    // it back to 1 and the sheet's EOF to 0, where the substream ends.
    int depth = 0;
    qint64 at = offset;
    while (at + 4 <= stream.size()) {
        const quint16 type = u16(stream.constData() + at);
        const quint16 length = u16(stream.constData() + at + 2);
        // A record that claims more bytes than are left means a truncated stream.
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
bool fail(QString* error, const QString& text)
{
    *error = text;
    return false;
}

} // namespace

bool XlsWorkbook::parseGlobals(const QByteArray& stream)
{
    std::vector<BiffRecord> records;
    QString error;
    if (!ReadBiffRecords(stream, records, &error))
        return fail(error);
    // A BOF record begins with the version, 0x0600 for BIFF8, and the kind of substream, 0x0005
    // for the globals.
    if (records.empty() || records[0].type != kBof || records[0].data.size() < 4 || u16(records[0].data, 0) != 0x0600)
        return fail(QStringLiteral("not an Excel 97-2003 workbook stream"));
    if (u16(records[0].data, 2) != 0x0005)
        return fail(QStringLiteral("the workbook stream does not start with the workbook globals"));
    // The order matters: the sheets are found through the BOUNDSHEET records in the globals, and
    // the cells need the shared strings. The first step to fail has set the error and stops the
    // rest.
    return readGlobalRecords(records) && findSubstreams(stream) && openFirstWorksheet();
}

// The globals up to their EOF: fonts, formats, the palette and the shared strings into their
// tables, every record kept in order (SST as a place holder: it is written anew).
bool XlsWorkbook::readGlobalRecords(const std::vector<BiffRecord>& records)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const BiffRecord& r = records[i];
        switch (r.type) {
        // The contents of the records after FILEPASS are encrypted, so reading ends here.
        case kFilePass:
            return fail(QStringLiteral("the workbook is protected by a password"));
        case kFont:
            if (r.data.size() < 16)
                return fail(QStringLiteral("a font record is too short"));
            fonts_.push_back(r.data);
            break;
        case kXf:
            // Checked once on reading, because deriveXf() and paletteIndexFor() read fixed offsets
            // up to byte 19 without testing.
            if (r.data.size() < 20)
                return fail(QStringLiteral("a cell format record is too short"));
            xfs_.push_back(r.data);
            break;
        case kPalette: {
            const int count = r.data.size() >= 2 ? u16(r.data, 0) : 0;
            // Two bytes of count and four for each colour: 56 colours need 226 bytes.
            if (2 + count * 4 > r.data.size())
                return fail(QStringLiteral("the palette record is too short"));
            // Each entry is red, green, blue and an unused byte, so 12 34 56 00 in hex becomes
            // 0x123456. Entries past 56 have no slot and are left out.
            for (int k = 0; k < qMin(count, 56); ++k)
                palette_[size_t(k)] = quint32(quint8(r.data[2 + 4 * k])) << 16 | quint32(quint8(r.data[3 + 4 * k])) << 8 |
                                      quint8(r.data[4 + 4 * k]);
            break;
        }
        case kSst:
            if (!readSst(records, i))
                return false;
            globals_.push_back(record(kSst, QByteArray())); // written anew
            // Skips the push below, which would store a record a second time; readSst() has moved
            // `i` to the last CONTINUE.
            continue;
        default:
            break;
        }
        globals_.push_back(record(r.type, r.data));
        // The sheets' substreams follow this EOF in the same stream, so the loop must not run on.
        // The first font and the first format serve as fallbacks elsewhere, hence the test that
        // both exist.
        if (r.type == kEof) {
            if (fonts_.empty() || xfs_.empty())
                return fail(QStringLiteral("the workbook has no fonts or no cell formats"));
            return true;
        }
    }
    return fail(QStringLiteral("the workbook globals have no end"));
}

// The SST at records[i] with its CONTINUE records; `i` is left on the last of them.
bool XlsWorkbook::readSst(const std::vector<BiffRecord>& records, size_t& i)
{
    QByteArray data = records[i].data;
    std::vector<int> bounds;
    size_t k = i + 1;
    for (; k < records.size() && records[k].type == kContinue; ++k) {
        // Notes where each CONTINUE begins in the joined data: an SST of 8,000 bytes with
        // continuations of 5,000 and 100 gives 8000 and 13000. The parser needs these places
        // because characters that run across one resume with a fresh flag byte.
        bounds.push_back(int(data.size()));
        data += records[k].data;
    }
    i = k - 1;
    QStringList texts;
    std::vector<SstTail> tails;
    QString error;
    if (!BiffReader::ParseSst(data, bounds, texts, &error, &tails))
        return fail(error);
    sst_.reserve(size_t(texts.size()));
    for (int s = 0; s < texts.size(); ++s) {
        SstString str;
        str.text = texts[s];
        str.runCount = tails[size_t(s)].runCount;
        str.extSize = tails[size_t(s)].extSize;
        str.tail = tails[size_t(s)].bytes;
        // Only strings without a tail can be shared with plain cells. Of equal ones the first is
        // entered; the others keep their places, since cells refer to strings by position.
        if (str.tail.isEmpty() && !plainStrings_.contains(str.text))
            plainStrings_.insert(str.text, quint32(s));
        sst_.push_back(std::move(str));
    }
    return true;
}

// The sheets' substreams, in the order they lie in the stream.
bool XlsWorkbook::findSubstreams(const QByteArray& stream)
{
    for (int g = 0; g < int(globals_.size()); ++g) {
        const QByteArray& r = globals_[size_t(g)];
        if (recordType(r) != kBoundSheet || r.size() < 12)
            continue;
        // The records in globals_ include their 4-byte header, so the sheet's offset, first in the
        // data, is at 4.
        const qint64 offset = u32(r, 4);
        // The offset is tested against the stream's size before anything is read there, and it has
        // to point at a BOF, which substreamEnd() counts on.
        const qint64 end = offset + 4 <= stream.size() && u16(stream.constData() + offset) == kBof
                               ? substreamEnd(stream, offset) : -1;
        if (end < 0)
            return fail(QStringLiteral("a sheet does not lie where the workbook says"));
        Substream s;
        s.oldOffset = offset;
        s.bytes = stream.mid(int(offset), int(end - offset));
        // The link back to the BOUNDSHEET record, which the sorting below would otherwise lose.
        s.boundSheet = g;
        substreams_.push_back(std::move(s));
    }
    // BOUNDSHEET records come in the order of the tabs, which need not be the order in the stream.
    std::sort(substreams_.begin(), substreams_.end(), [](const Substream& a, const Substream& b) { return a.oldOffset < b.oldOffset; });
    // Once sorted, comparing neighbours is enough: a sheet of 500 bytes at 1000 and another at
    // 1400 overlap, since the first ends at 1500.
    for (size_t k = 1; k < substreams_.size(); ++k)
        if (substreams_[k].oldOffset < substreams_[k - 1].oldOffset + substreams_[k - 1].bytes.size())
            return fail(QStringLiteral("two sheets overlap in the workbook stream"));
    return true;
}

// The first worksheet in the workbook's own order, read with its name.
bool XlsWorkbook::openFirstWorksheet()
{
    for (const QByteArray& r : globals_) {
        // Byte 5 of the data is the kind of sheet, 0 for a worksheet; charts and macro sheets are
        // passed over.
        if (recordType(r) != kBoundSheet || r.size() < 12 || quint8(r[4 + 5]) != 0)
            continue;
        for (int k = 0; k < int(substreams_.size()); ++k) {
            const Substream& s = substreams_[size_t(k)];
            // The substream's own BOF has to agree: its kind lies at 6, after the header and the
            // version, and is 0x0010 for a worksheet. If it does not, the search goes on with the
            // next BOUNDSHEET.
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
    // The sheet's place among the names is the number of BOUNDSHEET records before its own;
    // value() gives an empty name if the list is shorter.
    for (int g = 0; g < bound; ++g)
        if (recordType(globals_[size_t(g)]) == kBoundSheet)
            ++nameIndex;
    sheet_->name_ = names.value(nameIndex);
    return true;
}

// A worksheet's records into the sheet: the head and the tail kept as they are (INDEX,
// COLINFO and DIMENSIONS noted where they go), the cell table into rows and cells.
class SheetParser
{
public:
    SheetParser(XlsWorkbook& book, XlsSheet& sheet) : book_(book), sheet_(sheet) {}
    bool parse(const std::vector<BiffRecord>& records, QString* error);

private:
    // The phase only moves forward: the first row or cell record ends the head, and the next
    // record of another kind opens the tail.
    enum Phase { Head, Cells, Tail };
    // During Cells a kept record already goes to the tail, because the cells are written between
    // the two lists.
    void keep(const BiffRecord& r) { (phase_ == Head ? sheet_.head_ : sheet_.tail_).push_back(record(r.type, r.data)); }
    bool nesting(const BiffRecord& r, bool* ended);
    void sheetRecord(const BiffRecord& r);
    void columnInfo(const QByteArray& d);
    bool cellRecord(const BiffRecord& r, QString* error);
    void finish();

    XlsWorkbook& book_;
    XlsSheet& sheet_;
    Phase phase_ = Head;
    int depth_ = 0;
    // Points into a row's cells and would dangle once another cell is inserted there; parse()
    // therefore clears it before any record that could add one.
    XlsSheet::Cell* lastFormula_ = nullptr;
};

// BOF and EOF, and whatever an embedded chart holds: true when `r` was one of them.
bool SheetParser::nesting(const BiffRecord& r, bool* ended)
{
    if (r.type == kBof) {
        // The sheet's own BOF always becomes the first record of the head; BOFs further in belong
        // to embedded charts.
        if (++depth_ == 1)
            sheet_.head_.push_back(record(r.type, r.data));
        else
            keep(r);
        return true;
    }
    if (r.type == kEof) {
        // The closing EOF is reported and not kept, so the tail ends without one.
        if (--depth_ == 0)
            *ended = true;
        else
            keep(r);
        return true;
    }
    // Tested before the sheet looks at the record: a chart has records of the same types,
    // DIMENSIONS for instance, that must not be taken for the sheet's.
    if (depth_ > 1) { // an embedded chart: kept as it stands
        keep(r);
        return true;
    }
    return false;
}

void SheetParser::columnInfo(const QByteArray& d)
{
    if (d.size() >= 10) {
        // One record covers a range of columns. Files may name column 256 as the last, one past
        // the table, so the end is cut to 255; a range that runs backwards sets nothing.
        const int first = u16(d, 0), last = qMin(int(u16(d, 2)), kMaxColumns - 1);
        for (int c = first; c <= last; ++c) {
            auto& ci = sheet_.columns_[size_t(c)];
            ci.present = true;
            ci.width = u16(d, 4);
            ci.xf = u16(d, 6);
            ci.flags = u16(d, 8);
        }
    }
    // The record itself is not kept, only the place of the first one, which is where the new ones
    // go.
    if (phase_ == Head && sheet_.colInfoAt_ < 0)
        sheet_.colInfoAt_ = int(sheet_.head_.size());
}

// A record outside the cell table.
void SheetParser::sheetRecord(const BiffRecord& r)
{
    const QByteArray& d = r.data;
    switch (r.type) {
    case kIndex:
        // Only the place is noted, as a position in head_. An INDEX found after the head gives 1,
        // right behind the BOF.
        sheet_.indexAt_ = phase_ == Head ? int(sheet_.head_.size()) : 1;
        return;
    case kColInfo:
        columnInfo(d);
        return;
    case kDimensions:
        // Kept at its noted place in the head; a DIMENSIONS further on is dropped.
        if (phase_ == Head) {
            sheet_.dimensionsAt_ = int(sheet_.head_.size());
            keep(r);
        }
        return;
    case kDefColWidth:
        if (phase_ == Head)
            sheet_.defColWidthAt_ = int(sheet_.head_.size());
        // The record counts whole characters and widths are kept in 1/256 of one: 10 becomes 2560.
        // The limit of 255 keeps the product within 16 bits. The test for the initial value lets
        // an earlier STANDARDWIDTH, which is finer, stand.
        if (d.size() >= 2 && sheet_.defaultWidth_ == 8 * 256)
            sheet_.defaultWidth_ = quint16(qMin(255, int(u16(d, 0))) * 256);
        break;
    case kStandardWidth:
        if (d.size() >= 2)
            sheet_.defaultWidth_ = u16(d, 0);
        break;
    case kDefaultRowHeight:
        // In twentieths of a point, so 255 is 12.75 points. Zero and values from 0x8000 up leave
        // the default in place.
        if (d.size() >= 4 && u16(d, 2) > 0 && u16(d, 2) < 0x8000)
            sheet_.defaultRowHeight_ = u16(d, 2);
        break;
    default:
        break;
    }
    if (phase_ == Cells)
        phase_ = Tail;
    keep(r);
}

// ROW, DBCELL or a cell record.
bool SheetParser::cellRecord(const BiffRecord& r, QString* error)
{
    const QByteArray& d = r.data;
    if (phase_ == Head)
        phase_ = Cells;
    if (r.type == kRow) {
        if (d.size() >= 16) {
            const int row = u16(d, 0);
            // Rows may be skipped in the file; those between are made empty so that a row's
            // position stays its number.
            if (int(sheet_.rows_.size()) <= row)
                sheet_.rows_.resize(size_t(row) + 1);
            sheet_.rows_[size_t(row)].record = d.left(16);
        }
        return true;
    }
    if (r.type == kDbCell)
        return true; // laid out anew
    bool badIndex = false;
    // One record can hold several cells, as MULRK and MULBLANK do, so the callback may run more
    // than once.
    const bool decoded = DecodeCellRecord(r.type, d, [&](const BiffCell& b) {
        // cellAt() accepts only columns within the table, so cells beyond it are left out.
        if (b.column >= kMaxColumns)
            return;
        XlsSheet::Cell& c = sheet_.cellAt(b.row + 1, b.column + 1);
        // Replaces the default format that cellAt() gave a new cell with the one in the file.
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
            // value() uses the index without a test, so a bad one has to be caught here. The
            // callback cannot return a failure and leaves it in badIndex, which makes the whole
            // load fail below.
            if (b.sst >= book_.sst_.size()) {
                badIndex = true;
                return;
            }
            c.kind = XlsSheet::Cell::Text;
            c.index = b.sst;
            return;
        case BiffCell::Text:
            // LABEL carries its text inside the cell record. Entering it in the shared strings
            // makes it a text cell like the others.
            if (r.type == kLabel) { // rich text (RSTRING) is kept as it stands
                c.kind = XlsSheet::Cell::Text;
                c.index = book_.addString(b.text);
                return;
            }
            break;
        default:
            break;
        }
        // formulas with their follow-up records, Booleans, errors and rich text: as read
        c.kind = b.kind == BiffCell::Formula && b.numericResult ? XlsSheet::Cell::RawFormula : XlsSheet::Cell::Raw;
        // For a formula with a numeric result this is the cached value, which value() and
        // formulaResult() use without working the formula out.
        c.number = b.number;
        c.index = quint32(sheet_.raws_.size());
        // Stored with its header, so that follow-up records can simply be appended to the same
        // bytes.
        sheet_.raws_.push_back(record(r.type, d));
        // Remembered for the records that may follow; parse() adds them to this cell's entry in
        // raws_.
        if (b.kind == BiffCell::Formula)
            lastFormula_ = &c;
    }, error);
    if (!decoded)
        return false;
    if (badIndex)
        return fail(error, QStringLiteral("a cell names a shared string that does not exist"));
    return true;
}

// What the writer needs of a sheet that lacks it: DIMENSIONS, a place for COLINFO and INDEX.
void SheetParser::finish()
{
    // Without a DIMENSIONS record an empty one of 14 bytes, the BIFF8 size, is put at the end of
    // the head to hold the place.
    if (sheet_.dimensionsAt_ < 0) {
        sheet_.dimensionsAt_ = int(sheet_.head_.size());
        sheet_.head_.push_back(record(kDimensions, QByteArray(14, '\0')));
    }
    // COLINFO has to come before DIMENSIONS. This runs second because it relies on the position
    // settled above.
    if (sheet_.colInfoAt_ < 0)
        sheet_.colInfoAt_ = sheet_.dimensionsAt_;
    // Position 0 is the BOF, which has to stay first, so INDEX goes to 1 at the earliest. The head
    // holds at least that BOF here, so the upper bound is never below 1.
    sheet_.indexAt_ = qBound(1, sheet_.indexAt_, int(sheet_.head_.size()));
}

bool SheetParser::parse(const std::vector<BiffRecord>& records, QString* error)
{
    bool ended = false;
    for (size_t i = 0; i < records.size() && !ended; ++i) {
        const BiffRecord& r = records[i];
        if (nesting(r, &ended))
            continue;
        // A shared formula, an array or a text result is joined to its FORMULA record, so that
        // they stay together and in order. Any other record ends the group.
        if (lastFormula_ && (isFormulaFollower(r.type) || r.type == kContinue)) {
            sheet_.raws_[lastFormula_->index] += record(r.type, r.data);
            // The value read with the formula is then no number, so the cell must not take part in
            // sums as a RawFormula would.
            if (r.type == kString)
                lastFormula_->kind = XlsSheet::Cell::Raw; // the formula's result is a text
            continue;
        }
        lastFormula_ = nullptr;
        if (r.type != kRow && r.type != kDbCell && !IsCellRecord(r.type))
            sheetRecord(r);
        else if (!cellRecord(r, error))
            return false;
    }
    // The loop stops at the sheet's EOF, so running out of records first means that the sheet was
    // cut off.
    if (!ended)
        return fail(error, QStringLiteral("the first worksheet has no end"));
    // Runs after the last record, when it is known which of the places were never found.
    finish();
    return true;
}

bool XlsWorkbook::parseSheet(const QByteArray& bytes, qint64 offset, qint64 end)
{
    // The constructor is private and open to this class as a friend, which std::make_unique would
    // not be.
    sheet_.reset(new XlsSheet(this));
    std::vector<BiffRecord> records;
    QString error;
    // The header bytes are split into records first; SheetParser then sees whole records and needs
    // no bounds of the stream.
    if (!ReadBiffRecords(bytes.mid(int(offset), int(end - offset)), records, &error))
        return fail(error);
    if (!SheetParser(*this, *sheet_).parse(records, &error))
        return fail(error);
    return true;
}

} // namespace xls
