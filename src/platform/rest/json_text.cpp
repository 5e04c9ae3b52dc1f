/*
 * Builds JSON value texts as bytes. Strings are copied in runs between the characters that need an
 * escape; numbers are first printed in exponent form, and their digits and exponent are then laid
 * out again in plain or E notation.
 */
#include "platform/rest/json_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rest {

void AppendJsonString(QByteArray& out, QByteArrayView utf8)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    // Start of the bytes not yet copied; they go out in one append when an escape or the end is
    // reached.
    const char* run = p;
    for (; p < end; ++p) {
        // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and be
        // taken for control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p - run);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        run = p + 1;
    }
    out.append(run, end - run);
    out += '"';
}

QByteArray JsonString(const QString& text)
{
    QByteArray out;
    AppendJsonString(out, text);
    return out;
}

QByteArray DoubleToShort(double value)
{
    // Negative zero compares equal to 0 as well, so no "-0" is written.
    if (value == 0 || std::isnan(value))
        return "0";
    if (std::isinf(value))
        return value > 0 ? "1E999" : "-1E999"; // no JSON form; never stored in the register
    // the 15 significant digits, as mantissa and exponent
    char buf[64];
    // Rounding to 15 digits hides binary noise: 0.1 + 0.2 prints as 3.00000000000000e-01 and ends
    // as "0.3".
    std::snprintf(buf, sizeof buf, "%.14e", value);
    // buf: [-]d.dddddddddddddde[+-]xx
    const bool negative = buf[0] == '-';
    const char* m = negative ? buf + 1 : buf;
    const char* e = std::strchr(m, 'e');
    int exponent = std::atoi(e + 1);
    std::string digits;
    for (const char* q = m; q < e; ++q)
        if (*q != '.')
            digits += *q;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    QByteArray out;
    if (negative)
        out += '-';
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-9 && magnitude < 1e9) {
        if (exponent >= 0) {
            const size_t intLen = size_t(exponent) + 1;
            // 1500 has digits "15" and exponent 3, so intLen is 4 and two zeros are added; 12.5
            // has "125" and intLen 2, and is split below.
            if (digits.size() <= intLen) {
                out += QByteArray::fromStdString(digits);
                out += QByteArray(int(intLen - digits.size()), '0');
            } else {
                out += QByteArray::fromStdString(digits.substr(0, intLen));
                out += '.';
                out += QByteArray::fromStdString(digits.substr(intLen));
            }
        } else {
            out += "0.";
            // 0.00123 has exponent -3: two zeros, then "123".
            out += QByteArray(-exponent - 1, '0');
            out += QByteArray::fromStdString(digits);
        }
        return out;
    }
    // 1.5e300 becomes "1.5E300", and a single digit gets no point, as in "1E-10".
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += QByteArray::fromStdString(digits.substr(1));
    }
    out += 'E';
    out += QByteArray::number(exponent);
    return out;
}

} // namespace rest
