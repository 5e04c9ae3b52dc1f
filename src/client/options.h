#pragma once
// Server-side options: rows of Options, global (MO 0) or per medical organisation.

#include <QVariant>

#include "client/rest_client.h"

#include <QCoro/QCoroTask>

namespace ketrilon {

class Session;

// The option's text (a Boolean when the default is one). When the server answers that there
// is none, the default is added to the server and returned; when it does not answer, the
// default is returned and nothing is written (logged).
QCoro::Task<QVariant> ReadOption(TSQLRestClient& client, QString name, QVariant defaultValue, qint64 mo);
// The same with what became of the reading: the look-up's result, or the adding's when the
// server answered that there is none.
struct OptionValue
{
    QVariant value;
    RestResult result;
};
QCoro::Task<OptionValue> ReadOptionValue(TSQLRestClient& client, QString name, QVariant defaultValue, qint64 mo);
// Updates the option, or adds it when the server answered that there is none.
QCoro::Task<RestResult> WriteOption(TSQLRestClient& client, QString name, QVariant value, qint64 mo);
// The same for the signed-in user's MO, on the session's client.
QCoro::Task<QVariant> ReadMOOption(Session& session, QString name, QVariant defaultValue);
QCoro::Task<RestResult> WriteMOOption(Session& session, QString name, QVariant value);

// The text an option value is stored as: numbers in the workstation's format, Booleans as
// "True"/"False".
QString OptionText(const QVariant& value);
// A stored number written with "." or "," as decimal separator; false when it is none.
bool ParseOptionNumber(const QString& text, double* value);

// Publishing a client version as "version": refused, with nothing written, when the stored
// version is higher (a workstation that is older than the stored one would no longer be
// warned) unless `force`; a stored value that is not a number counts as absent.
struct PublishResult
{
    RestResult result;   // the look-up's, or the write's
    bool refused = false; // the stored version is higher: nothing written
    QString stored;      // the value found, as stored (empty when there was none)
    QString published;   // the text written (or that would have been)
    bool ok() const { return result.ok && !refused; }
};
QCoro::Task<PublishResult> PublishVersion(TSQLRestClient& client, float version, bool force);
// The version gate: true when the client is older than the server's published version.
bool ClientIsOutdated(float clientVersion, float serverVersion);

} // namespace ketrilon
