/*
 * Turns record operations into HTTP requests on one connection, and the answers into result
 * values. An operation builds its SQL, JSON or path, awaits the connection's request with this
 * client's cancel token, compares the status with the one it expects and then parses the body. The
 * response is kept in the result even on failure, because outcome() and the two wording functions
 * work from it. A batch gathers its commands as JSON text in memory; nothing is sent until
 * BatchSend, which matches the answer to the commands by position.
 */
#include "client/rest_client.h"

#include "client/outcome_text.h"
#include "schema/sql_model.h"
#include "platform/rest/auth.h"
#include "schema/sql_params.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace ketrilon {

// conn_ is initialised from owned_, so owned_ must stay declared before conn_ in the class.
TSQLRestClient::TSQLRestClient(const TSQLModel& model, const QString& host, const QString& port)
    : model_(model), owned_(std::make_unique<rest::RestConnection>(host, port, model.Root())), conn_(owned_.get())
{
}

// owned_ stays null here, so destroying a view leaves the shared connection open.
TSQLRestClient::TSQLRestClient(TSQLRestClient& base, rest::CancelToken token)
    : model_(base.model_), conn_(base.conn_), token_(std::move(token))
{
}

TSQLRestClient TSQLRestClient::WithCancel(rest::CancelToken token)
{
    return TSQLRestClient(*this, std::move(token));
}

TSQLRestClient::~TSQLRestClient() = default;

QByteArray TSQLRestClient::Root() const { return model_.Root(); }

namespace {

RestResult resultOf(rest::RestResponse r, bool ok)
{
    RestResult result;
    result.response = std::move(r);
    result.ok = ok;
    return result;
}

bool statusOk(const rest::RestResponse& r) { return r.status == 200 || r.status == 204; }

// An answer that came but is not the one the call asked for: as good as none.
void unreadable(rest::RestResponse& r, const char* what)
{
    // The status stays 200, which notFound() would otherwise take for a missing row; marking the
    // transport as failed is what sets an unreadable answer apart.
    r.transport = rest::RestResponse::Transport::Failed;
    r.transportError = QString::fromLatin1(what);
}

} // namespace

namespace {

// The words both the message dialog and the console use, as a phrase.
QString noAnswerWords() { return QStringLiteral("сервер не отвечает"); }
QString refusalWords(int status)
{
    return (status == 403 ? QStringLiteral("сервер отказал в доступе (код %1)")
                          : QStringLiteral("сервер не выполнил запрос (код %1)"))
        .arg(status);
}
// A phrase as a sentence of the message dialog.
QString sentence(QString phrase)
{
    // Indexing an empty string is out of range, hence the test.
    if (!phrase.isEmpty())
        phrase[0] = phrase[0].toUpper();
    return phrase + QLatin1Char('.');
}

} // namespace

QString OutcomeText(const RestResult& result)
{
    // There is no default case, so a compiler can warn when an Outcome is added. Refused leaves
    // the switch for the return below, which needs the status.
    switch (result.outcome()) {
    case Outcome::Done:
    case Outcome::Cancelled:
        return QString();
    case Outcome::NotFound:
        return QStringLiteral("Запись не найдена на сервере.");
    case Outcome::Outage:
        return sentence(noAnswerWords()) +
               QStringLiteral(" Проверьте подключение к ведомственной сети и повторите действие.");
    case Outcome::Refused:
        break;
    }
    return sentence(refusalWords(result.response.status));
}

QString OutcomePhrase(const rest::RestResponse& r)
{
    // Asked before answered(), so that a request the user aborted is not worded as a silent
    // server.
    if (r.cancelled())
        return QStringLiteral("запрос прерван");
    if (!r.answered())
        return noAnswerWords() +
               (r.transportError.isEmpty() ? QString() : QStringLiteral(" (") + r.transportError + QLatin1Char(')'));
    QString text = refusalWords(r.status);
    if (!r.errorText.isEmpty())
        text += QStringLiteral(": ") + r.errorText;
    return text;
}

QCoro::Task<rest::RestResponse> TSQLRestClient::ListAnswer(QString sql)
{
    return conn_->request("GET", Root(), sql.toUtf8(), token_);
}

QCoro::Task<TableResult> TSQLRestClient::ExecuteList(QString sql)
{
    TableResult result;
    result.response = co_await ListAnswer(std::move(sql));
    // With another status the table stays null and the response passes through untouched, for
    // outcome() to classify.
    if (result.response.status == 200) {
        result.table = TSQLTable::Parse(result.response.body);
        if (!result.table)
            unreadable(result.response, "the answer is not a result table");
    }
    // A table without rows is still ok; callers that need a row check RowCount() themselves, as
    // RetrieveInto does.
    result.ok = result.table != nullptr;
    co_return result;
}

// Accepts a condition or a tail clause: "Kind=1" is added as " WHERE Kind=1", while "ORDER BY
// Kind" follows the table name directly.
QString TSQLRestClient::SqlForSelect(const TSQLRecordInfo& info, const QString& where, bool limit1)
{
    QString sql = QStringLiteral("SELECT ") + info.SelectList() + QStringLiteral(" FROM ") +
                  info.tableName;
    const QString clause = where.trimmed();
    if (!clause.isEmpty()) {
        // The space after each keyword matters: a condition on a column such as LimitDate must
        // still get its WHERE.
        static const QRegularExpression endClause(
            QStringLiteral("^(ORDER BY |GROUP BY |LIMIT |OFFSET |LEFT |RIGHT |INNER |OUTER |JOIN )"),
            QRegularExpression::CaseInsensitiveOption);
        sql += endClause.match(clause).hasMatch() ? QStringLiteral(" ") : QStringLiteral(" WHERE ");
        sql += where;
    }
    // A text that already ends in " LIMIT 1" does not get a second one, which would be invalid
    // SQL.
    if (limit1 && !sql.endsWith(QLatin1String(" LIMIT 1"), Qt::CaseInsensitive))
        sql += QStringLiteral(" LIMIT 1");
    return sql;
}

QCoro::Task<RestResult> TSQLRestClient::RetrieveInto(TID id, TSQLRecord& rec)
{
    // Cleared before anything can fail, so every early return leaves the defaults and not an
    // earlier record's values.
    rec.ClearFields();
    if (id <= 0)
        co_return RestResult();
    const QByteArray target =
        Root() + '/' + rec.RecordInfo().tableName.toUtf8() + '/' + QByteArray::number(id);
    rest::RestResponse r = co_await conn_->request("GET", target, {}, token_);
    if (r.status != 200)
        co_return resultOf(std::move(r), false);
    const std::unique_ptr<TSQLTable> table = TSQLTable::Parse(r.body);
    if (!table) {
        unreadable(r, "the answer is not a record");
        co_return resultOf(std::move(r), false);
    }
    // A readable table without rows keeps its 200 and its transport state, so the result counts as
    // not found and not as an outage.
    if (table->RowCount() < 1)
        co_return resultOf(std::move(r), false);
    rec.FillFrom(*table, 1);
    // If the answer carried no ID, the requested one is filled in, so that ok comes with a usable
    // rec.ID.
    if (rec.ID == 0)
        rec.ID = id;
    co_return resultOf(std::move(r), true);
}

QCoro::Task<RestResult> TSQLRestClient::RetrieveInto(QString where, TSQLRecord& rec, QVariantList params,
                                                 QVariantList args)
{
    rec.ClearFields();
    const QString clause = FormatSql(where, args, params);
    TableResult t = co_await ExecuteList(SqlForSelect(rec.RecordInfo(), clause, true));
    if (!t.table || t.table->RowCount() < 1)
        co_return resultOf(std::move(t.response), false);
    rec.FillFrom(*t.table, 1);
    // Unlike the look-up by ID, there is no known ID to fall back on, so a row without one is not
    // ok.
    co_return resultOf(std::move(t.response), rec.ID != 0);
}

QCoro::Task<TableResult> TSQLRestClient::FillPrepare(const TSQLRecordInfo& info, QString where, QVariantList params)
{
    return ExecuteList(SqlForSelect(info, FormatSql(where, params), false));
}

QCoro::Task<AddResult> TSQLRestClient::Add(TSQLRecord& rec)
{
    // Must come before the JSON is built, or the body would carry the old times. The record keeps
    // the new times even if the request fails.
    rec.SetTimes(ServerTimestamp(), true, true);
    const QByteArray target = Root() + '/' + rec.RecordInfo().tableName.toUtf8();
    AddResult result;
    result.response = co_await conn_->request("POST", target, rec.GetJSONValuesForAdd(), token_);
    if (result.response.status != 201)
        co_return result;
    // the trailing decimal digits of "Location: Recs/12", one leading '-' allowed
    static const QRegularExpression trailing(QStringLiteral("(-?\\d+)\\s*$"));
    const QRegularExpressionMatch m = trailing.match(QString::fromLatin1(result.response.location));
    // "Recs/12" gives 12 and "Recs/-3" gives -3. No digits, or a number too big for 64 bits, gives
    // 0, which ends as not ok despite the 201.
    result.id = m.hasMatch() ? m.captured(1).toLongLong() : 0;
    rec.ID = result.id;
    result.ok = result.id != 0;
    co_return result;
}

QCoro::Task<RestResult> TSQLRestClient::Update(TSQLRecord& rec, QStringList fields)
{
    if (rec.ID == 0)
        co_return RestResult();
    rec.SetTimes(ServerTimestamp(), false, true);
    const QByteArray body =
        fields.isEmpty() ? rec.GetJSONValuesForUpdate() : rec.GetJSONValuesForUpdate(fields);
    const QByteArray target = Root() + '/' + rec.RecordInfo().tableName.toUtf8() + '/' +
                              QByteArray::number(rec.ID);
    rest::RestResponse r = co_await conn_->request("PUT", target, body, token_);
    // Read before the move: inside one call the arguments have no fixed order, so the status could
    // be taken from a response already moved away.
    const bool ok = statusOk(r);
    co_return resultOf(std::move(r), ok);
}

QCoro::Task<RestResult> TSQLRestClient::Delete(const TSQLRecordInfo& table, TID id)
{
    if (id <= 0)
        co_return RestResult();
    const QByteArray target =
        Root() + '/' + table.tableName.toUtf8() + '/' + QByteArray::number(id);
    rest::RestResponse r = co_await conn_->request("DELETE", target, {}, token_);
    const bool ok = statusOk(r);
    co_return resultOf(std::move(r), ok);
}

QCoro::Task<BatchResult> TSQLRestClient::BatchSend(const TSQLRestBatch& batch)
{
    BatchResult result;
    // An empty batch succeeds without a request, with no results.
    if (batch.Count() == 0) {
        result.status = 200;
        result.ok = true;
        co_return result;
    }
    QByteArray target = Root();
    // The path and the JSON shape made by Body() both depend on Table() and have to change
    // together.
    if (batch.Table())
        target += '/' + batch.Table()->tableName.toUtf8();
    target += "/Batch";
    // Taken before the await, so the batch is not read again once the answer is in.
    const int count = batch.Count();
    result.response = co_await conn_->request("PUT", target, batch.Body(), token_);
    result.status = result.response.status;
    if (result.status != 200)
        co_return result;
    const QJsonDocument doc = QJsonDocument::fromJson(result.response.body);
    const QJsonArray arr = doc.array();
    // ["OK"] is short for success of every command: three commands become 200, 200, 200. It is
    // tested before the size, since for a batch of one it would also pass the next branch, where
    // toInteger() turns the text into 0.
    if (doc.isArray() && arr.size() == 1 && arr.at(0).toString() == QLatin1String("OK")) {
        result.results.assign(size_t(count), 200);
        result.ok = true;
    } else if (doc.isArray() && arr.size() == count) {
        // One value per command in the order they were added, so the index returned by the batch's
        // Add, Update or Delete finds its result here. ok says that the answer fits the batch; how
        // a single command fared is in its value.
        for (const QJsonValue& v : arr)
            result.results.push_back(v.toInteger());
        result.ok = true;
    } else {
        // 200, but not the answer of this batch: what the server did is not known
        result.status = 0;
        unreadable(result.response, "the answer is not the batch's");
    }
    co_return result;
}

QCoro::Task<AddResult> TSQLRestClient::ManyAdd(TSQLRecord& pivot, TID sourceId, TID destId, bool noDuplicates)
{
    const TSQLRecordInfo& info = pivot.RecordInfo();
    if (noDuplicates) {
        // For source 5 and destination 7 the condition reads Source=:(5): AND Dest=:(7):. One row
        // is enough to prove the pair exists.
        const QString sql =
            FormatSql(QStringLiteral("SELECT RowID FROM % WHERE Source=:(%): AND Dest=:(%): LIMIT 1"),
                      {info.tableName, sourceId, destId}, {});
        TableResult t = co_await ExecuteList(sql);
        // A failed look-up stops the adding too, because a duplicate could not be ruled out. The
        // response handed back is then the look-up's, with ID 0.
        if (!t.table || t.table->RowCount() > 0) {
            AddResult refused;
            refused.response = std::move(t.response);
            co_return refused;
        }
    }
    pivot.SetFieldValue(QStringLiteral("Source"), sourceId);
    pivot.SetFieldValue(QStringLiteral("Dest"), destId);
    co_return co_await Add(pivot);
}

QCoro::Task<IdsResult> TSQLRestClient::DestGetJoined(const TSQLRecordInfo& pivot, const TSQLRecordInfo& dest,
                                                     QString where, TID sourceId)
{
    const QString p = pivot.tableName;
    const QString d = dest.tableName;
    // Source 5 is written :(5): when the condition is empty or uses such marks itself, else as a
    // bare 5, so that marked and unmarked values are not mixed.
    const QString source = (where.isEmpty() || where.contains(QLatin1String(":(")))
                               ? QStringLiteral(":(%1):").arg(sourceId)
                               : QString::number(sourceId);
    // The three-argument arg() replaces all places in one pass, so a '%' inside a value is not
    // expanded again.
    QString sql = QStringLiteral("SELECT %1.RowID FROM %1,%2 WHERE %2.Source=%3 AND %2.Dest=%1.RowID")
                      .arg(d, p, source);
    if (!where.isEmpty())
        sql += QStringLiteral(" AND ") + where;
    TableResult t = co_await ExecuteList(sql);
    IdsResult result;
    result.response = std::move(t.response);
    if (t.table)
        for (int row = 1; row <= t.table->RowCount(); ++row)
            result.ids.push_back(t.table->GetAsInt64(row, 0));
    // No matching row leaves the 200 in place with ok false, which notFound() reports.
    result.ok = !result.ids.empty();
    co_return result;
}

QCoro::Task<rest::RestResponse> TSQLRestClient::CallBack(QByteArray verb, QString method,
                                                         const TSQLRecordInfo& table, TID id)
{
    // The method name becomes a path segment, hence the encoding; the answer is returned as it
    // came, and the caller judges its status.
    const QByteArray target = Root() + '/' + table.tableName.toUtf8() + '/' +
                              QByteArray::number(id) + '/' + rest::UrlEncode(method);
    return conn_->request(verb, target, {}, token_);
}

QCoro::Task<RestResult> TSQLRestClient::Execute(QString sql)
{
    rest::RestResponse r = co_await conn_->request("POST", Root(), sql.toUtf8(), token_);
    const bool ok = statusOk(r);
    co_return resultOf(std::move(r), ok);
}

// The client and the table are held by reference and pointer, so both must outlive the batch.
TSQLRestBatch::TSQLRestBatch(TSQLRestClient& client, const TSQLRecordInfo* table,
                             int automaticTransactionPerRow)
    : client_(client), table_(table), perRow_(automaticTransactionPerRow)
{
}

// The table and the transaction setting stay, so the batch can be filled again; indexes restart at
// 0.
void TSQLRestBatch::Reset()
{
    items_.clear();
    count_ = 0;
}

// Puts the separating comma in front, judged by whether items_ is empty, so call it before
// appending the command's data. Without a batch table a first Add on Recs gives "SIMPLE@Recs", and
// with one just "SIMPLE", in which case the record's own table name is not sent.
QByteArray TSQLRestBatch::command(const char* name, const TSQLRecordInfo& table) const
{
    QByteArray c = QByteArray(items_.isEmpty() ? "" : ",") + '"' + name;
    if (!table_)
        c += '@' + table.tableName.toUtf8();
    c += "\",";
    return c;
}

int TSQLRestBatch::Add(TSQLRecord& rec)
{
    rec.SetTimes(client_.ServerTimestamp(), true, true);
    items_ += command("SIMPLE", rec.RecordInfo());
    items_ += rec.GetJSONArrayForBatch();
    return count_++;
}

int TSQLRestBatch::Update(TSQLRecord& rec)
{
    return Update(rec, QStringList());
}

int TSQLRestBatch::Update(TSQLRecord& rec, const QStringList& names)
{
    rec.SetTimes(client_.ServerTimestamp(), false, true);
    QByteArray fields = names.isEmpty() ? rec.GetJSONValuesForUpdate() : rec.GetJSONValuesForUpdate(names);
    items_ += command("PUT", rec.RecordInfo());
    items_ += "{\"RowID\":" + QByteArray::number(rec.ID);
    // Splices the ID into the object: {"Name":"x"} for ID 12 becomes {"RowID":12,"Name":"x"}. A
    // size of 2 is the bare {}, where a comma would break the JSON.
    if (fields.size() > 2)
        items_ += ',' + fields.mid(1);
    else
        items_ += '}';
    return count_++;
}

int TSQLRestBatch::Delete(const TSQLRecordInfo& table, TID id)
{
    items_ += command("DELETE", table);
    items_ += QByteArray::number(id);
    return count_++;
}

QByteArray TSQLRestBatch::Body() const
{
    QByteArray inner;
    // The setting goes ahead of the commands, with a comma only if some follow. For table Recs,
    // 100 rows and a delete of 12, the body is
    // {"Recs":["automaticTransactionPerRow",100,"DELETE",12]}.
    if (perRow_ > 0)
        inner = "\"automaticTransactionPerRow\"," + QByteArray::number(perRow_) +
                (items_.isEmpty() ? "" : ",");
    inner += items_;
    if (table_)
        return "{\"" + table_->tableName.toUtf8() + "\":[" + inner + "]}";
    return '[' + inner + ']';
}

} // namespace ketrilon
