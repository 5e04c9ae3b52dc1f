#pragma once
// The one clock of the client's rules ("today", "30 days ago", the current year). Tests set it.

#include <QDateTime>

namespace ketrilon {

namespace Clock {

QDateTime Now();          // local wall-clock time
QDate Today();
void SetFixed(const QDateTime& now); // an invalid value goes back to the system clock

} // namespace Clock

} // namespace ketrilon
