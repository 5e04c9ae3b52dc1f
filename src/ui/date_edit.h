#pragma once
// TDateEdit: a date entry that may be empty, typed as dd.mm.yyyy (the dots come by themselves,
// dd.mm.yy is taken too) or picked from a calendar
// whose two buttons are "Сегодня" and "Очистить".

#include <QDate>
#include <QWidget>

class QLineEdit;
class QToolButton;
class QCalendarWidget;
class QFrame;

namespace ketrilon {

class TDateEdit : public QWidget
{
    Q_OBJECT
public:
    explicit TDateEdit(QWidget* parent = nullptr);

    QDate date() const;               // null when empty or not a date
    void setDate(const QDate& date);  // a null date empties the edit
    QString text() const;
    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* calendarButton() const { return button_; }
    void showCalendar();
    QCalendarWidget* calendar() const { return calendar_; }
    QFrame* popup() const { return popup_; }

Q_SIGNALS:
    void dateChanged(const QDate& date);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void shapeTyped(const QString& typed);
    QLineEdit* edit_;
    QToolButton* button_;
    QFrame* popup_;
    QCalendarWidget* calendar_;
};

} // namespace ketrilon
