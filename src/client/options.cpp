/*
 * Keeps named options as text rows on the server, optionally one per MO, and converts them to and
 * from typed values. Reads and writes go through lookup, whose result has three cases: found, not
 * found and failed. Only "not found" leads to adding a row. The version gate rests on the same
 * rows: PublishVersion writes the "version" option and ClientIsOutdated compares it.
 */
#include "client/options.h"

#include "client/session.h"
#include "schema/records.h"
#include "client/support_log.h"

#include <QLocale>

namespace ketrilon {

namespace {

// With mo 0 the name alone is matched and the row's MO plays no part.
QCoro::Task<Fetched<TSQLOptions>> lookup(TSQLRestClient& client, QString name, qint64 mo)
{
    if (mo != 0)
        return client.Retrieve<TSQLOptions>(QStringLiteral("Name = ? and MO = ?"), {name, mo});
    return client.Retrieve<TSQLOptions>(QStringLiteral("Name = ?"), {name});
}

} // namespace

QString OptionText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        // The system locale decides the decimal sign, so 2.4 may be stored as "2,4" or "2.4";
        // ParseOptionNumber reads both.
        return QLocale::system().toString(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

// Leaves *value untouched when the text is not a number, so a caller's preset survives; a null
// pointer just tests the text.
bool ParseOptionNumber(const QString& text, double* value)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (ok && value)
        *value = v;
    return ok;
}

QCoro::Task<OptionValue> ReadOptionValue(TSQLRestClient& client, QString name, QVariant defaultValue, qint64 mo)
{
    OptionValue out;
    const Fetched<TSQLOptions> found = co_await lookup(client, name, mo);
    const TSQLOptions& rec = found.record;
    out.result = found.result;
    if (out.result.ok) {
        // The default's type chooses the result's type: a bool default gives a bool, where text
        // other than "True" in any case counts as false; any other default gives the stored text,
        // even if the default is a number.
        if (defaultValue.userType() == QMetaType::Bool)
            out.value = rec.Value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
        else
            out.value = rec.Value;
        co_return out;
    }
    out.value = defaultValue;
    // A failed request doesn't prove the row is missing, so nothing is added then; adding could
    // create a second row of the same name.
    if (!out.result.notFound()) {
        SupportLog::Write(QStringLiteral("the option \"%1\" could not be read: %2").arg(name, out.result.response.describe()));
        co_return out;
    }
    // A missing option is created with its default, so a read can write. The result is then that
    // of the Add, while the value is the default whether or not the Add succeeded.
    TSQLOptions added;
    added.MO = int(mo);
    added.Name = name;
    added.Value = OptionText(defaultValue);
    out.result = co_await client.Add(added);
    co_return out;
}

QCoro::Task<QVariant> ReadOption(TSQLRestClient& client, QString name, QVariant defaultValue, qint64 mo)
{
    co_return (co_await ReadOptionValue(client, std::move(name), std::move(defaultValue), mo)).value;
}

QCoro::Task<RestResult> WriteOption(TSQLRestClient& client, QString name, QVariant value, qint64 mo)
{
    Fetched<TSQLOptions> stored = co_await lookup(client, name, mo);
    const RestResult& found = stored.result;
    TSQLOptions& rec = stored.record;
    // Stops before writing, since it is unknown whether a row exists to update.
    if (found.failed())
        co_return found;
    // Fills the record the look-up returned, so that Update addresses the row that was found.
    rec.MO = int(mo);
    rec.Name = name;
    rec.Value = OptionText(value);
    if (found.ok)
        co_return co_await client.Update(rec);
    const AddResult added = co_await client.Add(rec);
    co_return RestResult(added);
}

QCoro::Task<QVariant> ReadMOOption(Session& session, QString name, QVariant defaultValue)
{
    // Without a client the default is returned and nothing is stored.
    if (!session.Client)
        co_return defaultValue;
    co_return co_await ReadOption(*session.Client, name, defaultValue, session.CurrentMO);
}

QCoro::Task<RestResult> WriteMOOption(Session& session, QString name, QVariant value)
{
    if (!session.Client)
        co_return RestResult();
    co_return co_await WriteOption(*session.Client, name, value, session.CurrentMO);
}

QCoro::Task<PublishResult> PublishVersion(TSQLRestClient& client, float version, bool force)
{
    PublishResult out;
    // the version as its short text reads ("2.4", not the single-precision 2.4000000953...)
    const double value = QString::number(double(version), 'g', 6).toDouble();
    out.published = OptionText(value);
    Fetched<TSQLOptions> current = co_await lookup(client, QStringLiteral("version"), 0);
    out.result = current.result;
    TSQLOptions& rec = current.record;
    if (out.result.failed())
        co_return out;
    double stored = 0;
    if (out.result.ok) {
        out.stored = rec.Value;
        // Compared in single precision, so publishing 2.4 over a stored "2.4" is not refused,
        // while 2.4 over "2,5" is. A stored text that isn't a number doesn't block, and force
        // skips the comparison.
        if (!force && ParseOptionNumber(rec.Value, &stored) && float(stored) > version) {
            // The result still holds the successful look-up, so a caller must check refused as
            // well.
            out.refused = true;
            co_return out;
        }
    }
    rec.MO = 0;
    rec.Name = QStringLiteral("version");
    rec.Value = out.published;
    if (out.result.ok)
        out.result = co_await client.Update(rec);
    else
        out.result = RestResult(co_await client.Add(rec));
    co_return out;
}

// Strictly less: a client equal to or newer than the published version is not outdated.
bool ClientIsOutdated(float clientVersion, float serverVersion)
{
    return clientVersion < serverVersion;
}

} // namespace ketrilon
