// Cell formats: format records derived from a cell's own (wrapping, hidden formula, bold,
// fill), the fonts they need and the colour palette.

#include "platform/xls/workbook.h"

#include "platform/xls/biff_records.h"

#include <limits>

namespace xls {

using namespace biff;

// The format setters end here. A cell that does not exist yet is made, blank and with its default
// format, so that it can carry the new one.
void XlsSheet::applyXf(int row, int column, int change, quint32 argument)
{
    if (!writable(row, column))
        return;
    Cell& c = cellAt(row, column);
    // The cell is pointed at another format record; the old record is not edited, since other
    // cells may share it.
    c.xf = quint16(book_->deriveXf(c.xf, change, argument));
}

void XlsSheet::setWrapText(int row, int column, bool on) { applyXf(row, column, ChangeWrap, on); }
void XlsSheet::setFormulaHidden(int row, int column, bool on) { applyXf(row, column, ChangeHidden, on); }
void XlsSheet::setBold(int row, int column, bool on) { applyXf(row, column, ChangeBold, on); }

void XlsSheet::setFillColor(int row, int column, quint32 rgb)
{
    // Tested here as well as in applyXf(), because paletteIndexFor() may take a palette slot, and
    // an ignored write must not change the palette.
    if (!writable(row, column))
        return;
    applyXf(row, column, ChangeFill, quint32(book_->paletteIndexFor(rgb & 0xFFFFFF)));
}

namespace {
// An index outside the table gives an empty array, which the getters recognise by its size.
QByteArray xfOf(const std::vector<QByteArray>& xfs, int index)
{
    return index >= 0 && index < int(xfs.size()) ? xfs[size_t(index)] : QByteArray();
}
} // namespace

bool XlsSheet::wrapText(int row, int column) const
{
    const Cell* c = findCell(row, column);
    // Where there is no cell, the answer is the format that a new cell would get.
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
    // The font number in a format is not a position in fonts_; fontRecordIndex() translates it,
    // and fontIndexOf() goes the other way.
    const int f = fontRecordIndex(u16(xf, 0));
    if (f < 0 || f >= int(book_->fonts_.size()))
        return false;
    return u16(book_->fonts_[size_t(f)], 6) >= 700;
}

std::optional<quint32> XlsSheet::fillColor(int row, int column) const
{
    const Cell* c = findCell(row, column);
    const QByteArray xf = xfOf(book_->xfs_, c ? c->xf : defaultXf(row, column));
    // The top six bits hold the fill pattern, 1 being solid. A solid fill shows the foreground
    // colour, the low seven bits at offset 18.
    if (xf.size() < 20 || (u32(xf, 14) >> 26) != 1)
        return std::nullopt;
    return book_->paletteColour(u16(xf, 18) & 0x7F);
}

int XlsWorkbook::boldFont(int font)
{
    // `font` carries the wanted weight in its top bit: set for bold
    const bool on = font & 0x10000;
    int record = fontRecordIndex(font & 0xFFFF);
    // An unknown font falls back to the first; loading refuses a workbook without fonts, so there
    // is one.
    if (record < 0 || record >= int(fonts_.size()))
        record = 0;
    QByteArray f = fonts_[size_t(record)];
    // Weight and bold flag are set together so that they agree. If this gives a font already in
    // the table, that one is used and nothing is added.
    put16(f, 6, on ? 700 : 400);
    put16(f, 2, on ? (u16(f, 2) | 1) : (u16(f, 2) & ~1));
    for (size_t k = 0; k < fonts_.size(); ++k)
        if (fonts_[k] == f)
            return fontIndexOf(int(k));
    // With the font table full, the font asked about is returned and the text keeps its weight.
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

// Tries in turn an exact match, an unused slot whose colour exists elsewhere in the palette, any
// unused slot from 16 up, and the nearest colour.
int XlsWorkbook::paletteIndexFor(quint32 wanted)
{
    for (int k = 0; k < 56; ++k)
        if (palette_[size_t(k)] == wanted)
            return k + 8;
    // the slots that fonts and formats refer to stay as they are
    std::vector<bool> used(64, false);
    // Indexes from 64 up are system colours without a slot.
    auto mark = [&](int index) {
        if (index >= 0 && index < 64)
            used[size_t(index)] = true;
    };
    for (const QByteArray& f : fonts_)
        mark(u16(f, 4));
    for (const QByteArray& x : xfs_) {
        // Border colours are seven bits each: left and right in the first word; top, bottom and
        // diagonal in the second. The two fill colours follow at offset 18.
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
    // The search runs from 63 down to 16, so slots 8 to 15 are never overwritten.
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
        // Squared distance over the three channels: 0x102030 against 0x100000 gives 0 + 32 * 32 +
        // 48 * 48 = 3328. On a tie the lower slot stays.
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
    // The change goes into the upper half and its argument into the lower: change 2 with argument
    // 1 is 0x200000001. Together with xf this remembers a derivation, so that formatting a long
    // column searches the table once.
    const quint64 key = (quint64(change) << 32) | argument;
    auto found = derived_.find({xf, key});
    if (found != derived_.end())
        return found->second;
    QByteArray x = xfs_[size_t(xf)];
    // Byte 9 says which groups of attributes the format sets itself instead of following its
    // parent style. Each case adds its group's bit.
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
        // Keeps the low 26 bits, which hold border colours and flags, and replaces the pattern
        // above them.
        more = (more & 0x03FFFFFFu) | (1u << 26); // solid
        put32(x, 14, more);
        // The two top bits stay, the background becomes system colour 64 and the foreground the
        // palette index: for index 10 the low 14 bits are 0x200A.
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
    // Different routes can lead to the same format, for instance wrap then bold and bold then
    // wrap, so an equal record is reused before one is added.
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

} // namespace xls
