#pragma once
// The support log: a size-capped rotating file (ketrilon.log beside config.xml, with
// ketrilon.log.1 and .2 kept). It records start-up, connection, sign-in outcomes, failed
// requests with their status and exports; never a password, never patient data.

#include <QString>

namespace ketrilon {

namespace SupportLog {

void Open(const QString& path, qint64 maxBytes = 1024 * 1024);
void Close();
void Write(const QString& line);
QString Path();

} // namespace SupportLog

} // namespace ketrilon
