/*
 * Resolves each deployment setting when it is asked for and keeps no copy between calls. The
 * public functions hand a Key to valueOrDefault() or secret(), and both rely on lookup(), which
 * takes the first source that has the key and reports absence as a null string. The fallback is
 * applied one level above lookup(), so secret() can search every source for a hash before it turns
 * to the plain password.
 */
#include "client/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace ketrilon {

namespace {

// Every setting with its environment variable and its shipped default, in one place.
struct Key
{
    const char* name;
    const char* environment;
    const char* fallback;
};

const Key kDefaultServerHost{"connection/DefaultServerHost", "KETRILON_DEFAULT_SERVER_HOST", "127.0.0.1"};
const Key kServicePassword{"accounts/ServicePassword", "KETRILON_SERVICE_PASSWORD", "ketrilon-demo-service"};
const Key kServicePasswordHash{"accounts/ServicePasswordHash", "KETRILON_SERVICE_PASSWORD_HASH", ""};
const Key kPrescriptionLists{"exports/PrescriptionLists", "KETRILON_PRESCRIPTION_LISTS", "0"};
const Key kPrescriptionListResponsible{"exports/PrescriptionListResponsible", "KETRILON_PRESCRIPTION_LIST_RESPONSIBLE", ""};

// The value of a key, or a null string when no source has it (the default is not applied).
QString lookup(const Key& key)
{
    // Presence decides, not content: a variable set to an empty text still ends the search, and
    // the ini files are not read.
    if (qEnvironmentVariableIsSet(key.environment))
        return qEnvironmentVariable(key.environment);
    // The search is per key, so a key missing from the first file can still come from the second.
    for (const QString& file : Settings::SettingFiles()) {
        if (!QFile::exists(file))
            continue;
        QSettings s(file, QSettings::IniFormat);
        if (s.contains(QLatin1String(key.name)))
            return s.value(QLatin1String(key.name)).toString();
    }
    return QString();
}

QString valueOrDefault(const Key& key)
{
    const QString v = lookup(key);
    return v.isNull() ? QString::fromUtf8(key.fallback) : v;
}

Settings::Secret secret(const Key& plain, const Key& hash)
{
    // The hash wins whatever its source: a hash in the user's ketrilon.ini beats a plain password
    // given in the environment.
    const QString h = lookup(hash);
    // Trimmed and lower-cased to match the form that rest::PasswordHashHexa() produces.
    if (!h.isEmpty())
        return {h.trimmed().toLower(), true};
    const QString p = lookup(plain);
    return {p.isNull() ? QString::fromUtf8(plain.fallback) : p, false};
}

} // namespace

namespace Settings {

QStringList SettingFiles()
{
    QStringList files;
    // applicationDirPath() needs the application object; before it exists only the user's file is
    // listed.
    if (QCoreApplication::instance())
        files << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ketrilon.ini"));
    const QString user = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (!user.isEmpty())
        files << QDir(user).filePath(QStringLiteral("ketrilon.ini"));
    return files;
}

QString DefaultServerHost()
{
    return valueOrDefault(kDefaultServerHost);
}

Secret ServicePassword() { return secret(kServicePassword, kServicePasswordHash); }

bool PrescriptionListsEnabled()
{
    // " Yes " becomes "yes" and turns the lists on; a text outside the four accepted ones, such as
    // "2", leaves them off.
    const QString v = valueOrDefault(kPrescriptionLists).trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on");
}

QString PrescriptionListResponsible()
{
    return valueOrDefault(kPrescriptionListResponsible).trimmed().toUpper();
}

} // namespace Settings

} // namespace ketrilon
