#pragma once
// Texts made from values the same way on every workstation.

#include <QString>

// Fixed-point text rounded to `precision` significant digits, with exactly two decimals and
// "." as separator whatever the regional settings: FloatText(3, 2.5) is "2.50", 2.41 "2.41".
QString FloatText(int precision, double value);

// " v" and FloatText(3, value): 2.4 gives " v2.40".
QString VersionText(double value);
