#pragma once
// The register an integration test works on, built through the protocol with an administrator's
// session (`service`: the register's builder; the program under test signs in with the narrow
// service account itself, whose password the fixture sets), so that the same test runs against a ketrilon-server of its own or against any
// other server that speaks the protocol (KETRILON_TEST_SERVER, see test_server.h):
// - the MO user the program signs in as: on our own server an account the fixture adds, on
//   another one the account given (KETRILON_TEST_MO_LOGIN and _PASSWORD); its MO is read back
//   through the protocol, and that MO's row and the dispensary's (15) are added when the
//   server has none (a POST that carries the ID). Those two rows stay: they are the server's
//   reference data, which the next run finds;
// - a mark of this run (`tag`, upper-case Cyrillic letters found nowhere in the register)
//   for names that can clash neither with what the server holds nor with an earlier run's;
// - every row the test adds through it, every row a sweep names, the drug entries of its
//   patients and whatever carries the mark are deleted again by Finish() (children first),
//   also after a test that failed midway; options a test changes are put back as they were.
// Tests never assume an empty register: they select by the IDs they made and count
// differences.

#include "client/connection.h"
#include "fixtures.h"
#include "platform/rest/iso8601.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"
#include "test_server.h"

#include <QRandomGenerator>
#include <algorithm>
#include <map>
#include <vector>

namespace ketrilon {

class RegisterFixture
{
public:
    TestServer server;
    std::unique_ptr<TSQLModel> model;
    std::unique_ptr<TestClient> service;
    QString moLogin;    // the MO user's account: upper case, as the sign-in dialog sends it
    QString moPassword;
    qint64 mo = 0;      // the MO user's MO
    QString moName;
    const qint64 dispensaryMO = 15; // the oncology dispensary's MO
    QString dispensaryName;
    QString tag; // this run's mark

    ~RegisterFixture() { Finish(); }

    // Starts (or takes) the server, signs the administrator in, sets the program's service
    // password, finds or makes the MO user and the MO rows, and picks the run's mark.
    bool Start(QString* error)
    {
        if (!server.start({}, error))
            return false;
        if (TestServer::external() &&
            (server.servicePassword.isEmpty() || server.adminPassword.isEmpty() || server.moLogin.isEmpty()))
            return fail(error, QStringLiteral("KETRILON_TEST_SERVICE_PASSWORD, KETRILON_TEST_ADMIN_PASSWORD and "
                                              "KETRILON_TEST_MO_LOGIN/_PASSWORD must be set with KETRILON_TEST_SERVER"));
        if (server.moLogin != server.moLogin.toUpper() || server.moPassword != server.moPassword.toUpper())
            return fail(error, QStringLiteral("the MO account's login and password must be upper case: the sign-in "
                                              "dialog sends upper case"));
        qputenv("KETRILON_SERVICE_PASSWORD", server.servicePassword.toUtf8());
        model = CreateModel();
        service = std::make_unique<TestClient>(*model, server.host, server.port);
        if (!service->SetUser(server.adminLogin, server.adminPassword))
            return fail(error, QStringLiteral("the administrator %1 cannot sign in: ").arg(server.adminLogin) +
                                   service->lastResponse().describe());
        if (!pickTag(error))
            return false;
        if (TestServer::external()) {
            moLogin = server.moLogin;
            moPassword = server.moPassword;
        } else {
            moLogin = QString::fromUtf8("ВРАЧ-ТЕСТ");
            moPassword = QStringLiteral("PASS-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')).toUpper();
            if (AddMOUser(*service, moLogin, moPassword, kOwnServerMO) <= 0) // goes with the server
                return fail(error, QStringLiteral("cannot add the MO user: ") + service->lastResponse().describe());
        }
        TSQLUser user;
        if (!service->Retrieve(QStringLiteral("LogonName = ?"), user, {moLogin}))
            return fail(error, QStringLiteral("the MO account %1 is not on the server").arg(moLogin));
        mo = user.MO;
        if (mo <= 0)
            return fail(error, QStringLiteral("the MO account %1 has no MO").arg(moLogin));
        if (!ensureMO(mo, QString::fromUtf8("ТЕСТОВАЯ МО №%1").arg(mo), &moName, error) ||
            !ensureMO(dispensaryMO, QString::fromUtf8("ГБУЗ ООД"), &dispensaryName, error))
            return false;
        return true;
    }

    // Deletes what the run made and puts the options back; true when all of it went.
    bool Finish(QString* error = nullptr)
    {
        if (!service)
            return true;
        QStringList problems;
        restoreOptions(problems);
        for (const auto& [table, where] : statements_)
            if (!service->Execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table->tableName, where)))
                problems << QStringLiteral("DELETE FROM %1 WHERE %2: %3").arg(table->tableName, where, service->lastResponse().describe());
        // the rows to go: found before any goes (a server may clear references to a deleted row)
        std::map<int, std::vector<TID>> rows; // by deletion rank
        auto collect = [&](const TSQLRecordInfo& table, const QString& where) {
            const auto t = service->ExecuteList(QStringLiteral("SELECT ID FROM %1 WHERE %2").arg(table.tableName, where));
            if (!t) {
                problems << QStringLiteral("%1 WHERE %2: %3").arg(table.tableName, where, service->lastResponse().describe());
                return;
            }
            for (int r = 1; r <= t->RowCount(); ++r)
                rows[rank(table)].push_back(t->GetAsInt64(r, 0));
        };
        for (const auto& [table, id] : made_)
            rows[rank(*table)].push_back(id);
        for (const auto& [table, where] : sweeps_)
            collect(*table, where);
        if (!tag.isEmpty())
            for (const auto& [table, column] : markedColumns())
                collect(*table, Marked(column));
        std::vector<TID>& patients = rows[rank(TSQLRecs::Info())];
        for (size_t from = 0; from < patients.size(); from += 500) {
            QStringList ids;
            for (size_t i = from; i < patients.size() && i < from + 500; ++i)
                ids << QString::number(patients[i]);
            collect(TSQLRecsLS::Info(), QStringLiteral("Source IN (%1)").arg(ids.join(QLatin1Char(','))));
        }
        for (auto& [order, ids] : rows) {
            std::sort(ids.begin(), ids.end(), std::greater<TID>());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            deleteRows(*deletionOrder()[size_t(order)], ids, problems);
        }
        made_.clear();
        sweeps_.clear();
        statements_.clear();
        if (!problems.isEmpty()) {
            qWarning().noquote() << "the register fixture left rows behind:" << problems.join(QStringLiteral("; "));
            if (error)
                *error = problems.join(QStringLiteral("; "));
        }
        return problems.isEmpty();
    }

    // --- what a test adds, deleted by Finish()

    // Adds the record as the administrator; its ID (0 when refused), remembered.
    TID Add(TSQLRecord& rec)
    {
        const TID id = service->Add(rec);
        if (id > 0)
            Track(rec.RecordInfo(), id);
        return id;
    }
    // Writes the fields of a JSON object into a row as an ORM update does (PUT root/Table/ID):
    // for values the record classes do not write (a date as text of one's own, null).
    bool UpdateJson(const TSQLRecordInfo& table, TID id, const QByteArray& fields)
    {
        const rest::RestResponse r =
            service->Request("PUT", model->Root() + '/' + table.tableName.toUtf8() + '/' + QByteArray::number(id), fields);
        return r.status == 200 || r.status == 204;
    }
    // A row made otherwise (by the program, by an import) that must go at the end.
    void Track(const TSQLRecordInfo& table, TID id) { made_.emplace_back(&table, id); }
    // The rows matching `where` at the end go too.
    void Sweep(const TSQLRecordInfo& table, const QString& where) { sweeps_.emplace_back(&table, where); }
    // Rows made by a statement (thousands, and nothing refers to them) go by one too, first:
    // DELETE FROM table WHERE `where`.
    void SweepByStatement(const TSQLRecordInfo& table, const QString& where) { statements_.emplace_back(&table, where); }
    // An account of the group "User" (AddMOUser), deleted at the end.
    TID AddUser(const QString& login, const QString& password, qint64 userMO, TUserRole role = urMO,
                const QDateTime& dateE = {})
    {
        const TID id = AddMOUser(*service, login, password, userMO, role, dateE);
        if (id > 0)
            Track(TSQLUser::Info(), id);
        return id;
    }
    // Another MO, named with the run's mark.
    TID AddMO(const QString& name)
    {
        TSQLMO m;
        m.Name = Unique(name);
        return Add(m);
    }
    // The option `name` of `optionMO` (0: global) is put back at the end as it is now: its rows
    // and values, none when there is none.
    void KeepOption(const QString& name, qint64 optionMO)
    {
        for (const KeptOption& k : kept_)
            if (k.name == name && k.mo == optionMO)
                return;
        KeptOption k{name, optionMO, {}};
        const auto t = service->FillPrepare(TSQLOptions::Info(), QStringLiteral("Name = ? and MO = ?"), {name, optionMO});
        for (int r = 1; t && r <= t->RowCount(); ++r) {
            TSQLOptions o;
            o.FillFrom(*t, r);
            k.rows.push_back(o);
        }
        kept_.push_back(k);
    }

    // --- names and values that clash with nothing

    // A patient of the MO user's MO as the window tests start from: "<fam>-<mark> ИВАН
    // ИВАНОВИЧ", male, born 14.03.1950, living in П. ЛЕСНОЙ, confirmed the first way, with the
    // SNILS given (a new one when empty); the test adds what it is about.
    TSQLRecs Patient(const QString& fam, const QString& snils = QString())
    {
        TSQLRecs r;
        r.Fam = Unique(fam);
        r.Im = QString::fromUtf8("ИВАН");
        r.Ot = QString::fromUtf8("ИВАНОВИЧ");
        r.Sex = QString::fromUtf8("М");
        r.SS = snils.isEmpty() ? Snils() : snils;
        r.Dr = rest::MakeDateTime(1950, 3, 14);
        r.Region = QString::fromUtf8("ЛЕСНОЙ");
        r.Locality = QString::fromUtf8("П. ЛЕСНОЙ");
        r.Podtv = 1;
        r.MO = int(mo);
        return r;
    }
    // A doctor of `doctorMO` as the window tests add one: "<fam>-<mark> ИРИНА ПАВЛОВНА" of
    // the speciality `spec`.
    TSQLVrach Doctor(const QString& fam, const QString& spec, qint64 doctorMO) const
    {
        TSQLVrach v;
        v.MO = int(doctorMO);
        v.Fam = Unique(fam);
        v.Im = QString::fromUtf8("ИРИНА");
        v.Ot = QString::fromUtf8("ПАВЛОВНА");
        v.Spec = spec;
        return v;
    }
    // `base` with the run's mark: "НОВИКОВ" -> "НОВИКОВ-ЖКБМП".
    QString Unique(const QString& base) const { return base + QLatin1Char('-') + tag; }
    // A SNILS with valid control digits that no record of the register has. Numbers up to
    // 001-001-998 have no control digits the record page accepts, so none is drawn.
    QString Snils()
    {
        for (;;) {
            QString nine;
            for (int i = 0; i < 9; ++i)
                nine += QChar(QLatin1Char('0' + char(QRandomGenerator::global()->bounded(10))));
            if (nine.toLongLong() <= 1001998)
                continue;
            const QString snils = ValidSnils(nine);
            if (Count(FormatSql(QStringLiteral("select count(*) from Recs where SS = ?"), {snils})) == 0)
                return snils;
        }
    }
    // "NNN-NNN-NNN CC" with the control digits of the first nine.
    static QString ValidSnils(const QString& nine)
    {
        int sum = 0;
        for (int i = 0; i < 9; ++i)
            sum += nine[i].digitValue() * (9 - i);
        if (sum > 101)
            sum %= 101;
        if (sum == 100 || sum == 101)
            sum = 0;
        return QStringLiteral("%1-%2-%3 %4").arg(nine.mid(0, 3), nine.mid(3, 3), nine.mid(6, 3)).arg(sum, 2, 10, QLatin1Char('0'));
    }

    // The condition of a row whose `column` carries the mark (LIKE folds ASCII letters only:
    // the mark is looked for in both cases).
    QString Marked(const QString& column) const
    {
        return FormatSql(QStringLiteral("(%1 LIKE ? OR %1 LIKE ?)").arg(column),
                         {QStringLiteral("%") + tag + QStringLiteral("%"), QStringLiteral("%") + tag.toLower() + QStringLiteral("%")});
    }
    // The single number a query answers, -1 without one.
    qint64 Count(const QString& sql) { return service->Count(sql); }
    // A row of reference data found by its key column, or added (and deleted at the end);
    // its ID. `rec` holds the values to add and is filled with the row found.
    template <class Record>
    TID FindOrAdd(Record& rec, const QString& keyColumn, const QVariant& key)
    {
        Record found;
        if (service->Retrieve(keyColumn + QStringLiteral(" = ?"), found, {key})) {
            rec = found;
            return rec.ID;
        }
        return Add(rec);
    }
    // Removes the option `name` of `optionMO` for the run; it is put back at the end.
    bool ClearOption(const QString& name, qint64 optionMO)
    {
        KeepOption(name, optionMO);
        const auto t = service->FillPrepare(TSQLOptions::Info(), QStringLiteral("Name = ? and MO = ?"), {name, optionMO});
        bool ok = t != nullptr;
        for (int r = 1; t && r <= t->RowCount(); ++r)
            ok = service->Delete(TSQLOptions::Info(), t->RowID(r)) && ok;
        return ok;
    }
    // Sets the option `name` of `optionMO` for the run; it is put back at the end.
    bool SetOption(const QString& name, const QString& value, qint64 optionMO)
    {
        KeepOption(name, optionMO);
        TSQLOptions o;
        if (service->Retrieve(QStringLiteral("Name = ? and MO = ?"), o, {name, optionMO})) {
            o.Value = value;
            return service->Update(o, {QStringLiteral("Value")});
        }
        o.MO = int(optionMO);
        o.Name = name;
        o.Value = value;
        return service->Add(o) > 0;
    }

private:
    static constexpr qint64 kOwnServerMO = 2; // the MO of our own server's MO user

    struct KeptOption
    {
        QString name;
        qint64 mo = 0;
        std::vector<TSQLOptions> rows;
    };

    static bool fail(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }

    // Children before the rows they point to.
    static const std::vector<const TSQLRecordInfo*>& deletionOrder()
    {
        static const std::vector<const TSQLRecordInfo*> order = {
            &TSQLRecsLS::Info(), &TSQLRecs::Info(),   &TSQLOptions::Info(), &TSQLVrach::Info(), &TSQLUser::Info(),
            &TSQLLS::Info(),     &TSQLLSDoz::Info(),  &TSQLDiagnose::Info(), &TSQLPodtv::Info(), &TSQLNaprav::Info(),
            &TSQLMO::Info()};
        return order;
    }
    static int rank(const TSQLRecordInfo& table)
    {
        const auto& order = deletionOrder();
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == &table)
                return int(i);
        qFatal("no deletion rank for %s", qPrintable(table.tableName));
        return 0;
    }
    // The text columns a marked row carries the mark in.
    static const std::vector<std::pair<const TSQLRecordInfo*, QString>>& markedColumns()
    {
        static const std::vector<std::pair<const TSQLRecordInfo*, QString>> columns = {
            {&TSQLRecs::Info(), QStringLiteral("Fam")},       {&TSQLVrach::Info(), QStringLiteral("Fam")},
            {&TSQLUser::Info(), QStringLiteral("LogonName")}, {&TSQLOptions::Info(), QStringLiteral("Name")},
            {&TSQLLS::Info(), QStringLiteral("Name")},        {&TSQLLSDoz::Info(), QStringLiteral("Form")},
            {&TSQLDiagnose::Info(), QStringLiteral("Code")},  {&TSQLPodtv::Info(), QStringLiteral("Name")},
            {&TSQLNaprav::Info(), QStringLiteral("Name")},    {&TSQLMO::Info(), QStringLiteral("Name")}};
        return columns;
    }

    // Five consonants, none of which the register holds anywhere the mark goes.
    bool pickTag(QString* error)
    {
        static const QString letters = QString::fromUtf8("БВГДЖЗКЛМНПРСТФХЦЧШЩ");
        for (int attempt = 0; attempt < 10; ++attempt) {
            QString candidate;
            for (int i = 0; i < 5; ++i)
                candidate += letters[QRandomGenerator::global()->bounded(int(letters.size()))];
            tag = candidate;
            bool clear = true;
            for (const auto& [table, column] : markedColumns()) {
                const qint64 n = Count(QStringLiteral("select count(*) from %1 where %2").arg(table->tableName, Marked(column)));
                if (n < 0) {
                    tag.clear();
                    return fail(error, QStringLiteral("cannot read %1: %2").arg(table->tableName, service->lastResponse().describe()));
                }
                clear = clear && n == 0;
            }
            if (clear)
                return true;
        }
        tag.clear();
        return fail(error, QStringLiteral("no mark for this run that the register does not hold already"));
    }

    // The MO row `id`, added with that ID and `name` when the server has none; its name.
    bool ensureMO(qint64 id, const QString& name, QString* found, QString* error)
    {
        TSQLMO m;
        if (service->Retrieve(id, m)) {
            *found = m.Name;
            return true;
        }
        m.ClearFields();
        m.Name = name;
        m.SetTimes(service->ServerTimestamp(), true, true);
        const QByteArray body = "{\"RowID\":" + QByteArray::number(id) + ',' + m.GetJSONValuesForAdd().mid(1);
        const rest::RestResponse r = service->Request("POST", model->Root() + "/MO", body);
        if (r.status != 201 || !service->Retrieve(id, m))
            return fail(error, QStringLiteral("cannot add MO %1: %2").arg(id).arg(r.describe()));
        *found = m.Name;
        return true;
    }

    void restoreOptions(QStringList& problems)
    {
        for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
            const auto t = service->FillPrepare(TSQLOptions::Info(), QStringLiteral("Name = ? and MO = ?"), {k->name, k->mo});
            if (!t) {
                problems << QStringLiteral("option %1: %2").arg(k->name, service->lastResponse().describe());
                continue;
            }
            std::vector<TID> now;
            for (int r = 1; r <= t->RowCount(); ++r)
                now.push_back(t->RowID(r));
            for (TSQLOptions& was : k->rows) {
                const bool there = std::find(now.begin(), now.end(), was.ID) != now.end();
                if (there ? !service->Update(was, {QStringLiteral("Value")}) : service->Add(was) <= 0)
                    problems << QStringLiteral("option %1: %2").arg(k->name, service->lastResponse().describe());
            }
            for (TID id : now)
                if (std::none_of(k->rows.begin(), k->rows.end(), [id](const TSQLOptions& o) { return o.ID == id; }) &&
                    !service->Delete(TSQLOptions::Info(), id))
                    problems << QStringLiteral("option %1: %2").arg(k->name, service->lastResponse().describe());
        }
        kept_.clear();
    }

    // Deletes in batches of a thousand, a transaction each.
    void deleteRows(const TSQLRecordInfo& table, const std::vector<TID>& ids, QStringList& problems)
    {
        for (size_t from = 0; from < ids.size(); from += 1000) {
            TSQLRestBatch batch(*service, &table, 1000);
            for (size_t i = from; i < ids.size() && i < from + 1000; ++i)
                batch.Delete(table, ids[i]);
            std::vector<qint64> results;
            const int status = service->BatchSend(batch, &results);
            if (status != 200 || std::any_of(results.begin(), results.end(), [](qint64 r) { return r != 200; }))
                problems << QStringLiteral("deleting from %1: %2").arg(table.tableName, service->lastResponse().describe());
        }
    }

    std::vector<std::pair<const TSQLRecordInfo*, TID>> made_;
    std::vector<std::pair<const TSQLRecordInfo*, QString>> sweeps_;
    std::vector<std::pair<const TSQLRecordInfo*, QString>> statements_;
    std::vector<KeptOption> kept_;
};

} // namespace ketrilon
