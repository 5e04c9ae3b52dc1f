// Writing a workbook: the globals with the shared strings laid out anew, the sheets'
// substreams (the first worksheet through SheetWriter, the others as read), the compound file.

#include "platform/xls/workbook.h"

#include "platform/xls/biff_records.h"
#include "platform/xls/compound_file.h"
#include "platform/xls/sheet_writer.h"

#include <QBuffer>
#include <QSaveFile>

namespace xls {

using namespace biff;

// --------------------------------------------------------------------------------- writing

void XlsWorkbook::countStringUses(quint32& total) const
{
    // The total starts with the strings counted in finished_; text cells still held in rows_ and
    // the LABELSST records of the other sheets are added to it. Every use counts, so a string
    // shown in three cells adds three.
    total = sheet_->finished_.strings;
    for (const auto& row : sheet_->rows_)
        for (const auto& c : row.cells)
            if (c.kind == XlsSheet::Cell::Text)
                ++total;
    for (int k = 0; k < int(substreams_.size()); ++k) {
        if (k == firstSheet_)
            continue;
        const QByteArray& b = substreams_[size_t(k)].bytes;
        // Each record is a 4-byte header, type then length, followed by its data, so the step is 4
        // plus the length. The loop stops when less than a header is left.
        for (int at = 0; at + 4 <= b.size();) {
            if (u16(b, at) == kLabelSst)
                ++total;
            at += 4 + u16(b, at + 2);
        }
    }
}

// Lays the strings out as one SST record and as many CONTINUE records as they need. `base` is the
// stream position where the returned bytes will begin; it has to be right before the call, because
// the positions put into `extsst` are absolute.
QByteArray XlsWorkbook::writeSst(qint64 base, QByteArray& extsst) const
{
    QByteArray out;
    const quint32 unique = quint32(sst_.size());
    quint32 total = 0;
    countStringUses(total);
    // The bucket grows with the table to keep the index short: 100 strings give buckets of 8, 2000
    // give 2000 / 128 + 1 = 16 and so 125 entries.
    const int perBucket = qMax(8, int(unique / 128) + 1);
    extsst.clear();
    append16(extsst, quint16(perBucket));

    QByteArray current; // data of the record being filled
    qint64 currentStart = 0; // its header's position in `out`
    quint16 currentType = kSst;
    // Closes the record being filled and starts the next one. currentStart is taken after the
    // append, so it points to where the next header will stand.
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
        // A string's header and its first character must share a record, so a new one is begun if
        // they don't fit. A wide string with runs needs 3 + 2 + 2 = 7 free bytes; an empty text
        // needs its header alone.
        if (current.size() + header + (s.text.isEmpty() ? 0 : charSize) > kMaxRecordData)
            flush(kContinue);
        // This comes after the possible flush, so the entry names the record that really holds the
        // string. With base 1000 the first string follows the two counts: its stream position is
        // 1000 + 4 + 8 = 1012, and its offset from the record's header is 12.
        if (i % quint32(perBucket) == 0) {
            append32(extsst, quint32(base + currentStart + 4 + current.size()));
            append16(extsst, quint16(4 + current.size()));
            append16(extsst, 0);
        }
        append16(current, quint16(s.text.size()));
        // Flag bits: 1 for two-byte characters, 4 for phonetic data, 8 for formatting runs. The
        // counts that follow must match the bits, or a reader loses its place in the rest of the
        // table.
        current.append(char((wide ? 1 : 0) | (s.runCount ? 8 : 0) | (s.extSize ? 4 : 0)));
        if (s.runCount)
            append16(current, s.runCount);
        if (s.extSize)
            append32(current, s.extSize);
        int done = 0;
        while (done < s.text.size()) {
            // Room is counted in whole characters, so a two-byte character is never cut. With 5
            // bytes left a wide text puts in 2 characters and leaves the last byte unused.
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
        // Unlike the text, a continued tail gets no flag byte at the start of the new record; its
        // bytes simply go on.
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

namespace {

// Where the globals read place what is written anew.
struct GlobalsPlan
{
    bool hasPalette = false, hasSst = false;
    int paletteAfter = -1;    // a palette the template lacked goes after the formats and styles
    int firstBoundSheet = -1; // or before the first BOUNDSHEET
};

GlobalsPlan planGlobals(const std::vector<QByteArray>& globals)
{
    GlobalsPlan plan;
    for (int g = 0; g < int(globals.size()); ++g) {
        const quint16 t = recordType(globals[size_t(g)]);
        if (t == kPalette)
            plan.hasPalette = true;
        if (t == kSst)
            plan.hasSst = true;
        // The last match wins, so a new palette follows all the formats and styles, while
        // firstBoundSheet below keeps the first match.
        if (t == kStyle || t == kStyleExt || t == kTableStyles || t == kXf)
            plan.paletteAfter = g;
        if (t == kBoundSheet && plan.firstBoundSheet < 0)
            plan.firstBoundSheet = g;
    }
    return plan;
}

} // namespace

// The count is fixed at 56, so palette_ must hold exactly that many colours. Each takes four
// bytes, red, green, blue and a zero, which makes 2 + 56 * 4 = 226 bytes of data.
void XlsWorkbook::writePalette(QByteArray& out) const
{
    QByteArray d;
    append16(d, 56);
    for (quint32 c : palette_) {
        d.append(char(red(c)));
        d.append(char(green(c)));
        d.append(char(blue(c)));
        d.append('\0');
    }
    appendRecord(out, kPalette, d);
}

// out.size() serves as the stream position only because the globals open the workbook stream;
// anything put before them would shift every EXTSST entry. EXTSST goes second because writeSst
// fills it.
void XlsWorkbook::writeStrings(QByteArray& out) const
{
    QByteArray extsst;
    out += writeSst(out.size(), extsst);
    appendRecord(out, kExtSst, extsst);
}

// Goes through the globals in the order they were read and copies what it does not own. At the
// first FONT, XF, PALETTE or SST the whole current list is written and later records of that type
// are dropped, so indexes into the lists follow fonts_, xfs_ and sst_. boundSheetAt receives the
// position of each BOUNDSHEET in the output.
QByteArray XlsWorkbook::writeGlobals(std::vector<int>& boundSheetAt)
{
    QByteArray out;
    out.reserve(64 * 1024);
    const GlobalsPlan plan = planGlobals(globals_);
    const bool newPalette = !plan.hasPalette && paletteChanged_;
    bool fontsDone = false, xfsDone = false, sstDone = false, paletteDone = false;
    boundSheetAt.clear();
    for (int g = 0; g < int(globals_.size()); ++g) {
        const QByteArray& r = globals_[size_t(g)];
        const quint16 t = recordType(r);
        // Fallback place for a new palette: it must be out before the first BOUNDSHEET or the EOF
        // if no format or style record has placed it by then.
        if (newPalette && !paletteDone && (g == plan.firstBoundSheet || t == kEof)) {
            writePalette(out);
            paletteDone = true;
        }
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
                writePalette(out);
            paletteDone = true;
            break;
        case kSst:
            if (!sstDone)
                writeStrings(out);
            sstDone = true;
            break;
        case kExtSst:
            break; // written after the strings
        case kEof:
            // Globals read without an SST still need one once there are strings, and the last
            // place for it is just before the EOF.
            if (!plan.hasSst && !sst_.empty() && !sstDone)
                writeStrings(out);
            sstDone = true;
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
        // The check follows the switch, so the palette lands behind the record at paletteAfter. If
        // that is a dropped XF the order still holds, as xfs_ went out whole at the first one.
        if (g == plan.paletteAfter && newPalette && !paletteDone) {
            writePalette(out);
            paletteDone = true;
        }
    }
    return out;
}

// Another sheet as it was read, at the end of `stream`; its INDEX holds positions in the
// stream, which move with it.
void XlsWorkbook::copySubstream(size_t k, QByteArray& stream) const
{
    // The copy is patched, not the stored bytes: those must go on matching oldOffset, from which
    // the next save computes its shift again.
    QByteArray bytes = substreams_[k].bytes;
    // A sheet read at 5000 and now placed at 5600 gives 600, so an INDEX entry of 5200 becomes
    // 5800. The shift is negative when the sheet moves towards the start.
    const qint64 delta = stream.size() - substreams_[k].oldOffset;
    // Substreams can be nested, as with embedded charts; only an INDEX directly in the sheet, at
    // depth 1, is adjusted.
    int depth = 0;
    for (int at = 0; at + 4 <= bytes.size();) {
        const quint16 type = u16(bytes, at), length = u16(bytes, at + 2);
        if (type == kBof)
            ++depth;
        else if (type == kEof)
            --depth;
        else if (type == kIndex && depth == 1 && length >= 16) {
            // Zero stands for no position and must stay zero, not turn into the bare shift.
            if (u32(bytes, at + 4 + 12))
                put32(bytes, at + 4 + 12, quint32(u32(bytes, at + 4 + 12) + delta));
            // The row block positions begin at byte 16, four bytes each: a length of 24 holds two,
            // a length of 16 none.
            for (int p = 16; p + 4 <= length; p += 4)
                put32(bytes, at + 4 + p, quint32(u32(bytes, at + 4 + p) + delta));
        }
        at += 4 + length;
    }
    stream += bytes;
}

// The globals come first, still with the old sheet positions, because those depend on the length
// of everything before each sheet. Once all the sheets are appended, the positions are patched in
// place, which changes no length.
QByteArray XlsWorkbook::workbookStream()
{
    std::vector<int> boundSheetAt;
    QByteArray stream = writeGlobals(boundSheetAt);
    std::vector<qint64> newOffsets(substreams_.size());
    for (size_t k = 0; k < substreams_.size(); ++k) {
        newOffsets[k] = stream.size();
        if (int(k) == firstSheet_)
            SheetWriter(*this, *sheet_).write(stream, stream.size());
        else
            copySubstream(k, stream);
    }
    // each BOUNDSHEET gets its sheet's new position
    int b = 0;
    for (int g = 0; g < int(globals_.size()); ++g) {
        if (recordType(globals_[size_t(g)]) != kBoundSheet)
            continue;
        // boundSheetAt was filled in the order of globals_, so the counter must advance on every
        // BOUNDSHEET, also on one that no substream refers to; such a record keeps its value.
        const int at = boundSheetAt[size_t(b++)];
        for (size_t k = 0; k < substreams_.size(); ++k)
            if (substreams_[k].boundSheet == g)
                put32(stream, at + 4, quint32(newOffsets[k]));
    }
    // as Excel writes it: never smaller than 4096 bytes, so that it stays out of the mini stream
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    return stream;
}

// Gives an empty array when no sheet is open. Otherwise save() runs on a memory buffer, so the
// bytes are built just as for a file.
QByteArray XlsWorkbook::toBytes()
{
    if (!sheet_)
        return QByteArray();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    save(buffer);
    return buffer.data();
}

// The workbook stream sits in compound_ only while it is written. It is emptied before the result
// is looked at, so a failed write does not keep it either.
bool XlsWorkbook::save(QIODevice& device)
{
    if (!sheet_)
        return fail(QStringLiteral("no workbook is open"));
    // the file is written as it is laid out: the workbook stream is the only copy of the sheet
    compound_->setStream(QStringLiteral("Workbook"), workbookStream());
    QString error;
    const bool written = compound_->write(device, &error);
    compound_->setStream(QStringLiteral("Workbook"), QByteArray()); // kept by nothing once written
    return written || fail(error);
}

bool XlsWorkbook::saveAs(const QString& path)
{
    if (!sheet_)
        return fail(QStringLiteral("no workbook is open"));
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure on the
    // way leaves an existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    // save() has already recorded its reason through fail(), so only the temporary file is dropped
    // here.
    if (!save(f)) {
        f.cancelWriting();
        return false;
    }
    if (!f.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    return true;
}

} // namespace xls
