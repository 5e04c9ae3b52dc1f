// Batches of the REST surface: parsed and checked against the table rights first, then every
// command written in one transaction, so that a refused batch writes nothing.
#include "rest_server.h"

#include "platform/rest/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ketrilon::server {

namespace {

// Goes through QVariant so that a number sent as a string counts too: "12" and 12 both give 12. A
// missing or non-numeric value gives 0.
qint64 intValue(const QJsonValue& v) { return v.toVariant().toLongLong(); }

HttpResponse okJson(const QByteArray& json)
{
    HttpResponse r;
    r.status = 200;
    r.body = json;
    return r;
}

// The framework's answer to a batch that a failing command broke off.
HttpResponse brokenBatch(const TSQLRecordInfo& table)
{
    HttpResponse r;
    r.status = 500;
    // Only the table name varies: a table named Note gives "did break TSQLNote BATCH process". The
    // status is 500 even when the command itself was refused with 400.
    r.body = "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"msg\":" +
             rest::JsonString(QStringLiteral("did break %1 BATCH process").arg(QStringLiteral("TSQL") + table.tableName)) +
             "}\r\n}";
    return r;
}

// ["OK"] when every command answered 200, else each command's result.
HttpResponse batchResults(const std::vector<qint64>& results)
{
    // An empty batch must not answer ["OK"], so it starts as false there and the answer is []. An
    // insert contributes its new id, so inserts are normally listed: an insert with id 17 followed
    // by an update gives [17,200].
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

} // namespace

// Writes one command and appends exactly one entry to results: the id for an insert, 200 or 304
// otherwise. The caller reads two signals: a returned 403 undoes the whole batch, while *failed
// breaks it off but keeps earlier chunks. A refusal that sets neither is just an entry in the
// results and the batch goes on.
int RestServer::runBatchCommand(const Session& s, const QString& verb, const TSQLRecordInfo& table,
                                const QJsonValue& value, std::vector<qint64>* results, bool* failed)
{
    QString error;
    int refusal = 0;
    if (verb == QLatin1String("SIMPLE") || verb == QLatin1String("POST")) {
        QJsonObject values;
        if (verb == QLatin1String("POST")) {
            *failed = !value.isObject();
            values = value.toObject();
        } else {
            // SIMPLE sends values without names, so each is matched to a field by position. An
            // array one value short or long would shift or lose fields, hence it fails before
            // anything is written.
            const std::vector<const FieldInfo*> simple = table.SimpleFields();
            const QJsonArray array = value.toArray();
            *failed = !value.isArray() || size_t(array.size()) != simple.size();
            for (size_t i = 0; !*failed && i < simple.size(); ++i)
                values.insert(simple[i]->name, array.at(qsizetype(i)));
        }
        qint64 id = 0;
        if (!*failed) {
            // 403 is deliberately not a failure here; it reaches the caller as the return value,
            // which rolls back more than a failure does.
            refusal = writeRecord(s, WriteOp::Insert, table, 0, values, &id, &error);
            *failed = refusal == 400 || refusal == 500;
        }
        results->push_back(id);
    } else if (verb == QLatin1String("PUT")) {
        const QJsonObject o = value.toObject();
        const qint64 id = intValue(o.value(QLatin1String("RowID")));
        refusal = value.isObject() ? writeRecord(s, WriteOp::Update, table, id, o, nullptr, &error) : 400;
        *failed = refusal == 500 || !error.isEmpty() || !value.isObject();
        // An update refused without an error text, for instance, is answered 304 and does not stop
        // the batch.
        results->push_back(refusal == 0 ? 200 : 304);
    } else {
        // A delete leaves *failed as the caller set it, so apart from a 403 its refusal shows only
        // as 304.
        refusal = writeRecord(s, WriteOp::Delete, table, intValue(value), {}, nullptr, &error);
        results->push_back(refusal == 0 ? 200 : 304);
    }
    return refusal;
}

// Counts by scanning the text, without building a JSON document. Counting stops once it passes
// enough, so the result is at most enough + 1. Text that does not open like a batch, or ends
// before its array closes, gives 0 unless the limit was already passed.
qsizetype RestServer::CountBatchCommands(QByteArrayView body, qsizetype enough)
{
    // the batch's array: the text itself, or the one member of its object ({"Recs":[...]})
    qsizetype open = 0;
    auto blanks = [&] {
        while (open < body.size() && QChar::isSpace(uchar(body[open])))
            ++open;
    };
    // Consumes a character even when it does not match, so a caller trying another form has to
    // reset open first.
    auto expect = [&](char c) {
        blanks();
        return open < body.size() && body[open++] == c;
    };
    if (!expect('[')) {
        open = 0;
        if (!expect('{') || !expect('"'))
            return 0;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // member's name.
        while (open < body.size() && body[open] != '"')
            open += body[open] == '\\' ? 2 : 1;
        ++open;
        if (!expect(':') || !expect('['))
            return 0;
    }
    qsizetype items = 0;    // items of the array ended so far: a verb, its value, a verb...
    qsizetype commands = 0; // pairs whose verb is no option
    bool option = false;    // whether the pair now read is one of options
    bool itemStarts = true;
    int depth = 0;
    // Verbs sit at even positions and values at odd ones, so a command is counted when its value
    // ends. In ["POST",{"a":1},"PUT",{"RowID":2}] the items end with items at 0, 1, 2 and 3, which
    // counts two commands.
    auto endItem = [&] {
        if (items % 2 == 1 && !option)
            ++commands;
        ++items;
        itemStarts = true;
    };
    for (qsizetype i = open; i < body.size() && commands <= enough; ++i) {
        const char c = body[i];
        // A closing bracket starts no item, so an empty array counts nothing.
        if (itemStarts && !QChar::isSpace(uchar(c)) && c != ']') {
            itemStarts = false;
            if (items % 2 == 0) {
                const QByteArrayView rest = body.sliced(i);
                option = rest.startsWith("\"options\"") || rest.startsWith("\"automaticTransactionPerRow\"");
            }
        }
        switch (c) {
        case '"': // a string, its escapes included
            // Brackets and commas inside strings must not touch depth or end an item. The loop
            // leaves i on the closing quote, which the outer loop then steps over.
            for (++i; i < body.size() && body[i] != '"'; ++i)
                if (body[i] == '\\')
                    ++i;
            break;
        case '[':
        case '{': ++depth; break;
        case '}': --depth; break;
        case ']':
            // Depth 0 means the batch's own array closes; otherwise the bracket ends a nested
            // array and only the depth drops.
            if (depth-- == 0) {
                if (!itemStarts)
                    endItem();
                return commands;
            }
            break;
        case ',':
            if (depth == 0)
                endItem();
            break;
        default: break;
        }
    }
    return commands > enough ? commands : 0;
}

// The commands of a batch, each checked against the table rights: 0, or the refusal's status.
int RestServer::parseBatch(const Session& s, const TSQLRecordInfo* table, const QByteArray& body,
                           std::vector<BatchCommand>* commands, int* perRow)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QJsonArray items;
    if (table) {
        if (!doc.isObject())
            return 400;
        const QJsonObject o = doc.object();
        const auto it = o.constBegin();
        // The size is tested first because an empty object has no member for the iterator to read.
        if (o.size() != 1 || it.key().compare(table->tableName, Qt::CaseInsensitive) != 0 ||
            !it.value().isArray())
            return 400;
        items = it.value().toArray();
    } else {
        if (!doc.isArray())
            return 400;
        items = doc.array();
    }

    for (qsizetype i = 0; i < items.size(); ++i) {
        // Verbs and values come in pairs, so a verb without a value refuses the batch.
        if (!items[i].isString() || i + 1 >= items.size())
            return 400;
        QString verb = items[i].toString();
        const QJsonValue value = items[++i];
        // One value holds for the whole batch wherever it stands, and the last one wins. Anything
        // but a whole number reads as 0, meaning no chunks.
        if (verb == QLatin1String("automaticTransactionPerRow")) {
            *perRow = value.toInt();
            continue;
        }
        if (verb == QLatin1String("options"))
            continue;
        const TSQLRecordInfo* t = table;
        int index = table ? tableIndex(table->tableName) : -1;
        const int at = verb.indexOf(QLatin1Char('@'));
        // A verb may name its own table, which overrides the one of the surrounding object:
        // "PUT@Note" becomes PUT on Note. Without either table the command is refused with 400.
        if (at >= 0) {
            index = tableIndex(verb.mid(at + 1));
            t = index >= 0 ? storage_.Model().Tables()[size_t(index)] : nullptr;
            verb.truncate(at);
        }
        if (!t)
            return 400;
        // Unknown verbs fall into Post here too, so the check below must come before the rights
        // are asked.
        const Verb needed = verb == QLatin1String("PUT")      ? Verb::Put
                            : verb == QLatin1String("DELETE") ? Verb::Delete
                                                             : Verb::Post;
        if (verb != QLatin1String("SIMPLE") && verb != QLatin1String("POST") &&
            verb != QLatin1String("PUT") && verb != QLatin1String("DELETE"))
            return 400;
        if (!s.rights->Allows(needed, index))
            return 403;
        commands->push_back({verb, t, index, value});
    }
    return 0;
}


HttpResponse RestServer::batch(const Session& s, const TSQLRecordInfo* table, const QByteArray& body)
{
    std::vector<BatchCommand> commands;
    int perRow = 0;
    if (const int refusal = parseBatch(s, table, body, &commands, &perRow))
        return Error(refusal);
    // Option pairs are not in commands and do not count towards the limit. A limit of 0 or less
    // means none.
    if (!s.administrator() && options_.maxBatchItems > 0 && commands.size() > size_t(options_.maxBatchItems))
        return Error(413, QStringLiteral("Batch too large: over %1 items").arg(options_.maxBatchItems));
    // Taken only now, so that parsing and refusing a batch does not hold up other users of the
    // storage.
    std::lock_guard<std::mutex> lock(storage_.Mutex());
    return runBatch(s, commands, perRow);
}

// The whole batch is one transaction, so that a command refused for its row undoes every
// command before it. A command that fails keeps what came before its chunk of
// automaticTransactionPerRow commands (or before itself without chunks), as the framework's
// failing batches do.
HttpResponse RestServer::runBatch(const Session& s, const std::vector<BatchCommand>& commands, int perRow)
{
    Transaction transaction(storage_);
    if (!transaction.IsOpen())
        return Error(500);
    std::vector<qint64> results;
    bool chunkOpen = false;
    int inChunk = 0;
    // Counts commands that did not break the batch, including those answered 304.
    int written = 0;
    for (const BatchCommand& c : commands) {
        if (!chunkOpen) {
            storage_.Savepoint();
            chunkOpen = true;
            inChunk = 0;
        }
        bool failed = false;
        const int refusal = runBatchCommand(s, c.verb, *c.table, c.value, &results, &failed);
        if (refusal == 403)
            return Error(403); // the transaction rolls every command back
        if (failed) {
            storage_.RollbackToSavepoint();
            // Commits the chunks before the failing one. With chunks of 3 and the fifth command
            // failing, written is 4 and inChunk 1, so 3 are reported.
            if (transaction.Commit())
                wrote(written - inChunk);
            return brokenBatch(*c.table);
        }
        ++written;
        // Without chunks each command gets its own savepoint and inChunk stays 0, so a failure
        // subtracts nothing from written.
        if (perRow <= 0 || ++inChunk >= perRow) {
            storage_.Release();
            chunkOpen = false;
        }
    }
    // The last chunk may be partial: 5 commands in chunks of 3 leave one of 2 open.
    if (chunkOpen)
        storage_.Release();
    if (!transaction.Commit())
        return Error(500);
    // Reported only after the commit succeeded, since before it nothing is certain to stay.
    wrote(written);
    return batchResults(results);
}

} // namespace ketrilon::server
