#include "client/rest_client.h"

#include "schema/sql_model.h"
#include "platform/rest/auth.h"
#include "schema/sql_params.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

TSQLRestClient::TSQLRestClient(const TSQLModel& model, const QString& host, const QString& port)
    : model_(model), conn_(std::make_unique<rest::RestConnection>(host, port, model.Root()))
{
}

TSQLRestClient::~TSQLRestClient() = default;

QByteArray TSQLRestClient::Root() const { return model_.Root(); }

std::unique_ptr<TSQLTable> TSQLRestClient::ExecuteList(const QString& sql)
{
    const rest::RestResponse r = conn_->request("GET", Root(), sql.toUtf8());
    if (r.status != 200)
        return nullptr;
    return TSQLTable::Parse(r.body);
}

QString TSQLRestClient::SqlForSelect(const TSQLRecordInfo& info, const QString& where, bool limit1)
{
    QString sql = QStringLiteral("SELECT ") + info.SelectList() + QStringLiteral(" FROM ") +
                  info.tableName;
    const QString clause = where.trimmed();
    if (!clause.isEmpty()) {
        static const QRegularExpression endClause(
            QStringLiteral("^(ORDER BY |GROUP BY |LIMIT |OFFSET |LEFT |RIGHT |INNER |OUTER |JOIN )"),
            QRegularExpression::CaseInsensitiveOption);
        sql += endClause.match(clause).hasMatch() ? QStringLiteral(" ") : QStringLiteral(" WHERE ");
        sql += where;
    }
    if (limit1 && !sql.endsWith(QLatin1String(" LIMIT 1"), Qt::CaseInsensitive))
        sql += QStringLiteral(" LIMIT 1");
    return sql;
}

bool TSQLRestClient::Retrieve(TID id, TSQLRecord& rec)
{
    rec.ClearFields();
    if (id <= 0)
        return false;
    const QByteArray target =
        Root() + '/' + rec.RecordInfo().tableName.toUtf8() + '/' + QByteArray::number(id);
    const rest::RestResponse r = conn_->request("GET", target);
    if (r.status != 200)
        return false;
    const std::unique_ptr<TSQLTable> table = TSQLTable::Parse(r.body);
    if (!table || table->RowCount() < 1)
        return false;
    rec.FillFrom(*table, 1);
    if (rec.ID == 0)
        rec.ID = id;
    return true;
}

bool TSQLRestClient::Retrieve(const QString& where, TSQLRecord& rec, const QVariantList& params,
                              const QVariantList& args)
{
    rec.ClearFields();
    const QString clause = FormatSql(where, args, params);
    const std::unique_ptr<TSQLTable> table =
        ExecuteList(SqlForSelect(rec.RecordInfo(), clause, true));
    if (!table || table->RowCount() < 1)
        return false;
    rec.FillFrom(*table, 1);
    return rec.ID != 0;
}

std::unique_ptr<TSQLTable> TSQLRestClient::FillPrepare(const TSQLRecordInfo& info,
                                                      const QString& where,
                                                      const QVariantList& params)
{
    return ExecuteList(SqlForSelect(info, FormatSql(where, params), false));
}

TID TSQLRestClient::Add(TSQLRecord& rec)
{
    rec.SetTimes(ServerTimestamp(), true, true);
    const QByteArray target = Root() + '/' + rec.RecordInfo().tableName.toUtf8();
    const rest::RestResponse r = conn_->request("POST", target, rec.GetJSONValuesForAdd());
    if (r.status != 201)
        return 0;
    // the trailing decimal digits of "Location: Recs/12", one leading '-' allowed
    static const QRegularExpression trailing(QStringLiteral("(-?\\d+)\\s*$"));
    const QRegularExpressionMatch m = trailing.match(QString::fromLatin1(r.location));
    const TID id = m.hasMatch() ? m.captured(1).toLongLong() : 0;
    rec.ID = id;
    return id;
}

bool TSQLRestClient::Update(TSQLRecord& rec, const QStringList& fields)
{
    if (rec.ID == 0)
        return false;
    rec.SetTimes(ServerTimestamp(), false, true);
    const QByteArray body =
        fields.isEmpty() ? rec.GetJSONValuesForUpdate() : rec.GetJSONValuesForUpdate(fields);
    const QByteArray target = Root() + '/' + rec.RecordInfo().tableName.toUtf8() + '/' +
                              QByteArray::number(rec.ID);
    const rest::RestResponse r = conn_->request("PUT", target, body);
    return r.status == 200 || r.status == 204;
}

bool TSQLRestClient::Delete(const TSQLRecordInfo& table, TID id)
{
    if (id <= 0)
        return false;
    const QByteArray target =
        Root() + '/' + table.tableName.toUtf8() + '/' + QByteArray::number(id);
    const rest::RestResponse r = conn_->request("DELETE", target);
    return r.status == 200 || r.status == 204;
}

int TSQLRestClient::BatchSend(TSQLRestBatch& batch, std::vector<qint64>* results)
{
    if (results)
        results->clear();
    if (batch.Count() == 0)
        return 200;
    QByteArray target = Root();
    if (batch.Table())
        target += '/' + batch.Table()->tableName.toUtf8();
    target += "/Batch";
    const rest::RestResponse r = conn_->request("PUT", target, batch.Body());
    if (r.status != 200)
        return r.status;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (!doc.isArray())
        return 0;
    const QJsonArray arr = doc.array();
    if (arr.size() == 1 && arr.at(0).toString() == QLatin1String("OK")) {
        if (results)
            results->assign(size_t(batch.Count()), 200);
        return 200;
    }
    if (arr.size() != batch.Count())
        return 0;
    if (results)
        for (const QJsonValue& v : arr)
            results->push_back(v.toInteger());
    return 200;
}

bool TSQLRestClient::ManyAdd(TSQLRecord& pivot, TID sourceId, TID destId, bool noDuplicates)
{
    const TSQLRecordInfo& info = pivot.RecordInfo();
    if (noDuplicates) {
        const QString sql =
            FormatSql(QStringLiteral("SELECT RowID FROM % WHERE Source=:(%): AND Dest=:(%): LIMIT 1"),
                      {info.tableName, sourceId, destId}, {});
        const std::unique_ptr<TSQLTable> t = ExecuteList(sql);
        if (!t || t->RowCount() > 0)
            return false;
    }
    pivot.SetFieldValue(QStringLiteral("Source"), sourceId);
    pivot.SetFieldValue(QStringLiteral("Dest"), destId);
    return Add(pivot) != 0;
}

bool TSQLRestClient::DestGetJoined(const TSQLRecordInfo& pivot, const TSQLRecordInfo& dest,
                                   const QString& where, TID sourceId, std::vector<TID>& ids)
{
    ids.clear();
    const QString p = pivot.tableName;
    const QString d = dest.tableName;
    const QString source = (where.isEmpty() || where.contains(QLatin1String(":(")))
                               ? QStringLiteral(":(%1):").arg(sourceId)
                               : QString::number(sourceId);
    QString sql = QStringLiteral("SELECT %1.RowID FROM %1,%2 WHERE %2.Source=%3 AND %2.Dest=%1.RowID")
                      .arg(d, p, source);
    if (!where.isEmpty())
        sql += QStringLiteral(" AND ") + where;
    const std::unique_ptr<TSQLTable> t = ExecuteList(sql);
    if (!t)
        return false;
    for (int row = 1; row <= t->RowCount(); ++row)
        ids.push_back(t->GetAsInt64(row, 0));
    return !ids.empty();
}

int TSQLRestClient::CallBack(const QByteArray& verb, const QString& method,
                             const TSQLRecordInfo& table, TID id, QByteArray* answer)
{
    const QByteArray target = Root() + '/' + table.tableName.toUtf8() + '/' +
                              QByteArray::number(id) + '/' + rest::UrlEncode(method);
    const rest::RestResponse r = conn_->request(verb, target);
    if (answer)
        *answer = r.body;
    return r.status;
}

bool TSQLRestClient::Execute(const QString& sql)
{
    const rest::RestResponse r = conn_->request("POST", Root(), sql.toUtf8());
    return r.status == 200 || r.status == 204;
}

TSQLRestBatch::TSQLRestBatch(TSQLRestClient& client, const TSQLRecordInfo* table,
                             int automaticTransactionPerRow)
    : client_(client), table_(table), perRow_(automaticTransactionPerRow)
{
}

void TSQLRestBatch::Reset()
{
    items_.clear();
    count_ = 0;
}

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
    rec.SetTimes(client_.ServerTimestamp(), false, true);
    QByteArray fields = rec.GetJSONValuesForUpdate();
    items_ += command("PUT", rec.RecordInfo());
    items_ += "{\"RowID\":" + QByteArray::number(rec.ID);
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
    if (perRow_ > 0)
        inner = "\"automaticTransactionPerRow\"," + QByteArray::number(perRow_) +
                (items_.isEmpty() ? "" : ",");
    inner += items_;
    if (table_)
        return "{\"" + table_->tableName.toUtf8() + "\":[" + inner + "]}";
    return '[' + inner + ']';
}
