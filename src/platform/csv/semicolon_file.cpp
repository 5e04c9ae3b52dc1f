/*
 * Turns the raw bytes of a semicolon-separated file into a header and numbered records. ReadFile()
 * fetches the bytes, ParseFile() passes them through DecodeText() and then SplitLines(), and the
 * caller splits each record with SplitValues(). No state is shared between calls. Failures to open
 * or read come back as text in ReadResult::error, while decoding itself does not fail, because
 * Windows-1251 accepts whatever the other encodings reject.
 */
#include "platform/csv/semicolon_file.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

namespace csv {

namespace {

// Windows-1251, bytes 0x80 to 0xFF (0x98 is unassigned and kept as U+0098, as the WHATWG
// encoding standard maps it). Qt knows this code page only through ICU, which its Windows
// builds lack, so the program carries the table.
constexpr char16_t kWindows1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    // C0 to FF: А to я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

bool startsWith(const QByteArray& bytes, const char* mark, int size)
{
    return bytes.size() >= size && std::equal(mark, mark + size, bytes.constData());
}

QString decode(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of holding it
    // back for a further call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace

QString EncodingName(Encoding e)
{
    switch (e) {
    case Encoding::Utf8Bom: return QStringLiteral("UTF-8 (BOM)");
    case Encoding::Utf16LE: return QStringLiteral("UTF-16LE (BOM)");
    case Encoding::Utf16BE: return QStringLiteral("UTF-16BE (BOM)");
    case Encoding::Utf8: return QStringLiteral("UTF-8");
    case Encoding::Windows1251: return QStringLiteral("Windows-1251");
    }
    return QString();
}

bool IsMultiByteUtf8(const QByteArray& bytes)
{
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would not pass
    // the comparison.
    const bool anyHigh = std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; });
    if (!anyHigh)
        return false;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy proxy, and the conversion runs only when it is turned into a
    // QString. Without this variable hasError() would have nothing to report.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString DecodeWindows1251(const QByteArray& bytes)
{
    // One byte gives exactly one UTF-16 unit, so the loop fills the uninitialised buffer
    // completely.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* p = out.data();
    for (char c : bytes) {
        // Unsigned, so the table index stays within 0 to 127: byte 0xC0 gives index 64, which
        // holds U+0410, "А".
        const uchar b = uchar(c);
        *p++ = b < 0x80 ? QChar(b) : QChar(kWindows1251High[b - 0x80]);
    }
    return out;
}

DecodedText DecodeText(const QByteArray& bytes)
{
    // Marks are tested first. EF BB BF is itself valid multi-byte UTF-8 and would be reported as
    // plain Utf8, while FF and FE never occur in UTF-8 and would end up as Windows-1251.
    if (startsWith(bytes, "\xEF\xBB\xBF", 3))
        return {decode(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3)), Encoding::Utf8Bom};
    if (startsWith(bytes, "\xFF\xFE", 2))
        return {decode(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2)), Encoding::Utf16LE};
    if (startsWith(bytes, "\xFE\xFF", 2))
        return {decode(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2)), Encoding::Utf16BE};
    // The Windows-1251 text "ЖА" is C6 C0; C6 opens a two-byte sequence but C0 cannot continue
    // one, so the check fails and the table is used.
    if (IsMultiByteUtf8(bytes))
        return {QString::fromUtf8(bytes), Encoding::Utf8};
    // Pure ASCII and empty input also end here and are reported as Windows1251.
    return {DecodeWindows1251(bytes), Encoding::Windows1251};
}

QList<Line> SplitLines(const QString& text)
{
    QList<Line> lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    int number = 1;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append({number++, text.mid(start, i - start)});
        // Without this skip a CR LF pair would count as two breaks and shift every later line
        // number.
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append({number, text.mid(start)});
    return lines;
}

QString StripQuotes(const QString& value)
{
    // The length test leaves a lone quote character as it is, since it cannot be both the opening
    // and the closing one.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

QStringList SplitValues(const QString& line, bool stripQuotes)
{
    // Empty values are kept, so positions stay fixed: "a;;b;" gives four values. Quotes are looked
    // at only after the split, so "a;b" in quotes becomes two values that each keep one quote.
    QStringList values = line.split(QLatin1Char(';'));
    if (stripQuotes)
        for (QString& v : values)
            v = StripQuotes(v);
    return values;
}

File ParseFile(const QByteArray& bytes)
{
    File file;
    DecodedText decoded = DecodeText(bytes);
    file.encoding = decoded.encoding;
    QList<Line> lines = SplitLines(decoded.text);
    if (!lines.isEmpty()) {
        file.header = lines.takeFirst().text;
        file.records = std::move(lines);
    }
    return file;
}

ReadResult ReadFile(QIODevice& device)
{
    ReadResult result;
    // A device that is already open is read from its current position. The device is not closed
    // here in either case.
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("не удалось открыть файл: ") + device.errorString();
        return result;
    }
    const QByteArray bytes = device.readAll();
    // Tells a failed read from an empty file: an empty file is at its end and counts as success.
    if (bytes.isEmpty() && !device.atEnd()) {
        result.error = QStringLiteral("не удалось прочитать файл: ") + device.errorString();
        return result;
    }
    result.file = ParseFile(bytes);
    return result;
}

ReadResult ReadFile(const QString& path)
{
    QFile f(path);
    // Checked first so that a missing file gets its own message with the path.
    if (!f.exists()) {
        ReadResult result;
        result.error = QStringLiteral("файл не найден: ") + path;
        return result;
    }
    return ReadFile(f);
}

} // namespace csv
