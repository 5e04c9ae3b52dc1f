#pragma once
// Value texts as the framework writes them in JSON and in inline SQL parameters.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace rest {

// Appends a JSON string: only '"', '\\' and control characters are escaped (\b \t \n \f \r,
// others as \u00XX); everything else stays raw UTF-8.
void AppendJsonString(QByteArray& out, QByteArrayView utf8);
inline void AppendJsonString(QByteArray& out, const QByteArray& utf8)
{
    AppendJsonString(out, QByteArrayView(utf8));
}
inline void AppendJsonString(QByteArray& out, const QString& text)
{
    AppendJsonString(out, text.toUtf8());
}
QByteArray JsonString(const QString& text);

// The shortest text with up to 15 significant digits and '.' as separator; plain notation
// for magnitudes from 1e-9 to below 1e9, otherwise mantissa 'E' exponent ("1E301"). An
// integral value has no decimal point; 0 is "0".
QByteArray DoubleToShort(double value);

} // namespace rest
