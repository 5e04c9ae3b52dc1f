// The entry controls of the record pages, made alike, and their frame and background colours.
#include "ui/record_widgets.h"

#include "ui/animation.h"
#include "ui/date_edit.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

namespace {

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
    QString selector = QString::fromLatin1(target->metaObject()->className());
    if (qobject_cast<QTextEdit*>(target))
        selector = QStringLiteral("QTextEdit");
    QString css = selector + QStringLiteral(" { ");
    css += QStringLiteral("border: 2px solid %1; ").arg(frame.isValid() ? FromTColor(frame.toInt()).name() : QStringLiteral("#C0C0C0"));
    if (back.isValid())
        css += QStringLiteral("background: %1; ").arg(FromTColor(back.toInt()).name());
    css += QStringLiteral("padding: 2px; }");
    target->setStyleSheet(css);
}

} // namespace

namespace RecordWidgets {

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
                                    "QPushButton:checked { background: #5B9BD5; color: white; }")
                         .arg(FromTColor(15791348).name()));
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
