/*
 * Builds two toolbar frames: a period bar with a selector, two dates and quick-range buttons, and
 * a bar of entry buttons. The period bar handles its own clicks by writing both date editors,
 * while the entry bar connects nothing and leaves its buttons' clicks to its user. Child widgets
 * are parented to their frame, which deletes them.
 */
#include "ui/frames.h"

#include "ui/animation.h"
#include "client/clock.h"
#include "ui/date_edit.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace ketrilon {

TfrOP::TfrOP(QWidget* parent) : QFrame(parent)
{
    setFixedHeight(60);
    SetPanelColor(this, QColor(128, 128, 128));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(10, 8, 10, 8);
    l->setSpacing(8);
    cbbOPSelector = new QComboBox(this);
    cbbOPSelector->setObjectName(QStringLiteral("cbbOPSelector"));
    cbbOPSelector->setFont(pixelFont(17));
    // The stretch factor gives the selector the spare width, since the date editors and buttons
    // are fixed.
    l->addWidget(cbbOPSelector, 1);
    // "с" and "по", each with its date
    auto addDate = [&](const QString& text, QLabel*& label, TDateEdit*& date, const char* name) {
        // The label and editor pointers are taken by reference, so these assignments set the
        // frame's own members.
        label = new QLabel(text, this);
        label->setFont(pixelFont(19));
        label->setStyleSheet(QStringLiteral("color: white;"));
        l->addWidget(label);
        date = new TDateEdit(this);
        date->setObjectName(QLatin1String(name));
        date->setFixedWidth(125);
        l->addWidget(date);
    };
    // Call order is screen order: the start date comes before the end date.
    addDate(QStringLiteral("с"), lblS, dedtBegin, "dedtBegin");
    addDate(QStringLiteral("по"), lblPO, dedtEnd, "dedtEnd");
    btnToday = new QPushButton(QStringLiteral("Сегодня"), this);
    btnWeek = new QPushButton(QStringLiteral("Неделю"), this);
    for (QPushButton* b : {btnToday, btnWeek}) {
        b->setFlat(true);
        b->setFixedSize(130, 40);
        b->setFont(pixelFont(21));
        b->setProperty("Tag", 99);
        b->setStyleSheet(QStringLiteral("QPushButton { color: white; border: 1px solid #A0A0A0; } QPushButton:hover { background: #909090; }"));
        l->addWidget(b);
    }
    btnToday->setObjectName(QStringLiteral("btnToday"));
    btnWeek->setObjectName(QStringLiteral("btnWeek"));
    connect(btnToday, &QPushButton::clicked, this, &TfrOP::btnTodayClick);
    connect(btnWeek, &QPushButton::clicked, this, &TfrOP::btnWeekClick);
}

void TfrOP::btnTodayClick()
{
    dedtBegin->setDate(Clock::Today());
    dedtEnd->setDate(Clock::Today());
}

void TfrOP::btnWeekClick()
{
    // Seven days back from 15 March gives 8 March, so the range touches eight dates when both ends
    // count.
    dedtBegin->setDate(Clock::Now().addDays(-7).date());
    dedtEnd->setDate(Clock::Today());
}

void SetPeriodDefaults(TDateEdit* beginEdit, TDateEdit* endEdit)
{
    // On 15 March the period runs from 1 January of that year to 15 March; on 1 January both ends
    // are the same day.
    beginEdit->setDate(QDate(Clock::Today().year(), 1, 1));
    endEdit->setDate(Clock::Today());
}

TfrControls::TfrControls(QWidget* parent) : QFrame(parent)
{
    setFixedHeight(65);
    SetPanelColor(this, FromTColor(ColourButtonBar));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(8, 7, 8, 7);
    auto make = [this, l](const QString& text, const QString& hint, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        b->setFlat(true);
        b->setFont(pixelFont(23));
        b->setMinimumSize(150, 50);
        l->addWidget(b);
        return b;
    };
    btnClear = make(QStringLiteral("Очистить"), QStringLiteral("Очистить поля"), "btnClear");
    // Added between the make calls, so the line sets the clear button apart from the three that
    // act on entries.
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    l->addWidget(line);
    btnAdd = make(QStringLiteral("Добавить"), QStringLiteral("Добавить"), "btnAdd");
    btnEdit = make(QStringLiteral("Изменить"), QStringLiteral("Изменить"), "btnEdit");
    btnDel = make(QStringLiteral("Удалить"), QStringLiteral("Удалить"), "btnDel");
    // Change and delete start disabled, and nothing in this frame enables them; its user must do
    // so once there is an entry to act on.
    btnEdit->setEnabled(false);
    btnDel->setEnabled(false);
    // The trailing stretch absorbs the spare width and keeps the buttons to the left.
    l->addStretch(1);
}

} // namespace ketrilon
