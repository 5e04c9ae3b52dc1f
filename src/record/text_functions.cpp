#include "text_functions.h"

#include <cmath>

QString FloatText(int precision, double value)
{
    if (value != 0 && std::isfinite(value) && precision > 0) {
        const int magnitude = int(std::floor(std::log10(std::fabs(value)))) + 1;
        const double scale = std::pow(10.0, precision - magnitude);
        value = std::round(value * scale) / scale;
    }
    return QString::number(value, 'f', 2);
}

QString VersionText(double value)
{
    return QStringLiteral(" v") + FloatText(3, value);
}
