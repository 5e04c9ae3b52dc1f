#include "biff_reader.h"

#include <QtEndian>
#include <cstring>

namespace {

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
        if (count > 0 && pos == limit && pos < data.size()) {
            wide = (quint8(data[pos]) & 1) != 0;
            ++pos;
        }
    }
    return true;
}

} // namespace

bool ReadBiffRecords(const QByteArray& stream, std::vector<BiffRecord>& out, QString* error)
{
    out.clear();
    qint64 at = 0;
    while (at + 4 <= stream.size()) {
        BiffRecord r;
        r.type = u16(stream, int(at));
        const quint16 length = u16(stream, int(at) + 2);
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
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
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
        const qint64 tailSize = qint64(runs) * 4 + ext;
        if (ext < 0 || pos + tailSize > data.size())
            return fail(error, QStringLiteral("a shared string runs past its records"));
        if (tails) {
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
                bounds.push_back(int(data.size()));
                data += records[k].data;
            }
            if (!ParseSst(data, bounds, sst_, error))
                return false;
        }
    }
    if (i >= records.size())
        return fail(error, QStringLiteral("the workbook globals have no end"));
    // each sheet's cells, from its BOF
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
            const BiffRecord& r = records[k];
            const QByteArray& d = r.data;
            auto at = [&](int row, int col) -> XlsCell& { return cells[{row, col}]; };
            switch (r.type) {
            case 0x00FD: // LABELSST
                if (d.size() >= 10) {
                    const quint32 index = u32(d, 6);
                    if (index >= quint32(sst_.size()))
                        return fail(error, QStringLiteral("a cell names a shared string that does not exist"));
                    XlsCell& c = at(u16(d, 0), u16(d, 2));
                    c.kind = XlsCell::Text;
                    c.xf = u16(d, 4);
                    c.text = sst_[int(index)];
                }
                break;
            case 0x0204: // LABEL
                if (d.size() >= 9) {
                    XlsCell& c = at(u16(d, 0), u16(d, 2));
                    c.kind = XlsCell::Text;
                    c.xf = u16(d, 4);
                    int pos = 9;
                    if (!readChars(d, {}, pos, u16(d, 6), quint8(d[8]) & 1, c.text))
                        return fail(error, QStringLiteral("bad text cell"));
                }
                break;
            case 0x0203: // NUMBER
                if (d.size() >= 14) {
                    XlsCell& c = at(u16(d, 0), u16(d, 2));
                    c.kind = XlsCell::Number;
                    c.xf = u16(d, 4);
                    std::memcpy(&c.number, d.constData() + 6, 8);
                }
                break;
            case 0x027E: // RK
                if (d.size() >= 10) {
                    XlsCell& c = at(u16(d, 0), u16(d, 2));
                    c.kind = XlsCell::Number;
                    c.xf = u16(d, 4);
                    c.number = DecodeRk(u32(d, 6));
                }
                break;
            case 0x00BD: // MULRK
                if (d.size() >= 6) {
                    const int row = u16(d, 0), first = u16(d, 2);
                    const int n = (int(d.size()) - 6) / 6;
                    for (int j = 0; j < n; ++j) {
                        XlsCell& c = at(row, first + j);
                        c.kind = XlsCell::Number;
                        c.xf = u16(d, 4 + j * 6);
                        c.number = DecodeRk(u32(d, 6 + j * 6));
                    }
                }
                break;
            case 0x0201: // BLANK
                if (d.size() >= 6)
                    at(u16(d, 0), u16(d, 2)).xf = u16(d, 4);
                break;
            case 0x00BE: // MULBLANK
                if (d.size() >= 6) {
                    const int row = u16(d, 0), first = u16(d, 2);
                    const int n = (int(d.size()) - 6) / 2;
                    for (int j = 0; j < n; ++j)
                        at(row, first + j).xf = u16(d, 4 + j * 2);
                }
                break;
            case 0x0205: // BOOLERR
                if (d.size() >= 8) {
                    XlsCell& c = at(u16(d, 0), u16(d, 2));
                    c.xf = u16(d, 4);
                    c.kind = d[7] ? XlsCell::Error : XlsCell::Boolean;
                    c.number = quint8(d[6]);
                }
                break;
            case 0x0006: // FORMULA: the cached result
                if (d.size() >= 20) {
                    XlsCell& c = at(u16(d, 0), u16(d, 2));
                    c.kind = XlsCell::Formula;
                    c.xf = u16(d, 4);
                    if (quint16(u16(d, 12)) != 0xFFFF)
                        std::memcpy(&c.number, d.constData() + 6, 8);
                }
                break;
            default:
                break;
            }
        }
        if (k >= records.size())
            return fail(error, QStringLiteral("sheet %1 has no end").arg(s.name));
        cells_.push_back(std::move(cells));
    }
    return true;
}
