/*
 * Turns a workbook stream into one map of cells per sheet. The stream is first split into typed
 * records; the opening section then yields the sheet list and the shared strings, and after that
 * each sheet's section is found by its byte offset and decoded. The shared strings must be ready
 * before the sheets, because many text cells hold only an index into them. Decoding hands cells to
 * a callback, so one record can produce several. Errors come back as false plus a message, and
 * results gathered before a failure stay in place.
 */
#include "platform/xls/biff_reader.h"

#include <QtEndian>
#include <cstring>

namespace xls {

namespace {

// These two read without a bounds check, so the caller has to test the size first.
quint16 u16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Reads `count` characters (compressed: one byte each, else UTF-16LE) from data at `pos`,
// crossing CONTINUE boundaries, where the remainder starts with a new flags byte.
bool readChars(const QByteArray& data, const std::vector<int>& bounds, int& pos, int count, bool wide, QString& out)
{
    while (count > 0) {
        int limit = int(data.size());
        for (int b : bounds)
            if (b > pos) {
                limit = b;
                break;
            }
        const int charSize = wide ? 2 : 1;
        const int fit = qMin(count, (limit - pos) / charSize);
        // No whole character fits. A two-byte character cut by a boundary ends here as a failure,
        // since pos is then one byte short of limit.
        if (fit <= 0) {
            if (pos != limit || pos >= data.size())
                return false;
            // a continuation: a new flags byte says how the rest is stored
            wide = (quint8(data[pos]) & 1) != 0;
            ++pos;
            continue;
        }
        if (wide)
            out += QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData() + pos), fit);
        else
            out += QString::fromLatin1(data.constData() + pos, fit);
        pos += fit * charSize;
        count -= fit;
        // Characters are still owed at a boundary, so the next byte is flags and not text. With a
        // boundary at 100, pos 90 and 15 one-byte characters, 10 are taken, byte 100 is read as
        // flags and the other 5 start at 101. When the text ends exactly on the boundary nothing
        // is skipped, because the next string's header starts there.
        if (count > 0 && pos == limit && pos < data.size()) {
            wide = (quint8(data[pos]) & 1) != 0;
            ++pos;
        }
    }
    return true;
}

} // namespace

bool IsCellRecord(quint16 t)
{
    switch (t) {
    case 0x0201: case 0x00BE: case 0x0203: case 0x027E: case 0x00BD: case 0x00FD: case 0x0204:
    case 0x00D6: case 0x0205: case 0x0006:
        return true;
    default:
        return false;
    }
}

bool DecodeCellRecord(quint16 type, const QByteArray& d, const std::function<void(const BiffCell&)>& out, QString* error)
{
    // Other record types succeed without a call to out, so a caller can pass every record of a
    // sheet through.
    if (!IsCellRecord(type))
        return true;
    int needed = 6;
    switch (type) {
    case 0x00FD: case 0x027E: needed = 10; break;
    case 0x0204: case 0x00D6: needed = 9; break;
    case 0x0203: needed = 14; break;
    case 0x0205: needed = 8; break;
    case 0x0006: needed = 20; break;
    default: break;
    }
    if (d.size() < needed)
        return fail(error, QStringLiteral("a cell record is too short"));
    BiffCell c;
    c.row = u16(d, 0);
    c.column = u16(d, 2);
    c.xf = u16(d, 4);
    switch (type) {
    case 0x00FD: // LABELSST
        c.kind = BiffCell::SharedString;
        c.sst = u32(d, 6);
        break;
    case 0x0204: // LABEL
    case 0x00D6: { // RSTRING: the text, then its runs
        int pos = 9;
        c.kind = BiffCell::Text;
        // No boundaries are passed, so the text has to fit inside this one record.
        if (!readChars(d, {}, pos, u16(d, 6), quint8(d[8]) & 1, c.text))
            return fail(error, QStringLiteral("a text cell runs past its record"));
        break;
    }
    case 0x0203: // NUMBER
        c.kind = BiffCell::Number;
        std::memcpy(&c.number, d.constData() + 6, 8);
        break;
    case 0x027E: // RK
        c.kind = BiffCell::Number;
        c.number = BiffReader::DecodeRk(u32(d, 6));
        break;
    case 0x00BD: { // MULRK: (format, RK) pairs, then the last column
        c.kind = BiffCell::Number;
        // The count comes from the size, not from the stored last column: 4 bytes of row and first
        // column, 6 per cell and 2 at the end. A 24-byte record gives (24 - 6) / 6 = 3 cells. The
        // same BiffCell is reused for each call, so the callback must copy what it keeps.
        const int first = c.column, n = (int(d.size()) - 6) / 6;
        for (int j = 0; j < n; ++j) {
            c.column = first + j;
            c.xf = u16(d, 4 + j * 6);
            c.number = BiffReader::DecodeRk(u32(d, 6 + j * 6));
            out(c);
        }
        return true;
    }
    case 0x0201: // BLANK
        break;
    case 0x00BE: { // MULBLANK: formats, then the last column
        // Here each cell takes 2 bytes, so 12 bytes give (12 - 6) / 2 = 3 cells.
        const int first = c.column, n = (int(d.size()) - 6) / 2;
        for (int j = 0; j < n; ++j) {
            c.column = first + j;
            c.xf = u16(d, 4 + j * 2);
            out(c);
        }
        return true;
    }
    case 0x0205: // BOOLERR
        c.kind = d[7] ? BiffCell::Error : BiffCell::Boolean;
        c.number = quint8(d[6]);
        break;
    case 0x0006: // FORMULA: the cached result
        c.kind = BiffCell::Formula;
        // 0xFFFF in the last two of the eight result bytes marks a result that is not a number;
        // number then stays 0.
        c.numericResult = u16(d, 12) != 0xFFFF;
        if (c.numericResult)
            std::memcpy(&c.number, d.constData() + 6, 8);
        break;
    default:
        break;
    }
    out(c);
    return true;
}

bool ReadBiffRecords(const QByteArray& stream, std::vector<BiffRecord>& out, QString* error)
{
    out.clear();
    qint64 at = 0;
    while (at + 4 <= stream.size()) {
        BiffRecord r;
        r.type = u16(stream, int(at));
        const quint16 length = u16(stream, int(at) + 2);
        // Sheets are later looked up by this offset, so it has to point at the header and not at
        // the data.
        r.offset = at;
        if (at + 4 + length > stream.size())
            return fail(error, QStringLiteral("a record runs past the end of the workbook stream"));
        r.data = stream.mid(int(at) + 4, length);
        out.push_back(std::move(r));
        at += 4 + length;
    }
    return true; // a few bytes of padding may follow the last record
}

double BiffReader::DecodeRk(quint32 rk)
{
    double v = 0;
    // Bit 1 selects a 30-bit signed integer, bit 0 a division by 100. 0xC0E7 has both: 0xC0E7 >> 2
    // is 12345, giving 123.45. The signed cast keeps negative values negative through the shift.
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
        // Otherwise the upper 30 bits are the top of a double whose low 34 bits are zero:
        // 0x3FF00000 gives 1.0, and 0x3FF00001 gives 0.01.
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

bool BiffReader::ParseSst(const QByteArray& data, const std::vector<int>& bounds, QStringList& out, QString* error,
                          std::vector<SstTail>* tails)
{
    out.clear();
    if (tails)
        tails->clear();
    if (data.size() < 8)
        return fail(error, QStringLiteral("short SST record"));
    const quint32 unique = u32(data, 4);
    int pos = 8;
    for (quint32 i = 0; i < unique; ++i) {
        // a string never starts across a boundary without its header
        if (pos + 3 > data.size())
            return fail(error, QStringLiteral("the shared strings end early"));
        const int cch = u16(data, pos);
        const quint8 flags = quint8(data[pos + 2]);
        pos += 3;
        // The optional sizes come in this order, runs before ext, and both stand before the
        // characters, while the data they measure follows them.
        int runs = 0, ext = 0;
        if (flags & 8) {
            if (pos + 2 > data.size())
                return fail(error, QStringLiteral("bad shared string"));
            runs = u16(data, pos);
            pos += 2;
        }
        if (flags & 4) {
            if (pos + 4 > data.size())
                return fail(error, QStringLiteral("bad shared string"));
            ext = int(u32(data, pos));
            pos += 4;
        }
        QString text;
        if (!readChars(data, bounds, pos, cch, flags & 1, text))
            return fail(error, QStringLiteral("a shared string runs past its records"));
        // Each run takes 4 bytes, so 2 runs and no extra block leave 8 bytes to step over. The sum
        // is 64-bit so that it cannot wrap, and an ext that turned negative in the int cast is
        // refused. No flags byte is looked for at boundaries in this part.
        const qint64 tailSize = qint64(runs) * 4 + ext;
        if (ext < 0 || pos + tailSize > data.size())
            return fail(error, QStringLiteral("a shared string runs past its records"));
        if (tails) {
            // An empty entry is stored for a plain string too, which keeps tails and out at the
            // same indexes.
            SstTail t;
            if (tailSize > 0) {
                t.runCount = quint16(runs);
                t.extSize = quint32(ext);
                t.bytes = data.mid(pos, int(tailSize));
            }
            tails->push_back(std::move(t));
        }
        pos += int(tailSize);
        out << text;
    }
    return true;
}

const std::map<std::pair<int, int>, XlsCell>& BiffReader::cells(int index) const
{
    // A shared empty map lets a bad index return a valid reference. A reference to a real sheet's
    // cells lasts only until the next read().
    static const std::map<std::pair<int, int>, XlsCell> none;
    return index >= 0 && index < int(cells_.size()) ? cells_[size_t(index)] : none;
}

int BiffReader::rowCount(int index) const
{
    const auto& c = cells(index);
    int n = 0;
    for (const auto& [key, cell] : c)
        n = qMax(n, key.first + 1);
    return n;
}

int BiffReader::columnCount(int index) const
{
    const auto& c = cells(index);
    int n = 0;
    for (const auto& [key, cell] : c)
        n = qMax(n, key.second + 1);
    return n;
}

bool BiffReader::read(const QByteArray& stream, QString* error)
{
    sheets_.clear();
    sst_.clear();
    cells_.clear();
    std::vector<BiffRecord> records;
    if (!ReadBiffRecords(stream, records, error))
        return false;
    if (records.empty() || records[0].type != 0x0809 || records[0].data.size() < 4 || u16(records[0].data, 0) != 0x0600)
        return fail(error, QStringLiteral("not a BIFF8 workbook stream"));

    // the globals: sheets and shared strings
    size_t i = 1;
    // The globals end at the first end record. CONTINUE records met here after the string table
    // were already joined to it and match neither branch.
    for (; i < records.size() && records[i].type != 0x000A; ++i) {
        const BiffRecord& r = records[i];
        if (r.type == 0x0085 && r.data.size() >= 8) {
            XlsSheetInfo s;
            s.offset = u32(r.data, 0);
            s.type = quint8(r.data[5]);
            const int cch = quint8(r.data[6]);
            const bool wide = quint8(r.data[7]) & 1;
            if (8 + cch * (wide ? 2 : 1) > r.data.size())
                return fail(error, QStringLiteral("bad sheet name"));
            s.name = wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(r.data.constData() + 8), cch)
                          : QString::fromLatin1(r.data.constData() + 8, cch);
            sheets_ << s;
        } else if (r.type == 0x00FC) {
            QByteArray data = r.data;
            std::vector<int> bounds;
            for (size_t k = i + 1; k < records.size() && records[k].type == 0x003C; ++k) {
                // The boundary is taken before the append, so it is the offset of the
                // continuation's first byte, where readChars looks for flags.
                bounds.push_back(int(data.size()));
                data += records[k].data;
            }
            if (!ParseSst(data, bounds, sst_, error))
                return false;
        }
    }
    if (i >= records.size())
        return fail(error, QStringLiteral("the workbook globals have no end"));
    return readSheets(records, error);
}

// Each sheet's cells, from its BOF to its EOF.
bool BiffReader::readSheets(const std::vector<BiffRecord>& records, QString* error)
{
    std::map<qint64, size_t> byOffset;
    for (size_t k = 0; k < records.size(); ++k)
        byOffset[records[k].offset] = k;
    for (const XlsSheetInfo& s : sheets_) {
        std::map<std::pair<int, int>, XlsCell> cells;
        auto found = byOffset.find(s.offset);
        if (found == byOffset.end() || records[found->second].type != 0x0809)
            return fail(error, QStringLiteral("sheet %1 does not start where the workbook says").arg(s.name));
        size_t k = found->second + 1;
        for (; k < records.size() && records[k].type != 0x000A; ++k) {
            bool badIndex = false;
            const bool ok = DecodeCellRecord(records[k].type, records[k].data, [&](const BiffCell& b) {
                XlsCell& c = cells[{b.row, b.column}];
                c.xf = b.xf;
                switch (b.kind) {
                case BiffCell::Blank: c.kind = XlsCell::Empty; break;
                case BiffCell::Number: c.kind = XlsCell::Number; break;
                case BiffCell::SharedString: c.kind = XlsCell::Text; break;
                case BiffCell::Text: c.kind = XlsCell::Text; break;
                case BiffCell::Boolean: c.kind = XlsCell::Boolean; break;
                case BiffCell::Error: c.kind = XlsCell::Error; break;
                case BiffCell::Formula: c.kind = XlsCell::Formula; break;
                }
                c.number = b.number;
                c.text = b.text;
                if (b.kind == BiffCell::SharedString) {
                    // The callback returns nothing, so a bad index is noted here and reported once
                    // the record is done.
                    if (b.sst >= quint32(sst_.size()))
                        badIndex = true;
                    else
                        c.text = sst_[int(b.sst)];
                }
            }, error);
            if (!ok)
                return false;
            if (badIndex)
                return fail(error, QStringLiteral("a cell names a shared string that does not exist"));
        }
        if (k >= records.size())
            return fail(error, QStringLiteral("sheet %1 has no end").arg(s.name));
        // One map is added for each sheet, whatever its type, so that cells(i) belongs to
        // sheets()[i].
        cells_.push_back(std::move(cells));
    }
    return true;
}

} // namespace xls
