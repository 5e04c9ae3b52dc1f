#include "client/options.h"

#include "client/app_state.h"
#include "client/connection.h"
#include "schema/records.h"
#include "client/support_log.h"

#include <QLocale>

namespace {

bool lookup(TSQLRestClient& client, const QString& name, qint64 mo, TSQLOptions& rec)
{
    if (mo != 0)
        return client.Retrieve(QStringLiteral("Name = ? and MO = ?"), rec, {name, mo});
    return client.Retrieve(QStringLiteral("Name = ?"), rec, {name});
}

} // namespace

QString OptionText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return QLocale::system().toString(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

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

QVariant ReadOption(TSQLRestClient& client, const QString& name, const QVariant& defaultValue, qint64 mo)
{
    TSQLOptions rec;
    if (lookup(client, name, mo, rec)) {
        if (defaultValue.userType() == QMetaType::Bool)
            return rec.Value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
        return rec.Value;
    }
    TSQLOptions added;
    added.MO = int(mo);
    added.Name = name;
    added.Value = OptionText(defaultValue);
    client.Add(added);
    return defaultValue;
}

void WriteOption(TSQLRestClient& client, const QString& name, const QVariant& value, qint64 mo)
{
    TSQLOptions rec;
    const bool found = lookup(client, name, mo, rec);
    rec.MO = int(mo);
    rec.Name = name;
    rec.Value = OptionText(value);
    if (found)
        client.Update(rec);
    else
        client.Add(rec);
}

QVariant ReadOption(const QString& name, const QVariant& defaultValue, qint64 mo)
{
    if (!Client)
        return defaultValue;
    return ReadOption(*Client, name, defaultValue, mo);
}

void WriteOption(const QString& name, const QVariant& value, qint64 mo)
{
    if (Client)
        WriteOption(*Client, name, value, mo);
}

QVariant ReadMOOption(const QString& name, const QVariant& defaultValue)
{
    return ReadOption(name, defaultValue, CurrentMO);
}

void WriteMOOption(const QString& name, const QVariant& value)
{
    WriteOption(name, value, CurrentMO);
}

float GetServerVersion()
{
    const double fallback = 2.2;
    QVariant stored = fallback;
    // The gate runs before anyone signs in; a server with authentication answers only signed
    // requests, so the option is read under a service session of its own.
    if (!WithServiceSession([&](TSQLRestClient& c) { stored = ReadOption(c, QStringLiteral("version"), fallback, 0); }))
        stored = ReadOption(QStringLiteral("version"), fallback, 0);
    double v = fallback;
    if (stored.userType() == QMetaType::Double) {
        v = stored.toDouble();
    } else if (!ParseOptionNumber(stored.toString(), &v)) {
        SupportLog::Write(QStringLiteral("the server option \"version\" is not a number (%1); %2 is used")
                              .arg(stored.toString())
                              .arg(fallback));
        v = fallback;
    }
    return float(v);
}

void PublishVersion()
{
    WriteOption(QStringLiteral("version"), 2.2, 0);
}

bool ClientIsOutdated(float clientVersion, float serverVersion)
{
    return clientVersion < serverVersion;
}
