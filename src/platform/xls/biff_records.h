/*
 * Names the record types and limits, and builds and patches records as byte arrays: a two-byte
 * type, a two-byte length, then the data. The read and put functions work at byte offsets from the
 * start of the array they are given and check no bounds, while the append functions extend the
 * array at its end. Integers are stored little-endian on any host.
 */
#pragma once
// The BIFF8 record types, limits and little-endian helpers that the workbook's reader, model
// and writer share. Internal to platform/xls.

#include <QByteArray>
#include <QtEndian>
#include <cstring>

namespace xls::biff {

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

// Counts data bytes without the 4-byte header; longer content has to be split over CONTINUE
// records.
constexpr int kMaxRecordData = 8224;
constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;
constexpr int kMaxCellText = 32767;
constexpr int kMaxXfs = 4050;
constexpr int kMaxFonts = 510;

// change kinds of a derived format record
enum Change { ChangeWrap = 1, ChangeHidden = 2, ChangeBold = 3, ChangeFill = 4 };

// Entry 0 stands for colour index 8, so 8 is subtracted before a lookup: index 22 is entry 14,
// 0xC0C0C0. Values hold red, green and blue from high byte to low.
inline constexpr quint32 kDefaultPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, // 8..15
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, // 16..23
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, // 24..31
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF, // 32..39
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99, // 40..47
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, // 48..55
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333, // 56..63
};
inline constexpr quint32 kBuiltinColours[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

inline int red(quint32 rgb) { return int((rgb >> 16) & 0xFF); }
inline int green(quint32 rgb) { return int((rgb >> 8) & 0xFF); }
inline int blue(quint32 rgb) { return int(rgb & 0xFF); }

inline quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
inline quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }
inline quint16 u16(const QByteArray& b, int at) { return u16(b.constData() + at); }
inline quint32 u32(const QByteArray& b, int at) { return u32(b.constData() + at); }
// Overwrites bytes that already exist; the array does not grow, so at + 2 must not exceed its
// size.
inline void put16(QByteArray& b, int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); }
inline void put32(QByteArray& b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }

inline void append16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    out.append(b, 2);
}
inline void append32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}
inline void appendDouble(QByteArray& out, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
}

inline void appendRecord(QByteArray& out, quint16 type, const QByteArray& data)
{
    append16(out, type);
    // The length field has 16 bits and nothing is split here, so data must stay within
    // kMaxRecordData.
    append16(out, quint16(data.size()));
    out += data;
}

inline QByteArray record(quint16 type, const QByteArray& data)
{
    QByteArray r;
    appendRecord(r, type, data);
    return r;
}

inline quint16 recordType(const QByteArray& r) { return u16(r, 0); }

// Font indexes run 0-3, 5, 6 and so on while the records are stored without a gap: index 5 is
// record 4, and fontIndexOf turns record 4 back into 5.
inline int fontRecordIndex(int fontIndex) { return fontIndex < 4 ? fontIndex : fontIndex - 1; } // index 4 does not exist
inline int fontIndexOf(int recordIndex) { return recordIndex < 4 ? recordIndex : recordIndex + 1; }


} // namespace xls::biff
