#pragma once
// The entry controls of the record pages (patient, referral, dispensary, result and the two drug
// pages), made alike: pickers, edits, date edits, memos, toggles, group boxes and captions, and
// the frame and background colours the checks give them.

#include <QDateTime>
#include <QList>
#include <QString>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace ketrilon {

class TDateEdit;

namespace RecordWidgets {

// An editable drop-down of earlier entries (28 characters, upper case).
QComboBox* suggestions(QWidget* parent, const char* name);
// The same for a surname, first name or patronymic: what is typed or pasted is taken whole
// only when it is a name (record/checks NameProblem); otherwise the field keeps its text and
// says why beside it (its "refusal" property holds the sentence).
QComboBox* nameSuggestions(QWidget* parent, const char* name);
// A drop-down list: a choice only.
QComboBox* choice(QWidget* parent, const char* name);
QLineEdit* edit(QWidget* parent, const char* name, int maxLength, bool upper);
TDateEdit* dateEdit(QWidget* parent, const char* name);
// A memo typed in upper case; Tab leaves it.
QTextEdit* memo(QWidget* parent, const char* name);
// A button of a toggle group.
QPushButton* toggle(const QString& text, const char* name, QWidget* parent);
QGroupBox* group(const QString& title, QWidget* parent);
QLabel* caption(const QString& text, QWidget* parent);

} // namespace RecordWidgets

// Frame colour (and hot frame colour) of an entry control; other kinds are left alone.
void SetFrameColor(QWidget* control, int colour);
void SetFrameColors(const QList<QWidget*>& controls, int colour);
int FrameColor(const QWidget* control);
// Background and focus colour of entry controls.
void SetControlColors(const QList<QWidget*>& controls, int colour);
void SetDateEdit(TDateEdit* edit, const QDateTime& date);

} // namespace ketrilon
