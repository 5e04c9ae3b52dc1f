/*
 * Answers signed REST requests over an SQL storage, from sign-in to record, field, batch and raw
 * SQL access. A target is split by parseTarget, then Handle serves the time and sign-in routes
 * without a session, verifies the signature for the rest and passes the resulting Session down to
 * the table, record and field handlers. Reads lease a reader connection, while writes hold the
 * storage mutex and put the change and its audit row in one savepoint, so both are kept or
 * neither. KindOf and RefuseBeforeWriting look at a request without executing it, and must agree
 * with the routes in Handle.
 */
#include "rest_server.h"

#include "platform/rest/auth.h"
#include "platform/rest/json_text.h"
#include "platform/rest/timelog.h"
#include "schema/sql_table.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <sqlite3.h>

namespace ketrilon::server {

namespace {

// Gives the raw value of the first matching key, still percent-encoded, so a caller that needs
// text decodes it. A key without '=' gives an empty value and a missing key a null one;
// hasQueryValue tells these apart by presence alone.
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

// The reason number ends up in brackets after the text, as in "Authentication Failed: Invalid
// signature (0)".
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

// Goes through QVariant so that a number and a numeric string both convert. A missing or null
// value becomes 0, which is why rowAllowed insists on s.mo > 0 before it compares.
qint64 intValue(const QJsonValue& v) { return v.toVariant().toLongLong(); }

// The changed fields of a record, {"Field":[old,new],...}; a password hash shows as changed,
// never its value.
QByteArray changesJson(const TSQLRecordInfo& table, const QJsonObject& before, const QJsonObject& after)
{
    QJsonObject changes;
    for (const FieldInfo& f : table.fields) {
        if (!f.hasColumn())
            continue;
        // An absent key reads as Undefined, which differs from JSON null. With an empty "before",
        // as on an insert, each column present in "after" is therefore listed, its old side
        // written as null.
        const QJsonValue a = before.value(f.name);
        const QJsonValue b = after.value(f.name);
        if (a == b)
            continue;
        // The comparison above used the real values, so a changed hash is still noticed and logged
        // as ["*","*"]. Only an absent side is written as null.
        if (f.name == QLatin1String("PasswordHashHexa"))
            changes.insert(f.name, QJsonArray{a.isUndefined() ? QJsonValue() : QJsonValue(QStringLiteral("*")),
                                              b.isUndefined() ? QJsonValue() : QJsonValue(QStringLiteral("*"))});
        else
            changes.insert(f.name, QJsonArray{a.isUndefined() ? QJsonValue() : a, b.isUndefined() ? QJsonValue() : b});
    }
    return QJsonDocument(changes).toJson(QJsonDocument::Compact);
}

// Whether an insert names its own ID, which only administrators may: a chosen ID of the largest
// value would leave every later insert a random one.
bool choosesId(const Session& s, const QJsonObject& values)
{
    if (s.administrator())
        return false;
    // Both spellings count in any letter case. A null or a numeric 0 is no choice: {"ID":0}
    // passes, while {"rowid":7} makes writeRecord refuse the insert with 403.
    for (auto it = values.begin(); it != values.end(); ++it)
        if ((it.key().compare(QLatin1String("RowID"), Qt::CaseInsensitive) == 0 ||
             it.key().compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) &&
            !it.value().isNull() && !(it.value().isDouble() && it.value().toDouble() == 0))
            return true;
    return false;
}

// A record for an account that is no administrator: an account's password hash signs in as
// well as its password, so it is left out (as the SQL authorizer reads it as NULL).
QByteArray withoutSecrets(const TSQLRecordInfo& table, const QByteArray& json)
{
    if (table.tableName != QLatin1String("User"))
        return json;
    // The field is overwritten with null rather than removed, so the client still gets an object
    // with that key.
    QJsonObject o = QJsonDocument::fromJson(json).object();
    o.insert(QStringLiteral("PasswordHashHexa"), QJsonValue());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Accepts positive decimal numbers only: "0", "-3", "12x" and a number too large for 64 bits are
// refused. The output is written even on failure, so callers must go by the result.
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
    // Read from options_, because the parameter has already been moved from.
    sessions_.SetMaxPerAccount(options_.maxSessionsPerAccount);
}

// Also supplies the message text when Error is called without one, so a status missing here
// reaches clients as plain "Error".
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
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// Builds the JSON error body; Error(404) gives errorCode 404 and errorText "Not Found". No quotes
// are added around the message here, as JsonString returns it already quoted.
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
    // The signature position is counted in the text without its leading '/', so the cut below adds
    // 1 back when there is one: position 20 means keeping 21 bytes of the original.
    const int sig = Sessions::SignatureStart(t.startsWith('/') ? t.mid(1) : t);
    if (sig >= 0)
        t.truncate(sig + (t.startsWith('/') ? 1 : 0));
    const int q = t.indexOf('?');
    if (q < 0)
        return t;
    // Values are masked in place and the order of the parts is kept: "Password=abc&x=1" is logged
    // as "Password=...&x=1".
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
    // Held over both the reading and the inserts, so no other holder of the mutex can add a group
    // between the check and the insert.
    std::lock_guard<std::mutex> lock(storage.Mutex());
    const QueryResult r = storage.Query("SELECT Ident FROM AuthGroup", true, [](const QueryResult&) { return true; });
    const auto table = r.ok ? TSQLTable::Parse(r.json) : nullptr;
    // A failed read must stop here. Going on with an empty list would look like a new register and
    // insert groups under fixed IDs that may be taken.
    if (!table)
        return;
    QStringList present;
    // Rows run from 1 to RowCount() inclusive; findAccount likewise takes its first record from
    // row 1.
    for (int row = 1; row <= table->RowCount(); ++row)
        present << table->Get(row, 0);
    // a new register gets the groups with their IDs 1, 2, ...; an older one gains the groups
    // it lacks (the service group came later) under new IDs, its own groups left as they are
    const bool fresh = present.isEmpty();
    int count = 0;
    const GroupDefinition* groups = DefaultGroups(&count);
    for (int i = 0; i < count; ++i) {
        if (present.contains(QString::fromLatin1(groups[i].ident), Qt::CaseInsensitive))
            continue;
        QJsonObject o;
        // The ID follows the position in DefaultGroups, the first entry getting 1, so reordering
        // that list changes the IDs a new register receives.
        if (fresh)
            o.insert(QStringLiteral("RowID"), i + 1);
        o.insert(QStringLiteral("Ident"), QString::fromLatin1(groups[i].ident));
        o.insert(QStringLiteral("SessionTimeout"), groups[i].sessionTimeout);
        o.insert(QStringLiteral("AccessRights"), QString::fromLatin1(groups[i].accessRights));
        storage.Insert(TSQLAuthGroup::Info(), o);
    }
}

// Negative for an unknown name, which callers must test before indexing Tables(). The same index
// selects the table's entry in the session's access rights.
int RestServer::tableIndex(const QString& name) const
{
    return storage_.Model().TableIndex(name);
}

// The signature covers the text without the leading '/', so it is dropped before the check, as it
// is in SessionOf and parseTarget.
bool RestServer::IsSigned(const QByteArray& target) const
{
    QByteArray t = target;
    if (t.startsWith('/'))
        t.remove(0, 1);
    return sessions_.IsSigned(t);
}

quint32 RestServer::SessionOf(const QByteArray& target, qint64* account) const
{
    return sessions_.SignedBy(target.startsWith('/') ? target.mid(1) : target, account);
}

// The time, answer and memory limits are the same for every account; being an administrator
// changes only the flag.
SqlPolicy RestServer::policyFor(const Session& s) const
{
    SqlPolicy p;
    p.administrator = s.administrator();
    p.timeLimitMs = options_.statementTimeLimitMs;
    p.maxAnswerBytes = options_.maxAnswerBytes;
    p.maxMemoryBytes = options_.statementMemoryBytes;
    return p;
}

HttpResponse RestServer::sqlRefusal(const QueryResult& r) const
{
    // A refusal with its own status goes out first and is not marked as past the limits.
    if (r.refusal)
        return Error(r.refusal);
    HttpResponse past;
    // The first flag set picks the message. Megabytes are whole numbers rounded down, and
    // sqlite3_hard_heap_limit64(-1) only reads the current limit, since a negative argument
    // changes nothing.
    if (r.timedOut)
        past = Error(400, QStringLiteral("Statement cancelled: it ran longer than %1 ms").arg(options_.statementTimeLimitMs));
    else if (r.tooLarge)
        past = Error(400, QStringLiteral("Answer too large: over %1 bytes").arg(options_.maxAnswerBytes));
    else if (r.overStatementMemory)
        past = Error(400, QStringLiteral("Statement cancelled: it needs more memory than one statement may use (%1 MB)")
                              .arg(options_.statementMemoryBytes / (1024 * 1024)));
    else if (r.outOfMemory)
        past = Error(400, QStringLiteral("Statement cancelled: it needs more than the server's SQL memory of %1 MB")
                              .arg(sqlite3_hard_heap_limit64(-1) / (1024 * 1024)));
    else
        return Error(400);
    // Reached only from the branches for an exceeded limit, because an ordinary SQL failure has
    // already returned a plain 400.
    past.pastLimits = true;
    return past;
}

namespace {

// A request target as the server reads it: without its leading '/' (the signed text has none),
// its path's segments under the root percent-decoded, without trailing empty ones.
struct Target
{
    // This is the form the signature is checked against, so it stays undecoded.
    QByteArray text;
    QByteArray query;
    QList<QByteArray> segments; // after the root
    int status = 0;             // the target names no resource: 400 (empty) or 404 (not the root)
};

// With the root "root", "/root/User/5/?x=1" gives the query "x=1" and the segments "User" and "5".
// When status is set the segments are unfinished, so callers must test status before using them.
Target parseTarget(const QByteArray& requestTarget, const QByteArray& root)
{
    Target t;
    t.text = requestTarget;
    if (t.text.startsWith('/'))
        t.text.remove(0, 1);
    const int q = t.text.indexOf('?');
    const QByteArray path = q < 0 ? t.text : t.text.left(q);
    t.query = q < 0 ? QByteArray() : t.text.mid(q + 1);
    t.segments = path.split('/');
    // Splitting an empty path still yields one empty segment, so this test is what separates the
    // 400 from the 404 for a wrong root.
    if (path.isEmpty()) {
        t.status = 400;
        return t;
    }
    if (t.segments[0].compare(root, Qt::CaseInsensitive) != 0) {
        t.status = 404;
        return t;
    }
    t.segments.removeFirst();
    // Only empty segments at the end go. One in the middle stays, so "root/User//5" has three
    // segments and is refused with 400 when the empty one is read as an ID.
    while (!t.segments.isEmpty() && t.segments.last().isEmpty())
        t.segments.removeLast();
    // Decoding comes after the split, so a "%2F" becomes a slash inside its segment and does not
    // start a new one.
    for (QByteArray& s : t.segments)
        s = QByteArray::fromPercentEncoding(s);
    return t;
}

} // namespace

// Sorts a request by its method and shape alone, without checking its signature. The result is no
// permission: Handle still verifies the session and rights.
RequestKind RestServer::KindOf(const HttpRequest& request) const
{
    const Target t = parseTarget(request.target, storage_.Model().Root());
    if (t.status)
        return RequestKind::Quick;
    const QByteArray first = t.segments.isEmpty() ? QByteArray() : t.segments[0].toLower();
    if (first == "timestamp" || first == "auth")
        return RequestKind::Quick;
    const QByteArray& m = request.method;
    // Going by the body's presence only, a body of blanks is classed as a query too and then gets
    // 400 from Handle. A statement of this kind may still turn out to write, which executeList
    // finds out for itself.
    if (t.segments.isEmpty() && m == "GET" && !request.body.isEmpty())
        return RequestKind::SqlQuery;
    if (m == "POST" || m == "PUT" || m == "DELETE")
        return RequestKind::Write;
    return RequestKind::Quick;
}

// No value means that the request goes on to Handle; a response means it is finished. Only PUT
// batches of accounts that are not administrators are counted, and a cap of 0 or less turns the
// check off.
std::optional<HttpResponse> RestServer::RefuseBeforeWriting(const HttpRequest& request)
{
    if (request.method != "PUT" || options_.maxBatchItems <= 0)
        return std::nullopt;
    const Target t = parseTarget(request.target, storage_.Model().Root());
    // Two shapes are batches: "root/Batch" over the whole model and "root/<table>/Batch" for one
    // table.
    const bool whole = t.segments.size() == 1 && t.segments[0].compare("Batch", Qt::CaseInsensitive) == 0;
    const bool ofTable = t.segments.size() == 2 && t.segments[1].compare("Batch", Qt::CaseInsensitive) == 0;
    if (t.status || (!whole && !ofTable))
        return std::nullopt;
    Session s;
    if (sessions_.Verify(t.text, &s) != SignatureCheck::Ok || s.administrator())
        return std::nullopt; // answered as ever on the writer's thread
    const int index = ofTable ? tableIndex(QString::fromUtf8(t.segments[0])) : -1;
    if (ofTable && index < 0)
        return std::nullopt;
    const auto tooLarge = [this] {
        return Error(413, QStringLiteral("Batch too large: over %1 items").arg(options_.maxBatchItems));
    };
    // far over the cap: refused from the text's structure, without the cost of parsing it
    if (CountBatchCommands(request.body, options_.maxBatchItems) > options_.maxBatchItems)
        return tooLarge();
    const TSQLRecordInfo* table = ofTable ? storage_.Model().Tables()[size_t(index)] : nullptr;
    std::vector<BatchCommand> commands;
    int perRow = 0;
    // A nonzero result is the HTTP status to answer with. The parsed commands serve only for the
    // count below and are dropped on return, as Handle passes the raw body to batch.
    if (const int refusal = parseBatch(s, table, request.body, &commands, &perRow))
        return Error(refusal);
    // The exact count decides here: with a cap of 1000, 1000 commands pass and 1001 are refused.
    if (commands.size() > size_t(options_.maxBatchItems))
        return tooLarge();
    return std::nullopt;
}

HttpResponse RestServer::Handle(const HttpRequest& request)
{
    const Target parsed = parseTarget(request.target, storage_.Model().Root());
    // Answered with a bare status, without body or content type, unlike the JSON errors further
    // down.
    if (parsed.status) {
        HttpResponse r;
        r.status = parsed.status;
        r.contentType.clear();
        return r;
    }
    const QByteArray& target = parsed.text;
    const QByteArray& query = parsed.query;
    const QList<QByteArray>& segments = parsed.segments;

    const QByteArray first = segments.isEmpty() ? QByteArray() : segments[0].toLower();
    // This route and "auth" come before the signature check, because a client needs them while it
    // has no session yet.
    if (first == "timestamp") {
        if (segments.size() > 1)
            return Error(404);
        return handleTimestamp();
    }
    if (first == "auth")
        return handleAuth(target, query, request.peer);

    Session s;
    // Everything below relies on s being filled by a successful check; a new route that needs an
    // account belongs after this line.
    if (sessions_.Verify(target, &s) != SignatureCheck::Ok)
        return authFailed(0, "Invalid signature");
    const QByteArray& method = request.method;

    // Requests on the root carry SQL in the body: GET returns rows through executeList, POST runs
    // statements through execute and answers without content.
    if (segments.isEmpty()) {
        if (method == "GET")
            return request.body.trimmed().isEmpty() ? Error(400) : executeList(s, request.body);
        if (method == "POST")
            return execute(s, request.body);
        return Error(405);
    }
    // Replies with a fixed count for whatever method was sent and touches no state.
    if (first == "cacheflush")
        return okJson("{\"count\":0}");
    // Tested before tableRequest, which would otherwise look up "batch" as a table name.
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

// Leaves user and group as passed in when nothing is found, so handleAuth tells an unknown user
// and a missing group by their IDs.
void RestServer::findAccount(const QString& login, TSQLUser* user, TSQLAuthGroup* group)
{
    // by login only (never by ID: a number has many spellings), the login bound as a value,
    // never SQL text
    Storage::Reader reader = storage_.LeaseReader();
    const QByteArray safe = "SELECT " + TSQLUser::Info().SelectList().toUtf8() + " FROM User WHERE LogonName=" +
                            InlineParameter(login).toUtf8() + " LIMIT 1";
    // The statement is the server's own, so it runs under a default policy instead of a session's,
    // and its judge accepts everything.
    const QueryResult r = storage_.QueryOn(reader.connection(), safe, true, SqlPolicy{},
                                           [](const QueryResult&) { return true; });
    auto table = r.ok ? TSQLTable::Parse(r.json) : nullptr;
    if (!table || table->RowCount() < 1)
        return;
    user->FillFrom(*table, 1);
    // Uses the same leased connection as the account query, so no second reader has to be leased
    // while this one is held.
    const QByteArray json = storage_.RetrieveJsonOn(reader.connection(), TSQLAuthGroup::Info(), user->GroupRights);
    auto groupTable = json.isEmpty() ? nullptr : TSQLTable::Parse(json);
    if (groupTable)
        group->FillFrom(*groupTable, 1);
}

// The keys in the query choose the step: Session or SessionHex signs out, no Password hands out a
// nonce, and a Password is checked as a proof made with that nonce.
HttpResponse RestServer::handleAuth(const QByteArray& target, const QByteArray& query, const QByteArray& peer)
{
    if (!hasQueryValue(query, "UserName"))
        return Error(400);
    const QString userName = rest::UrlDecode(queryValue(query, "UserName")).trimmed();

    // sign-out: a signed request naming the session that signs it
    if (hasQueryValue(query, "Session") || hasQueryValue(query, "SessionHex")) {
        Session s;
        if (sessions_.Verify(target, &s) != SignatureCheck::Ok)
            return Error(400);
        bool ok = false;
        // Session is decimal and SessionHex hexadecimal, so "Session=255" and "SessionHex=ff" name
        // the same session. If both are sent, Session is used.
        const quint32 id = hasQueryValue(query, "Session")
                               ? queryValue(query, "Session").toUInt(&ok)
                               : queryValue(query, "SessionHex").toUInt(&ok, 16);
        // Both the ID and the user name must belong to the session that signed the request, so one
        // session cannot end another.
        if (!ok || id != s.id || userName.compare(s.logonName, Qt::CaseInsensitive) != 0)
            return Error(400);
        sessions_.Remove(id);
        return okEmpty();
    }

    // The account is not looked up at this step, so the answer is the same for known and unknown
    // names.
    if (!hasQueryValue(query, "Password"))
        return okJson("{\"result\":\"" + sessions_.Nonce() + "\"}");

    TSQLUser user;
    TSQLAuthGroup group;
    findAccount(userName, &user, &group);
    // Failures count per account found and client address: a guesser elsewhere is slowed, the
    // user at her own workstation is not. An attempt during its delay is answered after it,
    // unchecked.
    const QString throttleKey = (user.ID > 0 ? QStringLiteral("#%1").arg(user.ID) : QLatin1Char('?') + userName.toLower()) +
                                QLatin1Char('@') + QString::fromLatin1(peer);
    // The key joins account and peer: "#7@" plus the peer for account 7, "?bob@" plus the peer for
    // an unknown "Bob". During a delay even a right password gets reason 3, and the attempt is not
    // counted as a further failure.
    if (const int wait = throttle_.WaitBeforeChecking(throttleKey)) {
        HttpResponse r = authFailed(3, "Invalid password");
        r.delayMs = wait;
        return r;
    }
    // Counts the failure and takes the resulting delay in one step. Refusals that should not slow
    // the next attempt call authFailed directly.
    auto failed = [&](int reason, const char* text) {
        HttpResponse r = authFailed(reason, text);
        r.delayMs = throttle_.Failed(throttleKey);
        return r;
    };
    if (user.ID <= 0)
        return failed(2, "Unknown user");
    const QByteArray clientNonce = queryValue(query, "ClientNonce");
    const QByteArray proof = queryValue(query, "Password").toLower();
    // Hash and submitted proof are both lowered, so the letter case of their hex digits does not
    // matter.
    const QByteArray hash = user.PasswordHashHexa.toLatin1().toLower();
    bool match = false;
    // A client nonce of 32 bytes or fewer, or a proof of any length but 64, fails without a proof
    // being computed.
    if (clientNonce.size() > 32 && proof.size() == 64) {
        // The nonce one step back is tried as well, so a sign-in that straddles a change of nonce
        // still succeeds. The proof covers the stored spelling of the login, not the one typed.
        for (int back = 0; back <= 1 && !match; ++back)
            match = rest::PasswordProof(storage_.Model().Root(), sessions_.Nonce(back), clientNonce,
                                        user.LogonName, hash) == proof;
    }
    if (!match)
        return failed(3, "Invalid password");
    // Recorded before the group is checked: the password was right, so a missing group must not
    // count against the account.
    throttle_.Succeeded(throttleKey);
    if (group.ID == 0)
        return authFailed(5, "Session creation aborted");

    const int timeoutMinutes = group.SessionTimeout > 0 ? group.SessionTimeout : 60;
    // A positive server option in seconds wins over the group's minutes. A group value of 30 gives
    // 1800 seconds, a group value of 0 gives 60 minutes, and an option of 90 gives 90 seconds in
    // either case.
    const int timeoutSeconds =
        options_.sessionTimeoutSeconds > 0 ? options_.sessionTimeoutSeconds : timeoutMinutes * 60;
    const Session s = sessions_.Create(user.ID, user.LogonName, group.ID, user.MO, group.AccessRights,
                                       timeoutSeconds, hash);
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
    const SqlPolicy policy = policyFor(s);
    int refusal = 0;
    bool needsWriter = false;
    // Decides on the statement from what QueryOn reports about it. Returning false stops it on the
    // reader connection, and refusal or needsWriter tells the code below why.
    auto judge = [&](const QueryResult& q) {
        // A statement that writes needs the reSQL right. It is not run here but stopped and
        // repeated on the writer connection.
        if (!q.readOnly) {
            if (!s.rights->Has(reSQL)) {
                refusal = 400;
                return false;
            }
            needsWriter = true;
            return false;
        }
        bool anyModelTable = false;
        // Each model table the statement reads needs the Get right, so a join fails on a single
        // forbidden table. Names outside the model are passed over here.
        for (const QString& t : q.tablesRead) {
            const int index = tableIndex(t);
            if (index < 0)
                continue;
            anyModelTable = true;
            if (!s.rights->Allows(Verb::Get, index)) {
                refusal = 405;
                return false;
            }
        }
        // Catches statements such as "SELECT 1", which read no model table and so met no rights
        // check in the loop.
        if (!anyModelTable && !s.rights->Has(reSQLSelectWithoutTable)) {
            refusal = 405;
            return false;
        }
        return true;
    };
    QueryResult r;
    {
        // The inner block returns the reader before the writer mutex is taken, so a connection is
        // not held while waiting for the lock.
        Storage::Reader reader = storage_.LeaseReader();
        r = storage_.QueryOn(reader.connection(), sql, expanded(), policy, judge);
    }
    // Tested before r.ok, so that the status the judge chose is not replaced by a general SQL
    // error.
    if (refusal)
        return Error(refusal);
    if (needsWriter) {
        // an administrator's statement that writes, sent as a list query
        std::lock_guard<std::mutex> lock(storage_.Mutex());
        // Statement and audit row share this savepoint: if the audit row cannot be written, the
        // statement is undone as well.
        storage_.Savepoint();
        r = storage_.QueryOn(storage_.Writer(), sql, expanded(), policy, [](const QueryResult&) { return true; });
        if (!r.ok || !storage_.AddAudit(s.userId, s.logonName, QString(), 0, QStringLiteral("sql"),
                                        QJsonDocument(QJsonObject{{QStringLiteral("sql"), QString::fromUtf8(sql)}})
                                            .toJson(QJsonDocument::Compact))) {
            storage_.RollbackToSavepoint();
            return sqlRefusal(r);
        }
        storage_.Release();
        // Called after the savepoint is released and with the mutex still held; a write that was
        // rolled back returns before it.
        wrote();
        return okJson(r.json);
    }
    if (!r.ok)
        return sqlRefusal(r);
    return okJson(r.json);
}

HttpResponse RestServer::execute(const Session& s, const QByteArray& sql)
{
    if (!s.rights->Has(reSQL))
        return Error(400);
    const QByteArray text = sql.trimmed();
    // A body that looks like JSON, or is blank, is refused before the lock is taken.
    if (text.startsWith('[') || text.startsWith('{') || text.isEmpty())
        return Error(403);
    std::lock_guard<std::mutex> lock(storage_.Mutex());
    storage_.Savepoint();
    QueryResult outcome;
    // The audit row is attempted only once the SQL has succeeded, and it keeps the trimmed text
    // that was executed.
    if (!storage_.ExecuteClientSql(text, policyFor(s), &outcome) ||
        !storage_.AddAudit(s.userId, s.logonName, QString(), 0, QStringLiteral("sql"),
                           QJsonDocument(QJsonObject{{QStringLiteral("sql"), QString::fromUtf8(text)}})
                               .toJson(QJsonDocument::Compact))) {
        storage_.RollbackToSavepoint();
        if (outcome.timedOut || outcome.outOfMemory)
            return sqlRefusal(outcome);
        return Error(403);
    }
    storage_.Release();
    wrote();
    return okEmpty();
}

// An empty object stands for a missing record. It reads through the storage itself, not a leased
// reader, so writeRecord also uses it to fetch the row it has just written inside its savepoint.
QJsonObject RestServer::readRow(const TSQLRecordInfo& table, qint64 id)
{
    const QByteArray json = storage_.RetrieveJson(table, id);
    return json.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(json).object();
}

bool RestServer::rowAllowed(const Session& s, const TSQLRecordInfo& table, const QJsonObject& row)
{
    if (s.administrator())
        return true;
    // One matching field is enough. Without the test for s.mo > 0, a session value of 0 would
    // match records whose fields are missing, as intValue turns those into 0.
    auto patientOfMO = [&s](const QJsonObject& p) {
        return s.mo > 0 && (intValue(p.value(QLatin1String("MO"))) == s.mo ||
                            intValue(p.value(QLatin1String("MOCreator"))) == s.mo);
    };
    const QString& name = table.tableName;
    if (name == QLatin1String("Recs"))
        return patientOfMO(row);
    // Judged by the Recs record its Source names. A missing source reads as an empty object and is
    // therefore refused.
    if (name == QLatin1String("RecsLS"))
        return patientOfMO(readRow(TSQLRecs::Info(), intValue(row.value(QLatin1String("Source")))));
    // The name is trimmed and compared in any case, so " Version " is as closed to these accounts
    // as "version".
    if (name == QLatin1String("Options"))
        return s.mo > 0 && intValue(row.value(QLatin1String("MO"))) == s.mo &&
               row.value(QLatin1String("Name")).toString().trimmed().compare(QLatin1String("version"),
                                                                            Qt::CaseInsensitive) != 0;
    // The remaining tables have no rule per row, so access there rests on the table rights checked
    // by the callers.
    return true;
}

// Returns 0 on success or the HTTP status of a refusal, after which nothing of the write remains.
// The caller must hold the storage mutex, as writeOne does, and must have checked the table
// rights.
int RestServer::writeRecord(const Session& s, WriteOp op, const TSQLRecordInfo& table, qint64 id,
                            const QJsonObject& values, qint64* newId, QString* error)
{
    QJsonObject before;
    QJsonObject after;
    storage_.Savepoint();
    auto refuse = [&](int status) {
        storage_.RollbackToSavepoint();
        return status;
    };
    if (op != WriteOp::Insert) {
        before = readRow(table, id);
        if (before.isEmpty()) {
            storage_.Release(); // nothing to change: a success, as the framework answers
            return 0;
        }
    }
    if (op != WriteOp::Delete) {
        // Predicts the row after the write by laying the sent values over the old ones. Names go
        // through table.Field so that another spelling replaces the same key, and unknown names
        // are left out of the prediction.
        after = before;
        for (auto it = values.begin(); it != values.end(); ++it)
            if (const FieldInfo* f = table.Field(it.key()))
                after.insert(f->name, it.value());
    }
    // An update is judged on both the old and the new row, so an account can neither change a
    // foreign record nor give its own away. With s.mo 3, a row with MO 3 and MOCreator 5 may not
    // have its MO set to 5.
    if ((op != WriteOp::Insert && !rowAllowed(s, table, before)) ||
        (op != WriteOp::Delete && !rowAllowed(s, table, after)) ||
        (op == WriteOp::Insert && choosesId(s, values)))
        return refuse(403);

    QString action;
    switch (op) {
    case WriteOp::Insert:
        id = storage_.Insert(table, values, error);
        if (id <= 0)
            return refuse(400);
        // Set before the audit row is written, so the caller may use it only when the result is 0.
        if (newId)
            *newId = id;
        action = QStringLiteral("insert");
        break;
    case WriteOp::Update:
        if (!storage_.Update(table, id, values, error))
            return refuse(400);
        action = QStringLiteral("update");
        break;
    case WriteOp::Delete:
        if (!storage_.Delete(table, id))
            return refuse(400);
        action = QStringLiteral("delete");
        break;
    }
    // Read back instead of reusing the prediction, so the audit shows what was really stored. For
    // a delete it is empty, and each old value is logged as changed to null.
    after = op == WriteOp::Delete ? QJsonObject() : readRow(table, id);
    if (!storage_.AddAudit(s.userId, s.logonName, table.tableName, id, action, changesJson(table, before, after)))
        return refuse(500);
    storage_.Release();
    return 0;
}

// Routes by the number of segments: table, table and ID, then table, ID and field. Handle has
// dealt with an empty list before, so segments[0] exists.
HttpResponse RestServer::tableRequest(const Session& s, const QByteArray& method,
                                      const QList<QByteArray>& segments, const QByteArray& body)
{
    const int index = tableIndex(QString::fromUtf8(segments[0]));
    if (index < 0)
        return Error(400);
    const TSQLRecordInfo& table = *storage_.Model().Tables()[size_t(index)];
    if (segments.size() == 1)
        return wholeTableRequest(s, method, index, table, body);
    // Must come before parseId, which would refuse "Batch" as an invalid ID.
    if (segments.size() == 2 && segments[1].compare("Batch", Qt::CaseInsensitive) == 0)
        return method == "PUT" ? batch(s, &table, body) : Error(405);
    qint64 id = 0;
    if (!parseId(segments[1], &id))
        return Error(400);
    if (segments.size() == 2)
        return recordRequest(s, method, index, table, id, body);
    if (segments.size() != 3)
        return Error(400);
    return fieldRequest(s, method, index, table, id, QString::fromUtf8(segments[2]), body);
}

HttpResponse RestServer::wholeTableRequest(const Session& s, const QByteArray& method, int index,
                                           const TSQLRecordInfo& table, const QByteArray& body)
{
    if (method == "GET") {
        // A missing read right answers 405 and a missing write right 403, a difference the record
        // and field handlers keep too.
        if (!s.rights->Allows(Verb::Get, index))
            return Error(405);
        Storage::Reader reader = storage_.LeaseReader();
        return okJson(storage_.ListIdsJsonOn(reader.connection(), table, expanded()));
    }
    if (method != "POST")
        return Error(405);
    if (!s.rights->Allows(Verb::Post, index))
        return Error(403);
    QJsonObject values;
    // An empty body is a valid insert without values; any other body must be a JSON object.
    if (!body.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject())
            return Error(400);
        values = doc.object();
    }
    qint64 id = 0;
    HttpResponse r = writeOne(s, WriteOp::Insert, table, 0, values, &id);
    // writeOne reports success as 200, which becomes 201 below with a Location relative to the
    // root, such as "User/12". On any other status no valid ID exists.
    if (r.status != 200)
        return r;
    r.status = 201;
    r.headers.append({"Location", table.tableName.toUtf8() + '/' + QByteArray::number(id)});
    return r;
}

HttpResponse RestServer::recordRequest(const Session& s, const QByteArray& method, int index,
                                       const TSQLRecordInfo& table, qint64 id, const QByteArray& body)
{
    if (method == "GET") {
        if (!s.rights->Allows(Verb::Get, index))
            return Error(405);
        Storage::Reader reader = storage_.LeaseReader();
        const QByteArray json = storage_.RetrieveJsonOn(reader.connection(), table, id);
        if (json.isEmpty())
            return Error(404);
        // Administrators get the stored JSON untouched; for others withoutSecrets blanks the
        // password hash.
        return okJson(s.administrator() ? json : withoutSecrets(table, json));
    }
    if (method == "PUT") {
        if (!s.rights->Allows(Verb::Put, index))
            return Error(403);
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject())
            return Error(400);
        // Updating or deleting an ID that does not exist also answers 200, since writeRecord
        // treats it as nothing to do.
        return writeOne(s, WriteOp::Update, table, id, doc.object(), nullptr);
    }
    if (method == "DELETE") {
        if (!s.rights->Allows(Verb::Delete, index))
            return Error(403);
        return writeOne(s, WriteOp::Delete, table, id, {}, nullptr);
    }
    return Error(405);
}

// Holds the mutex from the first read to the release, so the row judged by rowAllowed is the row
// that gets written. Callers parse the body beforehand, which keeps the lock short.
HttpResponse RestServer::writeOne(const Session& s, WriteOp op, const TSQLRecordInfo& table, qint64 id,
                                  const QJsonObject& values, qint64* newId)
{
    QString error;
    std::lock_guard<std::mutex> lock(storage_.Mutex());
    if (const int refusal = writeRecord(s, op, table, id, values, newId, &error))
        return Error(refusal);
    wrote();
    return okEmpty();
}

HttpResponse RestServer::fieldRequest(const Session& s, const QByteArray& method, int index,
                                      const TSQLRecordInfo& table, qint64 id, const QString& name,
                                      const QByteArray& body)
{
    // the method service "blob" of the patient table: acknowledges the removal of the
    // record's attached data; the record itself is never touched here
    if (table.tableName == QLatin1String("Recs") && name.compare(QLatin1String("blob"), Qt::CaseInsensitive) == 0) {
        if (method != "DELETE")
            return Error(405);
        // The read serves only to tell an existing record, answered with 200, from a missing one,
        // answered with 404.
        Storage::Reader reader = storage_.LeaseReader();
        return storage_.RetrieveJsonOn(reader.connection(), table, id).isEmpty() ? Error(404) : okEmpty();
    }
    const FieldInfo* field = table.Field(name);
    if (!field || field->type != FieldType::Blob)
        return Error(400); // an unknown method is refused, never taken as a delete
    if (method == "GET") {
        if (!s.rights->Allows(Verb::Get, index))
            return Error(405);
        // Needed because an empty body may be a valid blob; only this flag tells it from a missing
        // record.
        bool found = false;
        HttpResponse r = okEmpty();
        {
            Storage::Reader reader = storage_.LeaseReader();
            r.body = storage_.BlobFieldOn(reader.connection(), table, id, field->name, &found);
        }
        if (!found)
            return Error(404);
        r.contentType = "application/octet-stream";
        return r;
    }
    if (method != "PUT")
        return Error(405);
    if (!s.rights->Allows(Verb::Put, index))
        return Error(403);
    return putBlob(s, table, id, *field, body);
}

HttpResponse RestServer::putBlob(const Session& s, const TSQLRecordInfo& table, qint64 id, const FieldInfo& field,
                                 const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(storage_.Mutex());
    // Read under the lock taken above, so the row cannot change hands between this check and the
    // write. Unlike writeRecord, a missing row is not a success here: it is left to SetBlobField
    // to accept or fail.
    const QJsonObject before = readRow(table, id);
    if (!before.isEmpty() && !rowAllowed(s, table, before))
        return Error(403);
    storage_.Savepoint();
    // The audit keeps only the size, as in {"Photo":"2048 bytes"}, not the content. The name is
    // the model's own field name rather than the request's text, so it is joined in without
    // escaping.
    const QByteArray changes = "{\"" + field.name.toUtf8() + "\":\"" + QByteArray::number(bytes.size()) + " bytes\"}";
    if (!storage_.SetBlobField(table, id, field.name, bytes) ||
        !storage_.AddAudit(s.userId, s.logonName, table.tableName, id, QStringLiteral("blob"), changes)) {
        storage_.RollbackToSavepoint();
        return Error(400);
    }
    storage_.Release();
    wrote();
    return okEmpty();
}

} // namespace ketrilon::server
