#pragma once
// Typing any text (Cyrillic included) into a widget, key by key, as a user would.

#include <QApplication>
#include <QtTest>

namespace ketrilon {

inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 128 && c.isPrint()) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Saves a picture of the window into $KETRILON_SCREENSHOT_DIR when it is set (to look at what a
// test has put on the screen); nothing otherwise.
inline void SaveScreenshot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("KETRILON_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Types as a keyboard does: each key is pressed and released on the widget that has the focus
// at that moment (a key that moves the focus has its release seen by the new focus); "\b" is
// Backspace.
inline void typeKeys(const QString& text)
{
    for (const QChar c : text) {
        const Qt::Key key = c == QLatin1Char('\b') ? Qt::Key_Backspace : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, QApplication::focusWidget(), key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), key, QString(c), Qt::NoModifier);
    }
}

} // namespace ketrilon
