/*
 * Parses a JSON result into a compact table and reads typed values out of it. SqlTableParser walks
 * the input once, from Parse(), and appends the decoded bytes of every value to one shared buffer,
 * with a small cell per value that records offset, length and kind. Cells lie row after row, the
 * column names as row 0 and the data from row 1, and the accessors rely on that layout. Numbers
 * stay text until a getter converts them. Cells point by offset, so the buffer may grow while
 * parsing, and reordering rows moves cells but no text.
 */
#include "schema/sql_table.h"

#include <QHash>
#include <charconv>
#include <cstring>

namespace ketrilon {

namespace {
const char kBlobMagic[] = "\xEF\xBF\xB0"; // U+FFF0
}

// A small JSON reader for the result layouts: scalar values only inside rows.
class SqlTableParser
{
public:
    // Keeps pointers into json and a reference to the table, so both must outlive the parser. The
    // table has to start empty: the column names are looked up as cells 0 to fieldCount_ - 1.
    SqlTableParser(const QByteArray& json, TSQLTable& table)
        : p_(json.constData()), end_(json.constData() + json.size()), t_(table)
    {
    }

    // Writes into the table as it goes, so after a failure the table is half filled and must be
    // dropped, as Parse() does.
    bool parse(QString* error)
    {
        skipWs();
        bool ok = false;
        if (peek() == '[')
            ok = parseRowArray();
        else if (peek() == '{')
            ok = parseObjectForm();
        else
            fail("not a JSON table");
        if (ok) {
            skipWs();
            // Only blanks may follow the table; a second value after it makes the input invalid.
            if (p_ != end_)
                ok = fail("trailing data");
        }
        if (!ok && error)
            *error = error_;
        return ok;
    }

private:
    // Gives '\0' at the end of input, which matches none of the characters callers test for, so
    // they need no bounds check of their own.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    void skipWs()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    // Keeps the first reason, the one closest to the fault in the input, and returns false so that
    // callers can write "return fail(...)".
    bool fail(const char* why)
    {
        if (error_.isEmpty())
            error_ = QString::fromLatin1(why);
        return false;
    }
    bool expect(char c)
    {
        skipWs();
        if (peek() != c)
            return fail("unexpected character");
        ++p_;
        return true;
    }
    // Passes over what follows an element of a list that `close` ends: a ',' with more to
    // come (`more` set), or `close` itself; false on anything else.
    bool afterElement(char close, bool& more)
    {
        skipWs();
        more = peek() == ',';
        if (more) {
            ++p_;
            return true;
        }
        return expect(close);
    }

    void addCell(CellKind kind, const char* data, size_t len)
    {
        // Taken before the append: the cell starts where the buffer ended until now.
        const size_t offset = t_.buffer_.size();
        t_.buffer_.append(data, len);
        pushCell(kind, offset, len);
    }
    void pushCell(CellKind kind, size_t offset, size_t len)
    {
        TSQLTable::Cell c;
        c.offset = uint32_t(offset);
        // The low 28 bits hold the length and the top 4 the kind. A text of 5 bytes is stored as 5
        // | (kind << 28), and the largest length that fits is 268435455 bytes.
        c.lengthAndKind = uint32_t(len) | (uint32_t(kind) << 28);
        t_.cells_.push_back(c);
    }

    // Writes one code point as one to four bytes: U+20AC falls in the three-byte range and gives
    // E2 82 AC.
    static void appendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(uint32_t& v)
    {
        if (end_ - p_ < 4)
            return fail("short \\u escape");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }

    // Reads a JSON string (p_ at the opening quote) into out.
    bool readString(std::string& out)
    {
        if (peek() != '"')
            return fail("string expected");
        ++p_;
        // Start of the plain bytes not yet copied. They are appended in one go when an escape or
        // the closing quote turns up, and the run starts afresh behind each escape.
        const char* run = p_;
        while (p_ < end_) {
            // the common string has no escape: jump to its closing quote at once
            if (const void* quote = std::memchr(p_, '"', size_t(end_ - p_))) {
                // This quote may itself be escaped. If a backslash comes before it, p_ stops at
                // the backslash, the escape is decoded and the search starts again behind it.
                const char* q = static_cast<const char*>(quote);
                const void* escape = std::memchr(p_, '\\', size_t(q - p_));
                p_ = escape ? static_cast<const char*>(escape) : q;
            } else {
                p_ = end_;
                break;
            }
            if (*p_ == '"') {
                out.append(run, size_t(p_ - run));
                ++p_;
                return true;
            }
            out.append(run, size_t(p_ - run));
            ++p_;
            if (p_ >= end_)
                break;
            const char e = *p_++;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                // Characters above U+FFFF come as two escapes, a high and a low half, which must
                // be joined before encoding: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' &&
                    p_[1] == 'u') {
                    p_ += 2;
                    uint32_t low = 0;
                    if (!hex4(low))
                        return false;
                    if (low >= 0xDC00 && low < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return fail("bad escape");
            }
            run = p_;
        }
        return fail("unterminated string");
    }

    // Reads one scalar value and stores it as a cell.
    bool readValue()
    {
        skipWs();
        const char c = peek();
        if (c == '"') {
            // read straight into the table's buffer
            const size_t offset = t_.buffer_.size();
            if (!readString(t_.buffer_))
                return false;
            // The length is what the buffer grew by, so it counts decoded bytes, not the bytes of
            // the JSON text.
            pushCell(CellKind::Text, offset, t_.buffer_.size() - offset);
            return true;
        }
        if (c == 'n' && end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
            p_ += 4;
            // Takes no bytes in the buffer; only the kind tells it from an empty text.
            addCell(CellKind::Null, "", 0);
            return true;
        }
        if (c == 't' && end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
            p_ += 4;
            // JSON booleans have no kind of their own: they become the integers 1 and 0.
            addCell(CellKind::Integer, "1", 1);
            return true;
        }
        if (c == 'f' && end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
            p_ += 5;
            addCell(CellKind::Integer, "0", 1);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char* start = p_;
            bool isFloat = false;
            ++p_;
            // Collects the characters of a number without checking their order; the text is kept
            // as written and converted by the getters. Any sign, point or exponent after the first
            // character makes it a Float, so 1e3 is one.
            while (p_ < end_) {
                const char d = *p_;
                if (d >= '0' && d <= '9') {
                } else if (d == '.' || d == 'e' || d == 'E' || d == '+' || d == '-') {
                    isFloat = true;
                } else {
                    break;
                }
                ++p_;
            }
            addCell(isFloat ? CellKind::Float : CellKind::Integer, start, size_t(p_ - start));
            return true;
        }
        return fail("scalar value expected");
    }

    // [ {row}, {row}, ... ]
    bool parseRowArray()
    {
        ++p_;
        skipWs();
        if (peek() == ']') {
            ++p_;
            return true; // "[]": no columns, no rows
        }
        QHash<QByteArray, int> columns;
        std::vector<TSQLTable::Cell> rowCells;
        bool first = true;
        for (;;) {
            if (!expect('{'))
                return false;
            if (first) {
                const char* rowStart = p_;
                if (!parseFirstRow(columns))
                    return false;
                first = false;
                // room for as many rows as the first one's length suggests
                const qint64 rowBytes = qMax<qint64>(1, p_ - rowStart);
                // An estimate to save reallocations: with 50 bytes for the first row and 1000
                // left, it reserves for 21 rows. Longer or shorter rows only make the guess worse.
                const size_t rows = size_t((end_ - p_) / rowBytes + 1);
                t_.cells_.reserve(t_.cells_.size() + rows * size_t(t_.fieldCount_));
            } else if (!parseLaterRow(columns)) {
                return false;
            }
            // Counts data rows only; the names in row 0 are not included.
            ++t_.rowCount_;
            bool more = false;
            if (!afterElement(']', more))
                return false;
            if (!more)
                return true;
            skipWs();
        }
    }

    // The first object gives the names (row 0) and row 1.
    bool parseFirstRow(QHash<QByteArray, int>& columns)
    {
        std::vector<TSQLTable::Cell> values;
        skipWs();
        // An empty first object gives no columns: fieldCount_ stays 0, yet the caller counts it as
        // a row.
        if (peek() == '}') {
            ++p_;
            return true;
        }
        std::vector<std::string> names;
        // readValue() appends cells at once, but the names must come first and are known only when
        // the object ends. So the names wait in a list and the values are moved afterwards.
        const size_t firstValue = t_.cells_.size();
        for (;;) {
            skipWs();
            std::string name;
            if (!readString(name) || !expect(':') || !readValue())
                return false;
            // Lower-cased for the lookup in later rows; of two names that differ only in case, the
            // last one keeps the entry.
            columns.insert(QByteArray::fromStdString(name).toLower(), int(names.size()));
            names.push_back(std::move(name));
            bool more = false;
            if (!afterElement('}', more))
                return false;
            if (!more)
                break;
        }
        // move the first row's value cells behind the name cells
        values.assign(t_.cells_.begin() + long(firstValue), t_.cells_.end());
        t_.cells_.resize(firstValue);
        for (const std::string& n : names)
            addCell(CellKind::Text, n.data(), n.size());
        // For {"ID":1,"Name":"a"} the cells are now ID, Name, 1, a. The name bytes lie behind the
        // value bytes in the buffer, which does no harm because each cell has its own offset.
        t_.cells_.insert(t_.cells_.end(), values.begin(), values.end());
        t_.fieldCount_ = int(names.size());
        return true;
    }

    // Later objects normally repeat the first one's key order; any other order is mapped by
    // name, and a missing member reads as null.
    bool parseLaterRow(const QHash<QByteArray, int>& columns)
    {
        // The row's values are appended from here in the order they arrive and rearranged at the
        // end only if needed.
        const size_t base = t_.cells_.size();
        const int n = t_.fieldCount_;
        // the key and the slots live in members: a row allocates nothing of its own
        std::vector<int>& slotOf = slotOf_;
        slotOf.clear();
        int index = 0;
        bool inOrder = true;
        skipWs();
        bool more = peek() != '}';
        if (!more)
            ++p_; // {}
        while (more) {
            skipWs();
            // Assume first that the key is the one the first row had at this position.
            int slot = index;
            if (slot < n && nameHere(slot)) {
                // the key the first row had in this place, passed over in place
                p_ += t_.cells_[size_t(slot)].length() + 2;
            } else {
                key_.clear();
                if (!readString(key_))
                    return false;
                // The key may still be the expected one, written with escapes that nameHere() does
                // not accept.
                if (slot >= n || !sameName(slot, key_)) {
                    inOrder = false;
                    // -1 marks a member the first row did not have: its value is still read, to
                    // get past it, but dropped when the row is rebuilt.
                    slot = columns.value(QByteArray::fromStdString(key_).toLower(), -1);
                }
            }
            if (!expect(':') || !readValue())
                return false;
            slotOf.push_back(slot);
            ++index;
            if (!afterElement('}', more))
                return false;
        }
        // The cells already stand in column order, so nothing has to move. A row that is in order
        // but too short goes on, to have its missing columns filled with nulls.
        if (inOrder && index == n)
            return true;
        // rebuild the row in column order
        std::vector<TSQLTable::Cell> got(t_.cells_.begin() + long(base), t_.cells_.end());
        // With columns ID and Name, the row {"Name":"b","ID":2} gives the slots 1, 0 and the cells
        // b, 2, which are put back as 2, b. If two members map to one column, the later one wins.
        t_.cells_.resize(base);
        std::vector<TSQLTable::Cell> row(size_t(n), TSQLTable::Cell{0, uint32_t(CellKind::Null) << 28});
        for (size_t i = 0; i < got.size(); ++i)
            if (slotOf[i] >= 0 && slotOf[i] < n)
                row[size_t(slotOf[i])] = got[i];
        t_.cells_.insert(t_.cells_.end(), row.begin(), row.end());
        return true;
    }

    // Whether the input goes on with column `col`'s name as a plain quoted key.
    bool nameHere(int col) const
    {
        const TSQLTable::Cell& c = t_.cells_[size_t(col)];
        const size_t len = c.length();
        // The length test comes first, since it keeps the reads of p_ below within the input.
        if (size_t(end_ - p_) < len + 2 || p_[0] != '"' || p_[len + 1] != '"')
            return false;
        const char* name = t_.buffer_.data() + c.offset;
        // A name holding a quote or a backslash must be escaped in JSON, so its raw bytes cannot
        // be compared; such keys go through readString().
        for (size_t i = 0; i < len; ++i)
            if (p_[1 + i] != name[i] || name[i] == '\\' || name[i] == '"')
                return false;
        return true;
    }

    // Compares exactly, case included. A key in another case fails here but is still found through
    // the lower-cased names.
    bool sameName(int col, const std::string& key) const
    {
        const TSQLTable::Cell& c = t_.cells_[size_t(col)];
        return c.length() == key.size() &&
               std::memcmp(t_.buffer_.data() + c.offset, key.data(), key.size()) == 0;
    }

    // What the members of the object form gave: -1 for a count not given.
    struct TableMembers
    {
        long long fieldCount = -1;
        long long rowCount = -1;
        bool haveValues = false;
    };

    // {"fieldCount":N,"values":[...],"rowCount":M}, {"FieldCount":0}, or one record object.
    bool parseObjectForm()
    {
        // Remembered because only the first key tells a table from a record, and a record has to
        // be read again from its brace.
        const char* start = p_;
        ++p_;
        skipWs();
        if (peek() == '}') {
            ++p_;
            t_.rowCount_ = 0;
            return true;
        }
        std::string key;
        if (!readString(key))
            return false;
        if (key != "fieldCount" && key != "FieldCount")
            return parseSingleRecord(start);
        TableMembers members;
        for (bool more = true; more;) {
            // Relies on && running left to right: the key has already been read, so what remains
            // is its ':', its value, and then either a ',' or the closing brace.
            if (!expect(':') || !readMember(key, members) || !afterElement('}', more))
                return false;
            if (more) {
                skipWs();
                key.clear();
                if (!readString(key))
                    return false;
            }
        }
        return checkTableMembers(members);
    }

    // A single record, as answered to a read by ID: its object (at `start`) read again as the
    // first row of a table.
    bool parseSingleRecord(const char* start)
    {
        p_ = start;
        t_.cells_.clear();
        t_.buffer_.clear();
        QHash<QByteArray, int> columns;
        ++p_;
        if (!parseFirstRow(columns))
            return false;
        t_.rowCount_ = 1;
        return true;
    }

    // The value of the object form's member `key` (p_ after its ':').
    bool readMember(const std::string& key, TableMembers& members)
    {
        skipWs();
        // Both spellings of the field count are accepted, but only one of the row count.
        if (key == "fieldCount" || key == "FieldCount" || key == "rowCount")
            return readCount(key == "rowCount" ? members.rowCount : members.fieldCount);
        if (key == "values") {
            members.haveValues = true;
            return readValueArray();
        }
        return fail("unknown member");
    }

    // A count: digits only; too many of them is an error, never an exception.
    bool readCount(long long& count)
    {
        const char* numStart = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        if (p_ == numStart)
            return fail("count expected");
        // At most 12 digits, so the sum below stays under 10^12 and cannot overflow a long long.
        if (p_ - numStart > 12)
            return fail("count out of range");
        long long v = 0;
        for (const char* d = numStart; d < p_; ++d)
            v = v * 10 + (*d - '0');
        count = v;
        return true;
    }

    // [value, value, ...]: every value a cell, the names' row first.
    bool readValueArray()
    {
        if (!expect('['))
            return false;
        skipWs();
        if (peek() == ']') {
            ++p_;
            return true;
        }
        for (bool more = true; more;)
            if (!readValue() || !afterElement(']', more))
                return false;
        return true;
    }

    // The table the members describe: its rows the values hold, as many as rowCount says.
    bool checkTableMembers(const TableMembers& members)
    {
        if (members.fieldCount < 0)
            return fail("fieldCount missing");
        t_.fieldCount_ = int(members.fieldCount);
        // A table without columns is valid even without values, and any values that were given are
        // dropped.
        if (members.fieldCount == 0) {
            t_.cells_.clear();
            t_.rowCount_ = 0;
            return true;
        }
        if (!members.haveValues)
            return fail("values missing");
        const size_t total = t_.cells_.size();
        // The second test catches an empty list, since 0 leaves no remainder; at least the row of
        // names must be there.
        if (total % size_t(members.fieldCount) != 0 || total < size_t(members.fieldCount))
            return fail("values do not fill whole rows");
        // One row is the names: 6 values in 2 columns make 3 rows, so 2 rows of data, and a given
        // rowCount must then be 2.
        t_.rowCount_ = int(total / size_t(members.fieldCount)) - 1;
        if (members.rowCount >= 0 && members.rowCount != t_.rowCount_)
            return fail("rowCount does not match the values");
        return true;
    }

    const char* p_;
    const char* end_;
    TSQLTable& t_;
    std::string key_;
    std::vector<int> slotOf_;
    QString error_;
};

// Returns null on bad input, with the reason in error if the caller passed one.
std::unique_ptr<TSQLTable> TSQLTable::Parse(const QByteArray& json, QString* error)
{
    auto table = std::make_unique<TSQLTable>();
    table->buffer_.reserve(size_t(json.size()));
    SqlTableParser parser(json, *table);
    if (!parser.parse(error))
        return nullptr;
    table->buffer_.shrink_to_fit();
    table->cells_.shrink_to_fit();
    return table;
}

// Row 0 is the names, so rowCount_ itself is still a valid row. With 3 columns, row 2 and column 1
// give index 7. Null for anything outside the table, which the getters turn into an empty result.
const TSQLTable::Cell* TSQLTable::cell(int row, int col) const
{
    if (row < 0 || row > rowCount_ || col < 0 || col >= fieldCount_)
        return nullptr;
    const size_t index = size_t(row) * size_t(fieldCount_) + size_t(col);
    return index < cells_.size() ? &cells_[index] : nullptr;
}

// Searches the names in row 0; if a name occurs twice, the first column wins.
int TSQLTable::FieldIndex(QStringView name) const
{
    for (int c = 0; c < fieldCount_; ++c)
        if (QStringView(Get(0, c)).compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int TSQLTable::FieldIndexID() const
{
    const int id = FieldIndex(u"id");
    return id >= 0 ? id : FieldIndex(u"RowID");
}

// A position outside the table reads as Null, just like a JSON null, so this cannot serve as a
// bounds check.
CellKind TSQLTable::Kind(int row, int col) const
{
    const Cell* c = cell(row, col);
    return c ? c->kind() : CellKind::Null;
}

// The view points into the table's buffer and must not be used after the table is gone; GetUtf8()
// gives a copy that lasts.
QByteArrayView TSQLTable::Utf8View(int row, int col) const
{
    const Cell* c = cell(row, col);
    if (!c)
        return QByteArrayView();
    return QByteArrayView(buffer_.data() + c->offset, qsizetype(c->length()));
}

QByteArray TSQLTable::GetUtf8(int row, int col) const
{
    return Utf8View(row, col).toByteArray();
}

QString TSQLTable::Get(int row, int col) const
{
    const Cell* c = cell(row, col);
    if (!c)
        return QString();
    return QString::fromUtf8(buffer_.data() + c->offset, qsizetype(c->length()));
}

// Returns 0 both for a stored 0 and for a cell that holds no integer, such as a null; only ok
// tells them apart.
qint64 TSQLTable::GetAsInt64(int row, int col, bool* ok) const
{
    const QByteArrayView text = Utf8View(row, col);
    // the common form (digits, maybe a minus) read directly: several times cheaper than Qt's
    // reader, which the other forms (a plus, blanks around) still go through
    qint64 v = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result fast = std::from_chars(text.data(), end, v);
    // The whole text has to be used up: on "12.5" from_chars succeeds but stops at the point, so
    // the cell goes on to the Float branch and gives 12.
    bool good = !text.isEmpty() && fast.ec == std::errc() && fast.ptr == end;
    if (!good)
        v = text.toLongLong(&good);
    if (!good && Kind(row, col) == CellKind::Float) {
        // a float is cut to its integer part; one beyond the 64-bit range (or not a number)
        // is no integer
        const double d = text.toDouble(&good);
        // The upper bound is excluded because 2^63 is one more than the largest qint64, while
        // -2^63 is the smallest and fits. The test must come before the cast, which is undefined
        // outside that range.
        good = good && d >= -0x1p63 && d < 0x1p63;
        v = good ? qint64(d) : 0;
    }
    if (ok)
        *ok = good;
    return good ? v : 0;
}

// Gives 0 for a null, for text that is no number and for a position outside the table.
double TSQLTable::GetAsFloat(int row, int col) const
{
    return Utf8View(row, col).toDouble();
}

QByteArray TSQLTable::GetBlob(int row, int col) const
{
    QByteArray text = GetUtf8(row, col);
    // Text without the marker is not taken for a blob and gives an empty result.
    if (!text.startsWith(kBlobMagic))
        return QByteArray();
    return QByteArray::fromBase64(text.mid(3));
}

// order lists the old row numbers in their new sequence, counted from 1: {3, 1, 2} puts the old
// row 3 first. A list of the wrong length changes nothing, but the numbers are not checked, so
// each must lie between 1 and rowCount_.
void TSQLTable::ReorderRows(const std::vector<int>& order)
{
    if (int(order.size()) != rowCount_)
        return;
    // The names stay in front as row 0.
    std::vector<Cell> cells(cells_.begin(), cells_.begin() + fieldCount_);
    cells.reserve(cells_.size());
    for (int old : order) {
        // No minus one is needed: the names fill the first fieldCount_ cells, so data row 1 starts
        // at cell fieldCount_.
        const auto first = cells_.begin() + long(old) * fieldCount_;
        cells.insert(cells.end(), first, first + fieldCount_);
    }
    cells_.swap(cells);
}

// Gives 0 when there is no ID column, when row is 0 (the names) or too large, or when the cell is
// no whole number. The column is searched by name on every call, so a loop over many rows does
// better to take FieldIndexID() once.
qint64 TSQLTable::RowID(int row) const
{
    const int col = FieldIndexID();
    if (col < 0 || row < 1 || row > RowCount())
        return 0;
    bool ok = false;
    const qint64 id = GetUtf8(row, col).toLongLong(&ok);
    return ok ? id : 0;
}

} // namespace ketrilon
