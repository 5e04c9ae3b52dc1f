// Reading a workbook: the compound file's workbook stream, its globals (fonts, formats,
// palette, shared strings, sheets) and the first worksheet's records and cells.

#include "platform/xls/workbook.h"

#include "platform/xls/biff_reader.h"
#include "platform/xls/biff_records.h"
#include "platform/xls/compound_file.h"

using namespace xlsbiff;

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

bool isFormulaFollower(quint16 t) { return t == kString || t == kShrFmla || t == kArray || t == kTable; }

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

