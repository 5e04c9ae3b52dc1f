/*
 * Reads an OLE2 compound file into a flat list of entries and writes such a list back as a new
 * file. On reading, the header leads to the FAT, the FAT to the directory, and the directory to
 * the mini stream and the tree of storages and streams; each step needs the ones before it. The
 * entry at index 0 is the root, and every other entry names its storage by index. Writing runs the
 * other way: streams are given sectors first, then the directory that records their starts, then
 * the FAT, and the header is filled in last, though it goes out first.
 */
#include "platform/xls/compound_file.h"

#include <QBuffer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace xls {

namespace {

// These marks are far above any sector number the reader accepts, so chain() refuses all but kEnd
// as an index out of range. kFree also serves as the missing link between directory entries.
const quint32 kFree = 0xFFFFFFFF;
const quint32 kEnd = 0xFFFFFFFE;
const quint32 kFatSect = 0xFFFFFFFD;
const quint32 kDifSect = 0xFFFFFFFC;
const QByteArray kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

quint16 u16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
void put16(QByteArray& b, int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); }
void put32(QByteArray& b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Follows a chain through a sector table; false on a loop, a bad index or a short chain.
bool chain(const std::vector<quint32>& table, quint32 start, size_t limit, std::vector<quint32>& out)
{
    // A loop is caught by length: without a repeat, a chain cannot have more members than its
    // table has entries, so reaching the limit means failure. A start of kEnd is an empty chain
    // and succeeds, while kFree fails. After a failure out holds the part followed so far.
    out.clear();
    quint32 s = start;
    while (s != kEnd) {
        if (s >= table.size() || out.size() >= limit)
            return false;
        out.push_back(s);
        s = table[s];
    }
    return true;
}

int compareNames(const QString& a, const QString& b)
{
    // Length decides before spelling, so "Zoo" sorts before "Book". The format's directory trees
    // use this order and readers search by it.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a.toUpper(), b.toUpper());
}

} // namespace

bool CompoundFile::read(QIODevice& device, QString* error)
{
    const qint64 size = device.size();
    if (size > 512LL * 1024 * 1024)
        return fail(error, QStringLiteral("the file is too large"));
    return read(device.readAll(), error);
}

namespace {

// A compound file being read: its header's fields, the FAT and the mini FAT, and the sectors.
struct Reader
{
    Reader(const QByteArray& f, QString* e) : file(f), error(e) {}
    const QByteArray& file;
    QString* error;
    int major = 0;
    int sectorSize = 512;
    qint64 sectorCount = 0;
    quint32 fatSectors = 0, firstDir = 0, cutoff = 0, firstMiniFat = 0, miniFatSectors = 0;
    quint32 firstDifat = 0, difatSectors = 0;
    // Entry k names the sector that follows sector k; miniFat does the same for the 64-byte pieces
    // of miniStream.
    std::vector<quint32> fat, miniFat;
    QByteArray miniStream;

    // A directory entry as stored, before the tree is walked.
    struct Raw
    {
        CompoundFile::Entry e;
        quint32 left = kFree, right = kFree, child = kFree, start = kEnd;
        quint64 size = 0;
    };

    bool readHeader();
    QByteArray sector(quint32 s) const;
    bool readFat();
    bool readChain(quint32 start, qint64 length, QByteArray& out) const;
    bool readDirectory(std::vector<Raw>& raw);
    bool readMiniStream(const Raw& root);
    bool walkTree(const std::vector<Raw>& raw, std::vector<std::pair<int, int>>& order);
    bool readStream(const Raw& r, QByteArray& data);
};

bool Reader::readHeader()
{
    if (file.size() < 512 || !file.startsWith(kSignature))
        return fail(error, QStringLiteral("not a compound file (no OLE2 signature)"));
    major = u16(file, 26);
    const int shift = u16(file, 30);
    if ((major != 3 || shift != 9) && (major != 4 || shift != 12))
        return fail(error, QStringLiteral("unsupported compound file version"));
    sectorSize = 1 << shift;
    if (u16(file, 32) != 6)
        return fail(error, QStringLiteral("unsupported mini sector size"));
    fatSectors = u32(file, 44);
    firstDir = u32(file, 48);
    cutoff = u32(file, 56);
    firstMiniFat = u32(file, 60);
    miniFatSectors = u32(file, 64);
    firstDifat = u32(file, 68);
    difatSectors = u32(file, 72);
    // The header takes one sector's space and the rest is rounded up: a file of 1600 bytes with
    // 512-byte sectors has 1599 / 512 = 3.
    sectorCount = (file.size() - sectorSize + sectorSize - 1) / sectorSize;
    if (fatSectors > sectorCount || difatSectors > sectorCount || miniFatSectors > sectorCount)
        return fail(error, QStringLiteral("the header names more sectors than the file holds"));
    return true;
}

QByteArray Reader::sector(quint32 s) const
{
    // Sector 0 starts after the header, so sector 2 of 512 bytes lies at 1536. An empty result
    // means the sector lies outside the file; a last sector cut short is filled with zeros, so
    // that callers can read at any offset in it.
    const qint64 at = qint64(s + 1) * sectorSize;
    if (s >= sectorCount || at >= file.size())
        return QByteArray();
    QByteArray b = file.mid(int(at), sectorSize);
    b.resize(sectorSize, '\0');
    return b;
}

// The sectors of the FAT (109 in the header, the rest through the DIFAT chain), then the FAT.
bool Reader::readFat()
{
    std::vector<quint32> fatList;
    for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i)
        fatList.push_back(u32(file, 76 + 4 * i));
    std::set<quint32> seen;
    quint32 difat = firstDifat;
    for (quint32 n = 0; n < difatSectors && fatList.size() < fatSectors; ++n) {
        if (difat >= sectorCount || !seen.insert(difat).second)
            return fail(error, QStringLiteral("broken DIFAT chain"));
        const QByteArray d = sector(difat);
        // The last number in the sector links to the next one, which leaves 127 of 128 for FAT
        // sectors when sectors are 512 bytes.
        const int per = sectorSize / 4 - 1;
        for (int i = 0; i < per && fatList.size() < fatSectors; ++i)
            fatList.push_back(u32(d, 4 * i));
        difat = u32(d, 4 * per);
    }
    if (fatList.size() < fatSectors)
        return fail(error, QStringLiteral("the FAT is incomplete"));
    fat.reserve(fatList.size() * size_t(sectorSize / 4));
    for (quint32 s : fatList) {
        const QByteArray b = sector(s);
        if (b.isEmpty())
            return fail(error, QStringLiteral("a FAT sector lies beyond the end of the file"));
        // The sectors' tables are joined in list order, because an entry's position is the sector
        // number it describes: with 128 entries each, sector 130 is entry 2 of the second table.
        for (int i = 0; i < sectorSize / 4; ++i)
            fat.push_back(u32(b, 4 * i));
    }
    return true;
}

bool Reader::readChain(quint32 start, qint64 length, QByteArray& out) const
{
    std::vector<quint32> sectors;
    if (!chain(fat, start, size_t(sectorCount) + 1, sectors))
        return false;
    out.clear();
    out.reserve(int(sectors.size()) * sectorSize);
    for (quint32 s : sectors) {
        const QByteArray b = sector(s);
        if (b.isEmpty())
            return false;
        out += b;
    }
    // A negative length returns whole sectors; otherwise the chain must hold at least that much,
    // and the padding of its last sector is cut off.
    if (length >= 0) {
        if (out.size() < length)
            return false;
        out.truncate(int(length));
    }
    return true;
}

bool Reader::readDirectory(std::vector<Raw>& raw)
{
    QByteArray dir;
    if (!readChain(firstDir, -1, dir) || dir.isEmpty())
        return fail(error, QStringLiteral("broken directory chain"));
    raw.resize(size_t(dir.size() / 128));
    for (size_t i = 0; i < raw.size(); ++i) {
        const QByteArray d = dir.mid(int(i) * 128, 128);
        Raw& r = raw[i];
        // The stored length counts bytes with the closing null: 18 gives 18 / 2 - 1 = 8
        // characters. Zero would give -1 and is raised to 0, and 64 is the width of the field.
        const int nameBytes = qMin<int>(u16(d, 64), 64);
        r.e.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(d.constData()), qMax(0, nameBytes / 2 - 1));
        r.e.type = quint8(d[66]);
        r.left = u32(d, 68);
        r.right = u32(d, 72);
        r.child = u32(d, 76);
        r.e.clsid = d.mid(80, 16);
        r.e.stateBits = u32(d, 96);
        r.e.times = d.mid(100, 16);
        r.start = u32(d, 116);
        r.size = major == 3 ? u32(d, 120) : qFromLittleEndian<quint64>(d.constData() + 120);
    }
    if (raw.empty() || raw[0].e.type != 5)
        return fail(error, QStringLiteral("no root entry"));
    return true;
}

bool Reader::readMiniStream(const Raw& root)
{
    // The root's start and size describe the mini stream, which itself lies in ordinary sectors.
    if (root.size > 0 && !readChain(root.start, qint64(root.size), miniStream))
        return fail(error, QStringLiteral("broken mini stream chain"));
    if (miniFatSectors > 0) {
        QByteArray mf;
        if (!readChain(firstMiniFat, -1, mf))
            return fail(error, QStringLiteral("broken mini FAT chain"));
        for (int i = 0; i + 4 <= mf.size(); i += 4)
            miniFat.push_back(u32(mf, i));
    }
    return true;
}

// The tree walked from the root: every entry reached, with the storage holding it.
bool Reader::walkTree(const std::vector<Raw>& raw, std::vector<std::pair<int, int>>& order)
{
    const quint32 count = quint32(raw.size());
    std::vector<std::pair<quint32, int>> stack;
    // The root counts as visited, so a link back to it fails like any other repeat.
    std::set<quint32> visited{0};
    if (raw[0].child != kFree)
        stack.push_back({raw[0].child, 0});
    while (!stack.empty()) {
        // An explicit stack replaces recursion, so a long line of siblings cannot exhaust the call
        // stack.
        auto [id, parent] = stack.back();
        stack.pop_back();
        if (id == kFree)
            continue;
        if (id >= count || !visited.insert(id).second)
            return fail(error, QStringLiteral("broken directory tree"));
        // A storage is listed before anything inside it; read() relies on that to translate parent
        // indexes.
        order.push_back({int(id), parent});
        const Raw& r = raw[id];
        // left and right lead to siblings in the same storage, so they keep the parent; only child
        // goes one level down.
        stack.push_back({r.left, parent});
        stack.push_back({r.right, parent});
        if (r.e.type == 1 || r.e.type == 5)
            stack.push_back({r.child, int(id)});
    }
    return true;
}

// A stream's data from the mini stream (below the cutoff) or from its sector chain.
bool Reader::readStream(const Raw& r, QByteArray& data)
{
    const QString& name = r.e.name;
    // A huge size would turn negative as a length, which readChain takes as no length at all, so
    // it is refused first.
    if (r.size > quint64(file.size()) * 8 + 4096)
        return fail(error, QStringLiteral("a stream is larger than the file"));
    if (r.size >= cutoff) {
        if (!readChain(r.start, qint64(r.size), data))
            return fail(error, QStringLiteral("broken sector chain of %1").arg(name));
        return true;
    }
    std::vector<quint32> sectors;
    // An empty stream may carry a start that leads nowhere, so a broken chain only matters when
    // there is data to read.
    if (!chain(miniFat, r.start, miniFat.size() + 1, sectors) && r.size > 0)
        return fail(error, QStringLiteral("broken mini stream chain of %1").arg(name));
    data.clear();
    for (quint32 s : sectors) {
        if (qint64(s + 1) * 64 > miniStream.size())
            return fail(error, QStringLiteral("a mini sector lies beyond the mini stream"));
        data += miniStream.mid(int(s) * 64, 64);
    }
    if (data.size() < qint64(r.size))
        return fail(error, QStringLiteral("stream %1 is shorter than its size").arg(name));
    data.truncate(int(r.size));
    return true;
}

} // namespace

bool CompoundFile::read(const QByteArray& file, QString* error)
{
    entries_.clear();
    Reader reader(file, error);
    std::vector<Reader::Raw> raw;
    std::vector<std::pair<int, int>> order; // (directory index, its storage's directory index)
    // The order matters, and the short circuit makes raw[0] evaluated only once readDirectory has
    // found a root.
    if (!reader.readHeader() || !reader.readFat() || !reader.readDirectory(raw) || !reader.readMiniStream(raw[0])
        || !reader.walkTree(raw, order))
        return false;
    std::vector<int> newIndex(raw.size(), -1);
    entries_.push_back(raw[0].e);
    newIndex[0] = 0;
    for (auto [id, parent] : order) {
        const Reader::Raw& r = raw[size_t(id)];
        if (r.e.type != 1 && r.e.type != 2)
            continue;
        Entry e = r.e;
        e.parent = newIndex[size_t(parent)];
        // The parent was dropped, as with a second entry of type 5, so its children have nowhere
        // to go and the whole read fails.
        if (e.parent < 0) {
            entries_.clear();
            return fail(error, QStringLiteral("broken directory tree"));
        }
        if (e.type == 2 && !reader.readStream(r, e.data)) {
            entries_.clear();
            return false;
        }
        newIndex[size_t(id)] = int(entries_.size());
        entries_.push_back(e);
    }
    return true;
}

int CompoundFile::find(const QString& name, int parent) const
{
    // The search starts behind the root, so a result is never 0, and -1 means not found. Case is
    // ignored and the first match wins.
    for (size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].parent == parent && entries_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

bool CompoundFile::hasStream(const QString& name) const
{
    const int i = find(name, 0);
    return i > 0 && entries_[size_t(i)].type == 2;
}

QByteArray CompoundFile::stream(const QString& name) const
{
    const int i = find(name, 0);
    // A missing stream and an empty one both give an empty array; hasStream() tells them apart.
    return i > 0 ? entries_[size_t(i)].data : QByteArray();
}

QStringList CompoundFile::streamNames() const
{
    QStringList out;
    for (size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].parent == 0 && entries_[i].type == 2)
            out << entries_[i].name;
    return out;
}

void CompoundFile::setStream(const QString& name, const QByteArray& data)
{
    // An object with no entries gets its root first, since other entries refer to index 0 as their
    // storage.
    if (entries_.empty()) {
        Entry root;
        root.name = QStringLiteral("Root Entry");
        root.type = 5;
        root.clsid = QByteArray(16, '\0');
        root.times = QByteArray(16, '\0');
        entries_.push_back(root);
    }
    const int i = find(name, 0);
    if (i > 0) {
        entries_[size_t(i)].data = data;
        return;
    }
    Entry e;
    e.name = name;
    e.type = 2;
    e.parent = 0;
    e.data = data;
    e.clsid = QByteArray(16, '\0');
    e.times = QByteArray(16, '\0');
    entries_.push_back(e);
}

namespace {

// Files are written with 512-byte sectors, whatever size the source file had.
constexpr int kSectorSize = 512;
constexpr quint32 kMiniCutoff = 4096;

// The file after its header as it is written: pieces of data, each padded to whole sectors,
// and the FAT that chains them. The pieces share the streams' data: nothing is copied.
struct SectorLayout
{
    std::vector<QByteArray> pieces;
    std::vector<quint32> fat;

    // One FAT entry exists for each sector placed, so its size is also the next free sector
    // number. Pieces must be written in the order they were placed.
    quint32 sectors() const { return quint32(fat.size()); }
    quint32 place(const QByteArray& data)
    {
        if (data.isEmpty())
            return kEnd;
        const quint32 first = sectors();
        const quint32 count = quint32((data.size() + kSectorSize - 1) / kSectorSize);
        // 1000 bytes placed at sector 5 need 2 sectors: entry 5 becomes 6, entry 6 becomes kEnd,
        // and 5 is returned. Empty data takes no sector and has kEnd as its start.
        for (quint32 k = 0; k < count; ++k)
            fat.push_back(k + 1 < count ? first + k + 1 : kEnd);
        pieces.push_back(data);
        return first;
    }
};

QByteArray tableBytes(const std::vector<quint32>& table)
{
    QByteArray bytes(int(table.size()) * 4, '\0');
    for (size_t k = 0; k < table.size(); ++k)
        put32(bytes, int(k) * 4, table[k]);
    return bytes;
}

} // namespace

// Streams below the cutoff in 64-byte mini sectors: the mini stream, its FAT, each start.
QByteArray CompoundFile::miniStream(std::vector<quint32>& miniFat, std::vector<quint32>& start) const
{
    QByteArray mini;
    for (size_t i = 1; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.type != 2 || e.data.isEmpty() || quint32(e.data.size()) >= kMiniCutoff)
            continue;
        // mini is kept at a multiple of 64, so this division is exact. A stream of 100 bytes takes
        // 2 mini sectors and its end is filled with 28 zeros.
        const quint32 first = quint32(mini.size() / 64);
        const int count = int((e.data.size() + 63) / 64);
        for (int k = 0; k < count; ++k)
            miniFat.push_back(k + 1 < count ? first + quint32(k) + 1 : kEnd);
        // This is a mini sector number, not a sector number; the stream's size tells readers which
        // of the two a start means.
        start[i] = first;
        mini += e.data;
        mini.resize(qsizetype(first + quint32(count)) * 64, '\0');
    }
    return mini;
}

// Each storage's children as a balanced tree ordered by length, then name: the left, right
// and child links of every entry.
void CompoundFile::directoryTree(std::vector<quint32>& left, std::vector<quint32>& right,
                                 std::vector<quint32>& child) const
{
    const int n = int(entries_.size());
    for (int p = 0; p < n; ++p) {
        if (entries_[size_t(p)].type != 1 && entries_[size_t(p)].type != 5)
            continue;
        std::vector<int> kids;
        for (int i = 1; i < n; ++i)
            if (entries_[size_t(i)].parent == p)
                kids.push_back(i);
        std::sort(kids.begin(), kids.end(), [&](int a, int b) {
            return compareNames(entries_[size_t(a)].name, entries_[size_t(b)].name) < 0;
        });
        std::function<quint32(int, int)> build = [&](int lo, int hi) -> quint32 {
            if (lo > hi)
                return kFree;
            // The middle child becomes the node and each half a subtree: of 4 sorted children, (0
            // + 3) / 2 = 1 is the top, with 0 on its left and 2 and 3 on its right. An empty range
            // gives kFree.
            const int mid = (lo + hi) / 2;
            const int id = kids[size_t(mid)];
            left[size_t(id)] = build(lo, mid - 1);
            right[size_t(id)] = build(mid + 1, hi);
            return quint32(id);
        };
        child[size_t(p)] = build(0, int(kids.size()) - 1);
    }
}

// The directory's 128-byte records, padded to whole sectors with free entries.
QByteArray CompoundFile::directory(const std::vector<quint32>& start, quint32 miniStart, quint32 miniSize) const
{
    const int n = int(entries_.size());
    // Positions in entries_ become directory indexes unchanged, so the tree's links can be stored
    // as they are.
    std::vector<quint32> left(size_t(n), kFree), right(size_t(n), kFree), child(size_t(n), kFree);
    directoryTree(left, right, child);
    QByteArray dir(((n + 3) / 4) * 4 * 128, '\0');
    for (int i = 0; i < int(dir.size() / 128); ++i) {
        QByteArray rec(128, '\0');
        if (i < n) {
            const Entry& e = entries_[size_t(i)];
            const QString name = e.name.left(31);
            for (int c = 0; c < name.size(); ++c)
                put16(rec, c * 2, name[c].unicode());
            put16(rec, 64, quint16((name.size() + 1) * 2));
            rec[66] = char(e.type);
            rec[67] = 1; // black
            put32(rec, 68, left[size_t(i)]);
            put32(rec, 72, right[size_t(i)]);
            put32(rec, 76, child[size_t(i)]);
            rec.replace(80, 16, e.clsid.size() == 16 ? e.clsid : QByteArray(16, '\0'));
            put32(rec, 96, e.stateBits);
            if (e.times.size() == 16 && e.type != 5)
                rec.replace(100, 16, e.times);
            if (e.type == 5) {
                put32(rec, 116, miniSize == 0 ? kEnd : miniStart);
                put32(rec, 120, miniSize);
            } else if (e.type == 2) {
                put32(rec, 116, e.data.isEmpty() ? kEnd : start[size_t(i)]);
                put32(rec, 120, quint32(e.data.size()));
            }
        } else {
            put32(rec, 68, kFree);
            put32(rec, 72, kFree);
            put32(rec, 76, kFree);
        }
        std::memcpy(dir.data() + i * 128, rec.constData(), 128);
    }
    return dir;
}

namespace {

// The FAT itself, placed after the data, and beyond 109 FAT sectors the DIFAT after it.
struct FatPlace
{
    quint32 fatStart = 0, fatCount = 0, difatStart = 0, difatCount = 0;
};

FatPlace placeFat(SectorLayout& layout)
{
    FatPlace at;
    const quint32 dataSectors = layout.sectors();
    // The FAT has to describe its own sectors and the DIFAT's too, so the counts are raised until
    // they stop changing. 128 data sectors need 1 FAT sector, but that makes 129, which needs 2;
    // 130 still needs 2, and the loop ends. DIFAT sectors are needed from the 110th FAT sector on
    // and list 127 each.
    for (;;) {
        const quint32 total = dataSectors + at.fatCount + at.difatCount;
        const quint32 needFat = (total + 127) / 128;
        const quint32 needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == at.fatCount && needDifat == at.difatCount)
            break;
        at.fatCount = needFat;
        at.difatCount = needDifat;
    }
    at.fatStart = dataSectors;
    at.difatStart = dataSectors + at.fatCount;
    // The copy is extended while layout.fat stays as it was, so nothing may be placed after this
    // call.
    std::vector<quint32> fat = layout.fat;
    fat.insert(fat.end(), at.fatCount, kFatSect);
    fat.insert(fat.end(), at.difatCount, kDifSect);
    fat.resize(size_t(at.fatCount) * 128, kFree);
    layout.pieces.push_back(tableBytes(fat));
    for (quint32 k = 0; k < at.difatCount; ++k) {
        QByteArray d(kSectorSize, '\xFF');
        for (int j = 0; j < 127; ++j) {
            // The header holds FAT sectors 0 to 108, so the first slot of the first DIFAT sector
            // is for FAT sector 109 and that of the second for 236.
            const quint32 index = 109 + k * 127 + quint32(j);
            if (index < at.fatCount)
                put32(d, j * 4, at.fatStart + index);
        }
        put32(d, 127 * 4, k + 1 < at.difatCount ? at.difatStart + k + 1 : kEnd);
        layout.pieces.push_back(d);
    }
    return at;
}

QByteArray headerOf(const FatPlace& fat, quint32 dirStart, quint32 miniFatStart, quint32 miniFatCount)
{
    QByteArray header(kSectorSize, '\0');
    header.replace(0, 8, kSignature);
    put16(header, 24, 0x003E);
    put16(header, 26, 3);
    put16(header, 28, 0xFFFE);
    put16(header, 30, 9);
    put16(header, 32, 6);
    put32(header, 44, fat.fatCount);
    put32(header, 48, dirStart);
    put32(header, 56, kMiniCutoff);
    put32(header, 60, miniFatCount ? miniFatStart : kEnd);
    put32(header, 64, miniFatCount);
    put32(header, 68, fat.difatCount ? fat.difatStart : kEnd);
    put32(header, 72, fat.difatCount);
    for (int j = 0; j < 109; ++j)
        put32(header, 76 + j * 4, quint32(j) < fat.fatCount ? fat.fatStart + quint32(j) : kFree);
    return header;
}

} // namespace

QByteArray CompoundFile::write() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    write(buffer, nullptr);
    return buffer.data();
}

// Laid out first (big streams, the mini stream, the mini FAT, the directory, the FAT), then
// written piece by piece: the file is never held whole beside its streams.
bool CompoundFile::write(QIODevice& device, QString* error) const
{
    std::vector<quint32> miniFat;
    std::vector<quint32> start(entries_.size(), kEnd);
    const QByteArray mini = miniStream(miniFat, start);
    SectorLayout layout;
    // Streams at or above the cutoff get ordinary sectors; starts of the smaller ones were set by
    // miniStream(), and empty streams keep kEnd.
    for (size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].type == 2 && quint32(entries_[i].data.size()) >= kMiniCutoff)
            start[i] = layout.place(entries_[i].data);
    const quint32 miniStart = layout.place(mini);
    const quint32 miniFatStart = layout.place(tableBytes(miniFat));
    const quint32 miniFatCount = quint32((miniFat.size() * 4 + kSectorSize - 1) / kSectorSize);
    // The directory stores all starts, so it comes after everything it points to, and placeFat()
    // comes last because it counts the sectors in use.
    const quint32 dirStart = layout.place(directory(start, miniStart, quint32(mini.size())));
    const FatPlace fat = placeFat(layout);

    if (device.write(headerOf(fat, dirStart, miniFatStart, miniFatCount)) != kSectorSize)
        return fail(error, device.errorString());
    const QByteArray zeros(kSectorSize, '\0');
    for (const QByteArray& piece : layout.pieces) {
        // 1000 bytes leave 488 in the last sector and need 24 more; the outer remainder turns 512
        // into 0 for a piece that already fills its sectors.
        const qsizetype padding = (kSectorSize - piece.size() % kSectorSize) % kSectorSize;
        if (device.write(piece) != piece.size() || device.write(zeros.constData(), padding) != padding)
            return fail(error, device.errorString());
    }
    return true;
}

} // namespace xls
