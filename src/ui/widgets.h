#pragma once
// Small behaviours shared by the windows.

#include <QFont>
#include <QString>
#include <QStringList>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace ketrilon {

// The system's fonts are sized in pixels; one place makes them.
QFont pixelFont(const QString& family, int px, bool bold = false);
// Tahoma, the face of the record pages.
QFont pixelFont(int px, bool bold = false);

// Every typed letter becomes upper case (Cyrillic included), the cursor kept in place.
void ForceUpperCase(QLineEdit* edit);
// The same for a memo: typed letters arrive in upper case.
void ForceUpperCase(QTextEdit* memo);

// A flat button of the window's bars (title, list buttons, menu): Tahoma of px pixels.
QPushButton* BarButton(const QString& text, const char* name, QWidget* parent, int px = 23);
// A wrapped text the user may select and copy (a state, a progress, totals): Tahoma of px pixels.
QLabel* SelectableLabel(QWidget* parent, const char* name, int px, bool bold = false);
// A panel filled with one of the system's colours (a BGR number).
QFrame* ColourPanel(QWidget* parent, int tcolor, const char* name);
// The items sorted as a Russian reader expects (each once when `unique`), none selected; an
// editable list keeps the text it had when `keepText`.
void FillSorted(QComboBox* c, QStringList items, bool unique = true, bool keepText = true);
// The mouse cursor is outside the control's rectangle (its right and bottom edges still count
// as inside).
bool MouseOutside(const QWidget* control);

} // namespace ketrilon
