#pragma once
// Small behaviours shared by the windows.

#include <QFont>
#include <QString>

class QLineEdit;

// The system's fonts are sized in pixels; one place makes them.
QFont pixelFont(const QString& family, int px, bool bold = false);
// Tahoma, the face of the record pages.
QFont pixelFont(int px, bool bold = false);

// Every typed letter becomes upper case (Cyrillic included), the cursor kept in place.
void ForceUpperCase(QLineEdit* edit);
class QTextEdit;
// The same for a memo: typed letters arrive in upper case.
void ForceUpperCase(QTextEdit* memo);
