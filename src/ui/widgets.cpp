/*
 * Builds preset panels, buttons, labels and fonts, and adds behaviour to existing controls:
 * upper-case typing, a sorted combo fill, a cursor test. What a builder returns is a new child of
 * the given parent, which then owns it. A line edit is corrected after the edit has happened,
 * while a memo has its key event replaced before it sees it. The functions keep no state between
 * calls.
 */
#include "ui/widgets.h"

#include <QComboBox>

#include "ui/animation.h"
#include "ui/ui_colours.h"

#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextEdit>

namespace ketrilon {

QFrame* ColourPanel(QWidget* parent, int tcolor, const char* name)
{
    auto* p = new QFrame(parent);
    p->setObjectName(QLatin1String(name));
    // The number is BGR: 33023 is 0x0080FF, so red 255, green 128, blue 0.
    SetPanelColor(p, FromTColor(tcolor));
    return p;
}

bool MouseOutside(const QWidget* control)
{
    const QPoint p = QCursor::pos();
    const QRect r(control->mapToGlobal(QPoint(0, 0)), control->size());
    // QRect::right() is left + width - 1, hence the + 1: for a control at 100, 50 wide, x = 150 is
    // still inside and 151 is outside.
    return p.x() < r.left() || p.x() > r.right() + 1 || p.y() < r.top() || p.y() > r.bottom() + 1;
}

QPushButton* BarButton(const QString& text, const char* name, QWidget* parent, int px)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFlat(true);
    b->setFont(pixelFont(QStringLiteral("Tahoma"), px));
    b->setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a click leaves the focus in the control that had it.
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 6px 14px; text-align: center; }"
        "QPushButton:hover { background: rgba(0,0,0,24); }"
        "QPushButton:pressed, QPushButton:checked { background: rgba(0,0,0,48); }"
        "QPushButton:disabled { color: #A0A0A0; }"
        // reached with Tab: framed, as every control that takes the keys
        "QPushButton:focus { border: 2px solid #1565C0; }"));
    return b;
}

void ForceUpperCase(QLineEdit* edit)
{
    // textEdited is not emitted by setText, so the correction below does not call this again.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        // setText moves the cursor to the end, so its place is taken first.
        const int pos = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(pos);
    });
}

namespace {

class UpperCaseKeys : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* k = static_cast<QKeyEvent*>(event);
        const QString upper = k->text().toUpper();
        if (k->text().isEmpty() || upper == k->text())
            return false;
        // The replacement passes through this filter too; its text is already upper case, so it
        // goes on to the memo.
        QKeyEvent replaced(QEvent::KeyPress, k->key(), k->modifiers(), upper, k->isAutoRepeat(), ushort(k->count()));
        QCoreApplication::sendEvent(watched, &replaced);
        return true;
    }
};

} // namespace

void ForceUpperCase(QTextEdit* memo)
{
    memo->installEventFilter(new UpperCaseKeys(memo));
}

QFont pixelFont(const QString& family, int px, bool bold)
{
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

QFont pixelFont(int px, bool bold)
{
    return pixelFont(QStringLiteral("Tahoma"), px, bold);
}

void FillSorted(QComboBox* c, QStringList items, bool unique, bool keepText)
{
    if (unique)
        items.removeDuplicates();
    // Runs after removeDuplicates, on the function's own copy; items that compare equal keep their
    // order.
    std::stable_sort(items.begin(), items.end(),
                     [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    // Read before clear(), which empties the edit as well.
    const QString keep = c->currentText();
    c->clear();
    c->addItems(items);
    // Adding to an empty combo selects its first item; this undoes that and blanks the edit, so
    // the kept text is put back last.
    c->setCurrentIndex(-1);
    if (keepText && c->isEditable())
        c->setEditText(keep);
}

QLabel* SelectableLabel(QWidget* parent, const char* name, int px, bool bold)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(pixelFont(QStringLiteral("Tahoma"), px, bold));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace ketrilon
