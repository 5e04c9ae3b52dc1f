#pragma once
// The period selector (TfrOP) of the statistics and export pages and the record button row
// (TfrControls) of the drug pages.

#include <QFrame>

class QComboBox;
class QLabel;
class QPushButton;

namespace ketrilon {

class TDateEdit;

class TfrOP : public QFrame
{
    Q_OBJECT
public:
    explicit TfrOP(QWidget* parent = nullptr);
    QComboBox* cbbOPSelector;
    QLabel* lblS;
    TDateEdit* dedtBegin;
    QLabel* lblPO;
    TDateEdit* dedtEnd;
    QPushButton* btnToday;
    QPushButton* btnWeek;

    void btnTodayClick();
    void btnWeekClick();
};

// Begin: 1 January of the current year; end: today.
void SetPeriodDefaults(TDateEdit* beginEdit, TDateEdit* endEdit);

class TfrControls : public QFrame
{
    Q_OBJECT
public:
    explicit TfrControls(QWidget* parent = nullptr);
    QPushButton* btnClear;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnDel;
};

} // namespace ketrilon
