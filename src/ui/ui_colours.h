#pragma once
// Colours written as the system's integer colour values ($00BBGGRR).

#include <QColor>

inline QColor FromTColor(int bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

inline int ToTColor(const QColor& c)
{
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}
