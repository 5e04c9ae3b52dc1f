#pragma once
// Server-side options: rows of Options, global (MO 0) or per medical organisation.

#include <QVariant>

class TSQLRestClient;

// The option's text (a Boolean when the default is one); when there is none, the default is
// added to the server (the answer ignored) and returned.
QVariant ReadOption(const QString& name, const QVariant& defaultValue, qint64 mo);
void WriteOption(const QString& name, const QVariant& value, qint64 mo);
QVariant ReadMOOption(const QString& name, const QVariant& defaultValue);
void WriteMOOption(const QString& name, const QVariant& value);
// The same on a given client (the service session of the version gate).
QVariant ReadOption(TSQLRestClient& client, const QString& name, const QVariant& defaultValue, qint64 mo);
void WriteOption(TSQLRestClient& client, const QString& name, const QVariant& value, qint64 mo);

// The text an option value is stored as: numbers in the workstation's format, Booleans as
// "True"/"False".
QString OptionText(const QVariant& value);
// A stored number written with "." or "," as decimal separator; false when it is none.
bool ParseOptionNumber(const QString& text, double* value);

// The published client version ("version", default 2.2), read under a service session of its
// own; a value that does not read as a number counts as absent.
float GetServerVersion();
void PublishVersion();
// The version gate: true when the client is older than the server's published version.
bool ClientIsOutdated(float clientVersion, float serverVersion);
