// The entry controls of the record pages, made alike, and their frame and background colours.
#include "ui/record_widgets.h"

#include "ui/animation.h"
#include "ui/date_edit.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include "record/checks.h"

#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QToolTip>
#include <QValidator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

namespace ketrilon {

namespace {

// The frame a control shows while it has the keyboard focus: whatever its check colour, the
// user always sees where typing goes.
const QString kFocusFrame = QStringLiteral("#1565C0");

// The entry widget whose style carries the frame: the line edit of a date edit.
QWidget* styled(QWidget* control)
{
    if (auto* d = qobject_cast<TDateEdit*>(control))
        return d->lineEdit();
    return control;
}

void restyle(QWidget* control)
{
    QWidget* target = styled(control);
    const QVariant frame = control->property("frameColour");
    const QVariant back = control->property("backColour");
    // a type selector spells a namespaced class with "--" for "::"
    QString selector = QString::fromLatin1(target->metaObject()->className()).replace(QLatin1String("::"), QLatin1String("--"));
    if (qobject_cast<QTextEdit*>(target))
        selector = QStringLiteral("QTextEdit");
    QString css = selector + QStringLiteral(" { ");
    css += QStringLiteral("border: 2px solid %1; ").arg(frame.isValid() ? FromTColor(frame.toInt()).name() : QStringLiteral("#C0C0C0"));
    if (back.isValid())
        css += QStringLiteral("background: %1; ").arg(FromTColor(back.toInt()).name());
    css += QStringLiteral("padding: 2px; } ");
    css += selector + QStringLiteral(":focus { border: 3px solid %1; padding: 1px; }").arg(kFocusFrame);
    target->setStyleSheet(css);
}

// Arrow keys on a toggle of an exclusive group would check the next toggle (Qt's way with
// exclusive buttons): a patient's status or sex changed by a stray key. They do nothing
// there; Space or a click chooses, Tab moves on.
class ArrowKeysChooseNothing : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
                return true;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Takes a text only when it is a name; the reason of the last refusal is kept to be said.
class NameValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // lower-case letters pass: the edit turns them to capitals as they come
        refusal = NameProblem(input);
        return refusal.isEmpty() ? Acceptable : Invalid;
    }
    mutable QString refusal;
};

} // namespace

namespace RecordWidgets {

QComboBox* nameSuggestions(QWidget* parent, const char* name)
{
    QComboBox* c = suggestions(parent, name);
    QLineEdit* e = c->lineEdit();
    // the length is the validator's to judge: a paste too long is refused whole, never cut
    e->setMaxLength(32767);
    auto* validator = new NameValidator(e);
    e->setValidator(validator);
    QObject::connect(e, &QLineEdit::inputRejected, c, [c, e, validator] {
        const QString why = validator->refusal.isEmpty() ? QStringLiteral("только русские буквы, пробел, дефис и апостроф")
                                                         : validator->refusal;
        c->setProperty("refusal", why);
        QToolTip::showText(e->mapToGlobal(QPoint(0, e->height())), QStringLiteral("Не принято: ") + why, e);
    });
    QObject::connect(e, &QLineEdit::textEdited, c, [c] { c->setProperty("refusal", QVariant()); });
    return c;
}

QComboBox* suggestions(QWidget* parent, const char* name)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->lineEdit()->setMaxLength(28);
    ForceUpperCase(c->lineEdit());
    c->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    c->completer()->setCompletionMode(QCompleter::PopupCompletion);
    return c;
}

QComboBox* choice(QWidget* parent, const char* name)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(false);
    return c;
}

QLineEdit* edit(QWidget* parent, const char* name, int maxLength, bool upper)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    if (upper)
        ForceUpperCase(e);
    return e;
}

TDateEdit* dateEdit(QWidget* parent, const char* name)
{
    auto* d = new TDateEdit(parent);
    d->setObjectName(QLatin1String(name));
    d->setMaximumWidth(170);
    return d;
}

QTextEdit* memo(QWidget* parent, const char* name)
{
    auto* m = new QTextEdit(parent);
    m->setObjectName(QLatin1String(name));
    m->setAcceptRichText(false);
    m->setTabChangesFocus(true);
    ForceUpperCase(m);
    return m;
}

QPushButton* toggle(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setCheckable(true);
    b->setMinimumHeight(34);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid #B0B0B0; padding: 4px 12px; }"
                                    "QPushButton:checked { background: #5B9BD5; color: white; }"
                                    "QPushButton:focus { border: 3px solid %2; padding: 2px 10px; text-decoration: underline; }"
                                    "QPushButton:checked:focus { border-color: #0A2A5E; }")
                         .arg(FromTColor(15791348).name(), kFocusFrame));
    b->installEventFilter(new ArrowKeysChooseNothing(b));
    return b;
}

QGroupBox* group(const QString& title, QWidget* parent)
{
    auto* g = new QGroupBox(title, parent);
    g->setFont(pixelFont(15, true));
    SetPanelColor(g, FromTColor(ColourButtonBar));
    return g;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(pixelFont(15));
    return l;
}

} // namespace RecordWidgets

void SetFrameColor(QWidget* control, int colour)
{
    if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QComboBox*>(control) &&
        !qobject_cast<QTextEdit*>(control) && !qobject_cast<TDateEdit*>(control))
        return;
    control->setProperty("frameColour", colour);
    restyle(control);
}

void SetFrameColors(const QList<QWidget*>& controls, int colour)
{
    for (QWidget* c : controls)
        SetFrameColor(c, colour);
}

int FrameColor(const QWidget* control)
{
    return control->property("frameColour").isValid() ? control->property("frameColour").toInt() : -1;
}

void SetControlColors(const QList<QWidget*>& controls, int colour)
{
    for (QWidget* c : controls) {
        c->setProperty("backColour", colour);
        restyle(c);
    }
}

void SetDateEdit(TDateEdit* edit, const QDateTime& date)
{
    edit->setDate(date.isValid() ? date.date() : QDate());
}

} // namespace ketrilon
