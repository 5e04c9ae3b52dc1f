#pragma once
// The semicolon-separated text files of the register's reference data: how their bytes
// become text (byte-order mark, else UTF-8 or Windows-1251), lines (CR LF, LF or CR) and
// values (split at every ";", no quoting). Pure functions of bytes and text; errors are
// values.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

namespace csv {

enum class Encoding {
    Utf8Bom,     // EF BB BF
    Utf16LE,     // FF FE
    Utf16BE,     // FE FF
    Utf8,        // no mark; valid UTF-8 holding at least one multi-byte sequence
    Windows1251, // no mark; anything else
};
QString EncodingName(Encoding e);

struct DecodedText
{
    QString text; // without the byte-order mark
    Encoding encoding = Encoding::Windows1251;
};

// The text of a file's bytes. Without a byte-order mark the bytes are UTF-8 when they are
// valid UTF-8 and hold at least one multi-byte sequence (pure ASCII reads the same either
// way), else Windows-1251: a Windows-1251 Cyrillic text is practically never valid UTF-8.
DecodedText DecodeText(const QByteArray& bytes);
// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF) and holds at least one multi-byte sequence.
bool IsMultiByteUtf8(const QByteArray& bytes);
QString DecodeWindows1251(const QByteArray& bytes);

struct Line
{
    int number = 0; // as an editor shows it: the first line is 1
    QString text;
};

// The lines of a text: each ends at CR LF, LF or CR; a line break at the very end makes no
// extra empty line. An empty text has no lines.
QList<Line> SplitLines(const QString& text);

// The values of one line: split at every ";" (no quoting, so a ";" always separates).
// With stripQuotes, one pair of surrounding double quotes is taken off each value.
QStringList SplitValues(const QString& line, bool stripQuotes = false);
QString StripQuotes(const QString& value);

struct File
{
    QString header;      // the first line, skipped by readers of records
    QList<Line> records; // every further line, with its line number
    Encoding encoding = Encoding::Windows1251;
};

struct ReadResult
{
    File file;
    QString error; // empty on success: the file could not be opened or read
    bool ok() const { return error.isEmpty(); }
};

File ParseFile(const QByteArray& bytes);
ReadResult ReadFile(QIODevice& device);
ReadResult ReadFile(const QString& path);

} // namespace csv
