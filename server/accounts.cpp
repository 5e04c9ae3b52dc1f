/*
 * Creates accounts and changes passwords by writing User rows through Storage. Each operation
 * first looks up the IDs it needs by name, then hands a JSON object of fields to Storage.
 * Passwords are put into that object only as their hash.
 */
#include "accounts.h"

#include "platform/rest/auth.h"
#include "schema/sql_table.h"

#include <QJsonObject>

namespace ketrilon::server {

namespace {

// Gives the first column of the first row; data rows count from 1 here. A failed query, an
// unreadable result and an empty one all give 0, which callers take as "not found".
qint64 findId(Storage& storage, const QByteArray& sql)
{
    const QueryResult r = storage.Query(sql, true, [](const QueryResult&) { return true; });
    const auto t = r.ok ? TSQLTable::Parse(r.json) : nullptr;
    return t && t->RowCount() > 0 ? t->GetAsInt64(1, 0) : 0;
}

} // namespace

qint64 GroupForRole(Storage& storage, int role, const QString& groupName)
{
    const QString ident = !groupName.isEmpty() ? groupName
                          : role == urAdmin    ? QStringLiteral("Admin")
                                               : QStringLiteral("User");
    return findId(storage, "SELECT ID FROM AuthGroup WHERE Ident=" + InlineParameter(ident).toUtf8());
}

// The group is resolved first, so an unknown one ends the call before anything is written.
bool AddUser(Storage& storage, const QString& login, const QString& password, qint64 mo, int role,
             const QString& groupName, const QString& displayName, QString* error)
{
    const qint64 group = GroupForRole(storage, role, groupName);
    if (group == 0) {
        *error = QStringLiteral("no group %1").arg(groupName.isEmpty() ? QStringLiteral("for the role") : groupName);
        return false;
    }
    QJsonObject o;
    o.insert(QStringLiteral("LogonName"), login);
    o.insert(QStringLiteral("DisplayName"), displayName.isEmpty() ? login : displayName);
    o.insert(QStringLiteral("PasswordHashHexa"), QString::fromLatin1(rest::PasswordHashHexa(password)));
    o.insert(QStringLiteral("GroupRights"), group);
    o.insert(QStringLiteral("MO"), mo);
    o.insert(QStringLiteral("Role"), role);
    // The same object serves new and existing accounts, so for an existing login this 0 and the
    // two empty dates are sent as well.
    o.insert(QStringLiteral("MOReadOnly"), 0);
    o.insert(QStringLiteral("DateB"), QString());
    o.insert(QStringLiteral("DateE"), QString());
    const qint64 existing = findId(storage, "SELECT ID FROM User WHERE LogonName=" +
                                                InlineParameter(login).toUtf8() + " LIMIT 1");
    // A found ID turns the call into an update of that row; otherwise a row is inserted, and an ID
    // above 0 means success.
    if (existing)
        return storage.Update(TSQLUser::Info(), existing, o, error);
    return storage.Insert(TSQLUser::Info(), o, error) > 0;
}

// Unlike AddUser, it does not create a missing login but reports it, and it sends the hash as the
// only field.
bool SetPassword(Storage& storage, const QString& login, const QString& password, QString* error)
{
    const qint64 id = findId(storage, "SELECT ID FROM User WHERE LogonName=" +
                                          InlineParameter(login).toUtf8() + " LIMIT 1");
    if (!id) {
        *error = QStringLiteral("no user %1").arg(login);
        return false;
    }
    QJsonObject o;
    o.insert(QStringLiteral("PasswordHashHexa"), QString::fromLatin1(rest::PasswordHashHexa(password)));
    return storage.Update(TSQLUser::Info(), id, o, error);
}

} // namespace ketrilon::server
