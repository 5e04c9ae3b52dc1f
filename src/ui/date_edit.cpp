/*
 * Keeps a date as the text of a line edit, the only copy of it: date() parses that text on every
 * call and setDate() writes it. Typing passes through shapeTyped, which rewrites the text and
 * restores the caret; the calendar popup and its two buttons go through setDate. Each change of
 * the text, from either way, ends in dateChanged, with a null date while the text is no date.
 */
#include "ui/date_edit.h"

#include "client/clock.h"
#include "record/checks.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>

namespace ketrilon {

TDateEdit::TDateEdit(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    edit_->setPlaceholderText(QStringLiteral("дд.мм.гггг"));
    // digits and the separators people type between them; the dots are put in as digits come
    edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9., /-]{0,12}")), edit_));
    edit_->installEventFilter(this);
    layout->addWidget(edit_, 1);
    button_ = new QToolButton(this);
    button_->setText(QStringLiteral("▾"));
    // A click on the button does not take the focus from the edit, so the click alone does not set
    // off the focus-out rewriting in eventFilter.
    button_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button_);
    setFocusProxy(edit_);

    popup_ = new QFrame(this, Qt::Popup);
    popup_->setFrameShape(QFrame::Box);
    auto* pl = new QVBoxLayout(popup_);
    pl->setContentsMargins(4, 4, 4, 4);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setGridVisible(true);
    calendar_->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    calendar_->setFirstDayOfWeek(Qt::Monday);
    pl->addWidget(calendar_);
    auto* buttons = new QHBoxLayout;
    auto* today = new QPushButton(QStringLiteral("Сегодня"), popup_);
    auto* clear = new QPushButton(QStringLiteral("Очистить"), popup_);
    today->setObjectName(QStringLiteral("btnCalendarToday"));
    clear->setObjectName(QStringLiteral("btnCalendarClear"));
    buttons->addWidget(today);
    buttons->addWidget(clear);
    pl->addLayout(buttons);

    connect(button_, &QToolButton::clicked, this, &TDateEdit::showCalendar);
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate d) {
        setDate(d);
        popup_->hide();
    });
    connect(calendar_, &QCalendarWidget::activated, this, [this](QDate d) {
        setDate(d);
        popup_->hide();
    });
    connect(today, &QPushButton::clicked, this, [this] {
        setDate(Clock::Today());
        popup_->hide();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        setDate(QDate());
        popup_->hide();
    });
    // textEdited comes for the user's typing only, so the setText calls in shapeTyped and setDate
    // do not run the shaping again.
    connect(edit_, &QLineEdit::textEdited, this, &TDateEdit::shapeTyped);
    connect(edit_, &QLineEdit::textChanged, this, [this] { Q_EMIT dateChanged(date()); });
}

void TDateEdit::shapeTyped(const QString& typed)
{
    const QString shaped = ShapeTypedDate(typed);
    if (shaped == typed)
        return;
    // the caret stays after the same digit it followed
    int digits = 0;
    for (int i = 0; i < edit_->cursorPosition() && i < typed.size(); ++i)
        digits += typed[i].isDigit() ? 1 : 0;
    // Both the digit count and this test need the caret of the typed text, so they come before
    // setText, which moves it to the end.
    const bool atEnd = edit_->cursorPosition() >= typed.size();
    int caret = 0;
    // Stops right after the counted digit: if "0112" with the caret at 3 became "01.12", three
    // digits are passed and the caret lands at 4.
    for (int seen = 0; caret < shaped.size() && seen < digits; ++caret)
        seen += shaped[caret].isDigit() ? 1 : 0;
    edit_->setText(shaped);
    edit_->setCursorPosition(atEnd ? int(shaped.size()) : caret);
}

bool TDateEdit::eventFilter(QObject* watched, QEvent* event)
{
    // a two-digit year is shown in full once the date is left
    if (watched == edit_ && event->type() == QEvent::FocusOut) {
        const QDate d = date();
        if (d.isValid() && edit_->text() != d.toString(QStringLiteral("dd.MM.yyyy")))
            setDate(d);
    }
    return QWidget::eventFilter(watched, event);
}

QDate TDateEdit::date() const
{
    return TypedDate(edit_->text(), Clock::Today());
}

void TDateEdit::setDate(const QDate& d)
{
    edit_->setText(d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString());
}

QString TDateEdit::text() const { return edit_->text(); }

void TDateEdit::showCalendar()
{
    // Text that is no date opens the calendar on today and stays in the edit until a day is
    // picked.
    calendar_->setSelectedDate(date().isValid() ? date() : Clock::Today());
    popup_->adjustSize();
    popup_->move(mapToGlobal(QPoint(0, height())));
    popup_->show();
    calendar_->setFocus();
}

} // namespace ketrilon
