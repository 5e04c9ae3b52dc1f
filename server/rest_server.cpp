#include "rest_server.h"

#include "platform/rest/auth.h"
#include "platform/rest/json_text.h"
#include "platform/rest/timelog.h"
#include "schema/sql_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <sqlite3.h>

namespace server {

namespace {

QByteArray queryValue(const QByteArray& query, const char* name)
{
    for (const QByteArray& part : query.split('&')) {
        const int eq = part.indexOf('=');
        const QByteArray key = eq < 0 ? part : part.left(eq);
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return eq < 0 ? QByteArray("") : part.mid(eq + 1);
    }
    return QByteArray();
}

bool hasQueryValue(const QByteArray& query, const char* name)
{
    for (const QByteArray& part : query.split('&')) {
        const int eq = part.indexOf('=');
        if ((eq < 0 ? part : part.left(eq)).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpResponse authFailed(int reason, const char* text)
{
    return RestServer::Error(403, QStringLiteral("Authentication Failed: %1 (%2)")
                                      .arg(QString::fromLatin1(text))
                                      .arg(reason));
}

HttpResponse okEmpty(int status = 200)
{
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse okJson(const QByteArray& json)
{
    HttpResponse r;
    r.status = 200;
    r.body = json;
    return r;
}

bool parseId(const QByteArray& text, qint64* id)
{
    bool ok = false;
    *id = text.toLongLong(&ok);
    return ok && *id > 0;
}

} // namespace

RestServer::RestServer(Storage& storage, ServerOptions options)
    : storage_(storage), options_(std::move(options))
{
}

QByteArray RestServer::ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

HttpResponse RestServer::Error(int status, const QString& text)
{
    HttpResponse r;
    r.status = status;
    const QString message = text.isEmpty() ? QString::fromLatin1(ReasonPhrase(status)) : text;
    r.body = "{\r\n\"errorCode\":" + QByteArray::number(status) + ",\r\n\"errorText\":" +
             rest::JsonString(message) + "\r\n}";
    return r;
}

QByteArray RestServer::LoggableTarget(const QByteArray& target)
{
    QByteArray t = target;
    const int sig = Sessions::SignatureStart(t.startsWith('/') ? t.mid(1) : t);
    if (sig >= 0)
        t.truncate(sig + (t.startsWith('/') ? 1 : 0));
    const int q = t.indexOf('?');
    if (q < 0)
        return t;
    QList<QByteArray> parts = t.mid(q + 1).split('&');
    for (QByteArray& p : parts) {
        const int eq = p.indexOf('=');
        const QByteArray key = (eq < 0 ? p : p.left(eq)).toLower();
        if (key == "password" || key == "clientnonce")
            p = p.left(eq) + "=...";
    }
    return t.left(q + 1) + parts.join('&');
}

void RestServer::InitializeGroups(Storage& storage)
{
    std::lock_guard<std::mutex> lock(storage.Mutex());
    const QueryResult r = storage.Query("SELECT count(*) FROM AuthGroup", true,
                                        [](const QueryResult&) { return true; });
    const auto table = r.ok ? TSQLTable::Parse(r.json) : nullptr;
    if (!table || table->GetAsInt64(1, 0) > 0)
        return;
    int count = 0;
    const GroupDefinition* groups = DefaultGroups(&count);
    for (int i = 0; i < count; ++i) {
        QJsonObject o;
        o.insert(QStringLiteral("RowID"), i + 1);
        o.insert(QStringLiteral("Ident"), QString::fromLatin1(groups[i].ident));
        o.insert(QStringLiteral("SessionTimeout"), groups[i].sessionTimeout);
        o.insert(QStringLiteral("AccessRights"), QString::fromLatin1(groups[i].accessRights));
        storage.Insert(TSQLAuthGroup::Info(), o);
    }
}

int RestServer::tableIndex(const QString& name) const
{
    return storage_.Model().TableIndex(name);
}

HttpResponse RestServer::Handle(const HttpRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> dbLock(storage_.Mutex());

    QByteArray target = request.target;
    if (!target.startsWith('/'))
        target.prepend('/');
    target.remove(0, 1); // the signed text has no leading slash
    const int q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    const QByteArray query = q < 0 ? QByteArray() : target.mid(q + 1);
    QList<QByteArray> segments = path.split('/');
    if (path.isEmpty()) {
        HttpResponse r;
        r.status = 400;
        r.contentType.clear();
        return r;
    }
    if (segments[0].compare(storage_.Model().Root(), Qt::CaseInsensitive) != 0) {
        HttpResponse r;
        r.status = 404;
        r.contentType.clear();
        return r;
    }
    segments.removeFirst();
    while (!segments.isEmpty() && segments.last().isEmpty())
        segments.removeLast();
    for (QByteArray& s : segments)
        s = QByteArray::fromPercentEncoding(s);

    const QByteArray first = segments.isEmpty() ? QByteArray() : segments[0].toLower();
    if (first == "timestamp") {
        if (segments.size() > 1)
            return Error(404);
        return handleTimestamp();
    }
    if (first == "auth")
        return handleAuth(target, query);

    Session* session = nullptr;
    if (sessions_.Verify(target, &session) != SignatureCheck::Ok)
        return authFailed(0, "Invalid signature");
    const Session& s = *session;
    const QByteArray& method = request.method;

    if (segments.isEmpty()) {
        if (method == "GET")
            return request.body.trimmed().isEmpty() ? Error(400) : executeList(s, request.body);
        if (method == "POST")
            return execute(s, request.body);
        return Error(405);
    }
    if (first == "cacheflush")
        return okJson("{\"count\":0}");
    if (first == "batch" && segments.size() == 1) {
        if (method != "PUT")
            return Error(405);
        return batch(s, nullptr, request.body);
    }
    return tableRequest(s, method, segments, request.body);
}

HttpResponse RestServer::handleTimestamp()
{
    HttpResponse r;
    r.status = 200;
    r.contentType = "text/plain; charset=UTF-8";
    r.body = QByteArray::number(rest::TimeLogFromDateTime(QDateTime::currentDateTimeUtc()));
    return r;
}

HttpResponse RestServer::handleAuth(const QByteArray& target, const QByteArray& query)
{
    if (!hasQueryValue(query, "UserName"))
        return Error(400);
    const QString userName = rest::UrlDecode(queryValue(query, "UserName")).trimmed();

    // sign-out: a signed request naming the session that signs it
    if (hasQueryValue(query, "Session") || hasQueryValue(query, "SessionHex")) {
        Session* s = nullptr;
        if (sessions_.Verify(target, &s) != SignatureCheck::Ok)
            return Error(400);
        bool ok = false;
        const quint32 id = hasQueryValue(query, "Session")
                               ? queryValue(query, "Session").toUInt(&ok)
                               : queryValue(query, "SessionHex").toUInt(&ok, 16);
        if (!ok || id != s->id || userName.compare(s->logonName, Qt::CaseInsensitive) != 0)
            return Error(400);
        sessions_.Remove(id);
        return okEmpty();
    }

    if (!hasQueryValue(query, "Password"))
        return okJson("{\"result\":\"" + sessions_.Nonce() + "\"}");

    // the user, by login or, for an all-digit name, by ID
    TSQLUser user;
    {
        bool digits = !userName.isEmpty();
        for (QChar c : userName)
            digits = digits && c.isDigit();
        // the login travels as a bound value, never as SQL text
        const QByteArray where =
            digits ? "ID=" + InlineParameter(userName.toLongLong()).toUtf8()
                   : "LogonName=" + InlineParameter(userName).toUtf8();
        const QByteArray safe = "SELECT " + TSQLUser::Info().SelectList().toUtf8() +
                                " FROM User WHERE " + where + " LIMIT 1";
        const QueryResult r = storage_.Query(safe, true, [](const QueryResult&) { return true; });
        auto table = r.ok ? TSQLTable::Parse(r.json) : nullptr;
        if (!table || table->RowCount() < 1)
            return authFailed(2, "Unknown user");
        user.FillFrom(*table, 1);
    }
    const QByteArray clientNonce = queryValue(query, "ClientNonce");
    const QByteArray proof = queryValue(query, "Password").toLower();
    const QByteArray hash = user.PasswordHashHexa.toLatin1().toLower();
    bool match = false;
    if (clientNonce.size() > 32 && proof.size() == 64) {
        for (int back = 0; back <= 1 && !match; ++back)
            match = rest::PasswordProof(storage_.Model().Root(), sessions_.Nonce(back), clientNonce,
                                        user.LogonName, hash) == proof;
    }
    if (!match)
        return authFailed(3, "Invalid password");

    TSQLAuthGroup group;
    {
        const QByteArray json = storage_.RetrieveJson(TSQLAuthGroup::Info(), user.GroupRights);
        auto table = json.isEmpty() ? nullptr : TSQLTable::Parse(json);
        if (!table)
            return authFailed(5, "Session creation aborted");
        group.FillFrom(*table, 1);
    }
    const int timeoutMinutes = group.SessionTimeout > 0 ? group.SessionTimeout : 60;
    const int timeoutSeconds =
        options_.sessionTimeoutSeconds > 0 ? options_.sessionTimeoutSeconds : timeoutMinutes * 60;
    const Session& s = sessions_.Create(user.ID, user.LogonName, group.ID,
                                        AccessRights::Parse(group.AccessRights), timeoutSeconds, hash);
    QByteArray out = "{\"result\":" + rest::JsonString(QString::fromLatin1(s.key));
    out += ",\"logonid\":" + QByteArray::number(user.ID);
    out += ",\"logonname\":" + rest::JsonString(user.LogonName);
    out += ",\"logondisplay\":" + rest::JsonString(user.DisplayName);
    out += ",\"logongroup\":" + QByteArray::number(group.ID);
    out += ",\"timeout\":" + QByteArray::number(timeoutMinutes);
    out += ",\"server\":" + rest::JsonString(QString::fromLatin1(options_.serverName));
    out += ",\"version\":" + rest::JsonString(QString::fromLatin1(options_.version)) + '}';
    return okJson(out);
}

HttpResponse RestServer::executeList(const Session& s, const QByteArray& sql)
{
    int refusal = 0;
    const QueryResult r = storage_.Query(sql, expanded(), [&](const QueryResult& q) {
        if (!q.readOnly) {
            if (!s.rights.Has(reSQL)) {
                refusal = 400;
                return false;
            }
            return true;
        }
        bool anyModelTable = false;
        for (const QString& t : q.tablesRead) {
            const int index = tableIndex(t);
            if (index < 0)
                continue;
            anyModelTable = true;
            if (!s.rights.Allows(Verb::Get, index)) {
                refusal = 405;
                return false;
            }
        }
        if (!anyModelTable && !s.rights.Has(reSQLSelectWithoutTable)) {
            refusal = 405;
            return false;
        }
        return true;
    });
    if (refusal)
        return Error(refusal);
    if (!r.ok)
        return Error(400);
    if (!r.readOnly)
        wrote();
    return okJson(r.json);
}

HttpResponse RestServer::execute(const Session& s, const QByteArray& sql)
{
    if (!s.rights.Has(reSQL))
        return Error(400);
    const QByteArray text = sql.trimmed();
    if (text.startsWith('[') || text.startsWith('{') || text.isEmpty())
        return Error(403);
    if (!storage_.ExecuteRaw(text))
        return Error(403);
    wrote();
    return okEmpty();
}

HttpResponse RestServer::tableRequest(const Session& s, const QByteArray& method,
                                      const QList<QByteArray>& segments, const QByteArray& body)
{
    const int index = tableIndex(QString::fromUtf8(segments[0]));
    if (index < 0)
        return Error(400);
    const TSQLRecordInfo& table = *storage_.Model().Tables()[size_t(index)];

    if (segments.size() == 1) {
        if (method == "GET") {
            if (!s.rights.Allows(Verb::Get, index))
                return Error(405);
            return okJson(storage_.ListIdsJson(table, expanded()));
        }
        if (method != "POST")
            return Error(405);
        if (!s.rights.Allows(Verb::Post, index))
            return Error(403);
        QJsonObject values;
        if (!body.trimmed().isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            if (!doc.isObject())
                return Error(400);
            values = doc.object();
        }
        const qint64 id = storage_.Insert(table, values);
        if (id <= 0)
            return Error(400);
        wrote();
        HttpResponse r = okEmpty(201);
        r.headers.append({"Location", table.tableName.toUtf8() + '/' + QByteArray::number(id)});
        return r;
    }

    if (segments.size() == 2 && segments[1].compare("Batch", Qt::CaseInsensitive) == 0) {
        if (method != "PUT")
            return Error(405);
        return batch(s, &table, body);
    }

    qint64 id = 0;
    if (!parseId(segments[1], &id))
        return Error(400);

    if (segments.size() == 2) {
        if (method == "GET") {
            if (!s.rights.Allows(Verb::Get, index))
                return Error(405);
            const QByteArray json = storage_.RetrieveJson(table, id);
            return json.isEmpty() ? Error(404) : okJson(json);
        }
        if (method == "PUT") {
            if (!s.rights.Allows(Verb::Put, index))
                return Error(403);
            const QJsonDocument doc = QJsonDocument::fromJson(body);
            if (!doc.isObject() || !storage_.Update(table, id, doc.object()))
                return Error(400);
            wrote();
            return okEmpty();
        }
        if (method == "DELETE") {
            if (!s.rights.Allows(Verb::Delete, index))
                return Error(403);
            if (!storage_.Delete(table, id))
                return Error(400);
            wrote();
            return okEmpty();
        }
        return Error(405);
    }

    if (segments.size() != 3)
        return Error(400);
    const QString name = QString::fromUtf8(segments[2]);
    // the method service "blob" of the patient table: acknowledges the removal of the
    // record's attached data; the record itself is never touched here
    if (table.tableName == QLatin1String("Recs") && name.compare(QLatin1String("blob"), Qt::CaseInsensitive) == 0) {
        if (method != "DELETE")
            return Error(405);
        return storage_.Exists(table, id) ? okEmpty() : Error(404);
    }
    const FieldInfo* field = table.Field(name);
    if (!field || field->type != FieldType::Blob)
        return Error(400); // an unknown method is refused, never taken as a delete
    if (method == "GET") {
        if (!s.rights.Allows(Verb::Get, index))
            return Error(405);
        bool found = false;
        HttpResponse r = okEmpty();
        r.body = storage_.BlobField(table, id, field->name, &found);
        if (!found)
            return Error(404);
        r.contentType = "application/octet-stream";
        return r;
    }
    if (method == "PUT") {
        if (!s.rights.Allows(Verb::Put, index))
            return Error(403);
        if (!storage_.SetBlobField(table, id, field->name, body))
            return Error(400);
        wrote();
        return okEmpty();
    }
    return Error(405);
}

HttpResponse RestServer::batch(const Session& s, const TSQLRecordInfo* table, const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QJsonArray items;
    if (table) {
        if (!doc.isObject())
            return Error(400);
        const QJsonObject o = doc.object();
        const auto it = o.constBegin();
        if (o.size() != 1 || it.key().compare(table->tableName, Qt::CaseInsensitive) != 0 ||
            !it.value().isArray())
            return Error(400);
        items = it.value().toArray();
    } else {
        if (!doc.isArray())
            return Error(400);
        items = doc.array();
    }

    struct Command
    {
        QString verb;
        const TSQLRecordInfo* table;
        int tableIndex;
        QJsonValue value;
    };
    std::vector<Command> commands;
    int perRow = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i].isString() || i + 1 >= items.size())
            return Error(400);
        QString verb = items[i].toString();
        const QJsonValue value = items[++i];
        if (verb == QLatin1String("automaticTransactionPerRow")) {
            perRow = value.toInt();
            continue;
        }
        if (verb == QLatin1String("options"))
            continue;
        const TSQLRecordInfo* t = table;
        int index = table ? tableIndex(table->tableName) : -1;
        const int at = verb.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            index = tableIndex(verb.mid(at + 1));
            t = index >= 0 ? storage_.Model().Tables()[size_t(index)] : nullptr;
            verb.truncate(at);
        }
        if (!t)
            return Error(400);
        const Verb needed = verb == QLatin1String("PUT")      ? Verb::Put
                            : verb == QLatin1String("DELETE") ? Verb::Delete
                                                             : Verb::Post;
        if (verb != QLatin1String("SIMPLE") && verb != QLatin1String("POST") &&
            verb != QLatin1String("PUT") && verb != QLatin1String("DELETE"))
            return Error(400);
        if (!s.rights.Allows(needed, index))
            return Error(403);
        commands.push_back({verb, t, index, value});
    }

    std::vector<qint64> results;
    bool inTransaction = false;
    int inChunk = 0;
    for (const Command& c : commands) {
        if (perRow > 0 && !inTransaction) {
            storage_.Begin();
            inTransaction = true;
            inChunk = 0;
        }
        QString error;
        bool failed = false;
        if (c.verb == QLatin1String("SIMPLE")) {
            if (!c.value.isArray())
                failed = true;
            else
                results.push_back(storage_.InsertSimple(*c.table, c.value.toArray(), &error));
            failed = failed || !error.isEmpty();
        } else if (c.verb == QLatin1String("POST")) {
            if (!c.value.isObject())
                failed = true;
            else
                results.push_back(storage_.Insert(*c.table, c.value.toObject(), &error));
            failed = failed || !error.isEmpty();
        } else if (c.verb == QLatin1String("PUT")) {
            const QJsonObject o = c.value.toObject();
            const qint64 id = o.value(QLatin1String("RowID")).toVariant().toLongLong();
            const bool ok = c.value.isObject() && storage_.Update(*c.table, id, o, &error);
            failed = !error.isEmpty() || !c.value.isObject();
            results.push_back(ok ? 200 : 304);
        } else {
            results.push_back(storage_.Delete(*c.table, c.value.toVariant().toLongLong()) ? 200 : 304);
        }
        if (failed) {
            if (inTransaction)
                storage_.Rollback();
            HttpResponse r;
            r.status = 500;
            r.body = "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"msg\":" +
                     rest::JsonString(QStringLiteral("did break %1 BATCH process").arg(QStringLiteral("TSQL") + c.table->tableName)) +
                     "}\r\n}";
            return r;
        }
        wrote();
        if (inTransaction && ++inChunk >= perRow) {
            storage_.Commit();
            inTransaction = false;
        }
    }
    if (inTransaction)
        storage_.Commit();
    bool allOk = !results.empty();
    for (qint64 v : results)
        allOk = allOk && v == 200;
    if (allOk)
        return okJson("[\"OK\"]");
    QByteArray out = "[";
    for (size_t i = 0; i < results.size(); ++i)
        out += (i ? "," : "") + QByteArray::number(results[i]);
    return okJson(out + ']');
}

} // namespace server
