// The drug entries without widgets: the grids' statements, the panel check, the entry written
// from the panel, and the drug and dose look-ups against a small stand-in of the register that
// answers LS and LSDoz as a server would (every matching row, in the order stored).
#include "app/blocking.h"
#include "client/rest_client.h"
#include "loopback_responder.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "record/checks.h"
#include "record/drug_entries.h"
#include "schema/records.h"
#include "schema/sql_model.h"
#include "schema/sql_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace ketrilon;

// The data tables of panelCheck and entryFromPanel hold these two types as cells, and Qt Test
// stores a cell by its metatype. The macro specialises a Qt template, so it has to stand at global
// scope, outside the anonymous namespace, and before the first addColumn or QFETCH that names the
// type.
Q_DECLARE_METATYPE(DrugPageKind)
Q_DECLARE_METATYPE(DateEntry)

namespace {

// A fixed day handed to CheckDrugPanel in place of the clock, so that the rows "dated today" and
// "tomorrow" give the same result whenever the tests run.
const QDate kToday(2018, 3, 15);
// Plain ints, because the expected colours travel through the data table as a QList<int>.
const int G = ColourValid;
const int R = ColourInvalid;
const int S = ColourNeutral;

// A register holding LS and LSDoz rows; it answers the pickers' statements, or fails a table.
class DrugRegister
{
public:
    struct Drug
    {
        qint64 id;
        QString name;
        QString form;
    };
    // A dose is tied to a drug by the text of its form and not by an ID, so two drugs of one form
    // share their doses, and one dose text can occur under several forms.
    struct Dose
    {
        qint64 id;
        QString form;
        QString doz;
    };
    // The order of these lists is the order of the rows in a reply, which the "first row"
    // expectations depend on. Tests fill them before the first look-up.
    QList<Drug> drugs;
    QList<Dose> doses;
    // Fails both ways of reading LS, by ID and by statement, with status 500.
    bool drugsFail = false;
    bool dosesFail = false;
    // Requests for the timestamp and for a drug by its ID are not recorded here. A query that is
    // then failed on purpose is, which is why a failing look-up still counts as one request.
    QStringList statements; // the SQL of every list query, in order

    // The handler captures this object's address, so a register has to stay where it was
    // constructed for as long as the responder may call it.
    DrugRegister() : responder_([this](const LoopbackRequest& r) { return handle(r); }) {}
    QString port() const { return responder_.portText(); }

private:
    static LoopbackReply json(const QJsonArray& rows)
    {
        LoopbackReply r;
        r.body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
        return r;
    }
    static LoopbackReply failure()
    {
        LoopbackReply r;
        r.status = 500;
        r.reason = "Internal Server Error";
        r.body = "{\"errorCode\":500,\"errorText\":\"failed\"}";
        return r;
    }
    static QJsonObject row(const Drug& d)
    {
        return {{"ID", d.id}, {"Name", d.name}, {"Form", d.form}, {"DateB", ""}, {"DateE", ""}};
    }
    // The value of one inline parameter after `column = `.
    static QString bound(const QString& sql, const QString& column)
    {
        // The inner group accepts a doubled quote as part of the value, and the replacement then
        // halves it: from Form = :('O''FORM'): it captures O''FORM and returns O'FORM. If the
        // statement has no such parameter, the match fails and the result is an empty string, so
        // callers must first know that the column is there.
        const QRegularExpression re(column + QStringLiteral(" = :\\('((?:[^']|'')*)'\\):"));
        return re.match(sql).captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
    }

    // Routes by the target first: the timestamp, then one drug by its ID. Whatever is left is
    // taken as a list query with its SQL in the body, and a statement on neither table gets an
    // empty array.
    LoopbackReply handle(const LoopbackRequest& req)
    {
        // Answered from the real clock, unlike the fixed day of the panel tests, and before the
        // statements are recorded, so it does not disturb the request counts in drugChoice.
        if (req.target.startsWith("root/Timestamp")) {
            LoopbackReply r;
            r.body = QByteArray::number(rest::TimeLogFromDateTime(QDateTime::currentDateTimeUtc()));
            return r;
        }
        // The pattern is anchored only at the start, so anything after the digits of the ID is
        // ignored.
        const QRegularExpressionMatch byId = QRegularExpression("^root/LS/(\\d+)").match(QString::fromLatin1(req.target));
        if (byId.hasMatch()) {
            if (drugsFail)
                return failure();
            for (const Drug& d : drugs)
                if (d.id == byId.captured(1).toLongLong()) {
                    LoopbackReply r;
                    r.body = QJsonDocument(row(d)).toJson(QJsonDocument::Compact);
                    return r;
                }
            // An unknown ID gives 404 and not 500. drugOfAShownEntry relies on the difference: the
            // first means not found, the second a failure.
            LoopbackReply none;
            none.status = 404;
            none.reason = "Not Found";
            return none;
        }
        const QString sql = QString::fromUtf8(req.body);
        // Recorded before the failure switches are looked at; the rows of drugChoice_data with a
        // failing table count on it.
        statements << sql;
        QJsonArray rows;
        // The blank after LS keeps a statement on LSDoz out of this branch.
        if (sql.contains(QLatin1String(" FROM LS WHERE "))) {
            if (drugsFail)
                return failure();
            // All rows of the name are returned, whatever LIMIT the statement carries, so the
            // look-up itself has to settle on the first one.
            for (const Drug& d : drugs)
                if (d.name == bound(sql, "Name"))
                    rows.append(row(d));
        } else if (sql.contains(QLatin1String(" FROM LSDoz WHERE "))) {
            if (dosesFail)
                return failure();
            // Each comparison is guarded by a test for its column because bound() gives an empty
            // string for an absent one. Without the guard, a query for the form ТАБЛЕТКИ would
            // also return the КАПСУЛЫ row whose dose is empty. The row sent holds all three
            // columns even when the statement selects only Doz.
            for (const Dose& d : doses)
                if ((sql.contains(QLatin1String("Form = ")) && d.form == bound(sql, "Form")) ||
                    (sql.contains(QLatin1String("Doz = ")) && d.doz == bound(sql, "Doz")))
                    rows.append(QJsonObject{{"ID", d.id}, {"Form", d.form}, {"Doz", d.doz}});
        }
        return json(rows);
    }

    // Declared last, so that the lists and switches its handler reads are constructed before it
    // and destroyed after it.
    LoopbackResponder responder_;
};

} // namespace

// Qt Test runs each private slot as a test; a slot with the suffix _data fills the table for the
// slot of the same name, which then runs once per row.
class TestDrugEntries : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void gridStatements();
    void latestEntryDate_data();
    void latestEntryDate();
    void doseListStatement();
    void panelCheck_data();
    void panelCheck();
    void entryFromPanel_data();
    void entryFromPanel();
    void drugChoice_data();
    void drugChoice();
    void drugOfAShownEntry();
    void doseChoice_data();
    void doseChoice();

private:
    // Built with the test object and used by the clients of all look-up tests, so it outlives each
    // of those local clients.
    std::unique_ptr<TSQLModel> model_ = CreateModel();
};

// Both grids read the same table, RecsLS. An entry with an empty DateVipis belongs to the
// prescriptions and one with a date to the dispensings, so the two conditions must stay exact
// opposites. The texts are compared character by character, down to the double blank before
// "where".
void TestDrugEntries::gridStatements()
{
    QCOMPARE(DrugGridStatement(DrugPageKind::Prescriptions, 42),
             QString("select r.ID, Date(r.DateNazn), Date(r.DateOkon), ls.Name, Doz, Count from RecsLS r inner join ls "
                     "on r.Dest = ls.ID  where r.Source = :(42): and DateVipis = :(''):"));
    QCOMPARE(DrugGridStatement(DrugPageKind::Dispensings, 7),
             QString("select r.ID, Date(r.DateVipis), ls.Name, Doz, Count from RecsLS r inner join ls on r.Dest = "
                     "ls.ID where r.Source = :(7): and DateVipis <> :(''):"));
}

// The grids are in the compact table form: fieldCount, then one flat array that starts with the
// column names and goes on with the cells row by row. With a fieldCount of 2, the cells
// 1,"2018-03-10",2,"2018-03-05" are two rows.
void TestDrugEntries::latestEntryDate_data()
{
    QTest::addColumn<QByteArray>("grid");
    QTest::addColumn<QDateTime>("latest");
    // Left open after the column names; each row below appends its own cells, closes the array and
    // states the rowCount that matches them.
    const QByteArray head = R"x({"fieldCount":2,"values":["ID","Date(r.DateVipis)")x";
    QTest::newRow("latest, whatever the order") << head + R"(,1,"2018-03-10",2,"2018-03-05",3,"2018-02-01"],"rowCount":3})"
                                                << rest::MakeDateTime(2018, 3, 10);
    // The latest date, 12 March, stands in the second row and under the smaller ID, while in the
    // case above it stands in the first row. Neither the position nor the ID can therefore replace
    // a comparison of the dates.
    QTest::newRow("the last row is not the latest") << head + R"(,7,"2018-03-05",4,"2018-03-12"],"rowCount":2})"
                                                    << rest::MakeDateTime(2018, 3, 12);
    QTest::newRow("an entry without a date") << head + R"(,1,null,2,"2017-12-31"],"rowCount":2})"
                                             << rest::MakeDateTime(2017, 12, 31);
    QTest::newRow("no entries: no date") << head + R"(],"rowCount":0})" << QDateTime();
    // A null and an empty text both count as no date, and the result is then an invalid QDateTime.
    QTest::newRow("no entry has a date") << head + R"(,1,null,2,""],"rowCount":2})" << QDateTime();
}

void TestDrugEntries::latestEntryDate()
{
    QFETCH(QByteArray, grid);
    QFETCH(QDateTime, latest);
    QString error;
    const std::unique_ptr<TSQLTable> table = TSQLTable::Parse(grid, &error);
    // Stops the test before the table is dereferenced, and shows the parser's own message.
    QVERIFY2(table, qPrintable(error));
    QCOMPARE(LatestEntryDate(*table), latest);
}

void TestDrugEntries::doseListStatement()
{
    QCOMPARE(DoseListStatement(QString::fromUtf8("КАПСУЛЫ")), QString::fromUtf8("SELECT Doz FROM LSDoz WHERE Form = :('КАПСУЛЫ'):"));
    // a quote in a form is a value, not the end of one
    QCOMPARE(DoseListStatement("O'FORM"), QString("SELECT Doz FROM LSDoz WHERE Form = :('O''FORM'):"));
}

void TestDrugEntries::panelCheck_data()
{
    QTest::addColumn<DrugPageKind>("kind");
    QTest::addColumn<DateEntry>("date");
    QTest::addColumn<QString>("drug");
    QTest::addColumn<qint64>("drugId");
    QTest::addColumn<QString>("dose");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QList<int>>("colours"); // in the order checked
    QTest::addColumn<int>("firstInvalid");   // a DrugControl, -1 for none

    const auto V = DrugPageKind::Dispensings;
    const auto N = DrugPageKind::Prescriptions;
    const DateEntry march5 = DateEntry::Of(QDate(2018, 3, 5));
    const QString drug = QString::fromUtf8("МОРФИН");
    const QString dose = QString::fromUtf8("10 МГ/МЛ 1 МЛ");
    // The controls as ints, to fit the firstInvalid column, where -1 stands for "all in order".
    const int date = int(DrugControl::DateVipis), d = int(DrugControl::Drug), z = int(DrugControl::Dose),
              c = int(DrugControl::Comment);
    QTest::newRow("filled, no comment") << V << march5 << drug << qint64(3) << dose << "" << QList<int>{G, G, G, S} << -1;
    QTest::newRow("filled, comment") << V << march5 << drug << qint64(3) << dose << "X" << QList<int>{G, G, G, G} << -1;
    QTest::newRow("dated today") << V << DateEntry::Of(kToday) << drug << qint64(3) << dose << "" << QList<int>{G, G, G, S} << -1;
    QTest::newRow("no date") << V << DateEntry{} << drug << qint64(3) << dose << "" << QList<int>{R, G, G, S} << date;
    // Today is still accepted and the next day is not, so this row and "dated today" hold the
    // upper limit from both sides.
    QTest::newRow("tomorrow") << V << DateEntry::Of(kToday.addDays(1)) << drug << qint64(3) << dose << "" << QList<int>{R, G, G, S} << date;
    QTest::newRow("1900") << V << DateEntry::Of(QDate(1900, 12, 31)) << drug << qint64(3) << dose << "" << QList<int>{R, G, G, S} << date;
    QTest::newRow("no date in the text") << V << DateEntry{false, QDate()} << drug << qint64(3) << dose << "" << QList<int>{R, G, G, S} << date;
    // The text and the ID are judged together: an empty text is invalid even with an ID of 3, and
    // the next row has a text whose ID is -1, which is invalid too.
    QTest::newRow("no drug") << V << march5 << "" << qint64(3) << dose << "" << QList<int>{G, R, G, S} << d;
    QTest::newRow("drug not found") << V << march5 << drug << qint64(-1) << dose << "" << QList<int>{G, R, G, S} << d;
    QTest::newRow("no dose") << V << march5 << drug << qint64(3) << "" << "" << QList<int>{G, G, R, S} << z;
    // With two controls invalid, the first in checking order is reported, here the drug before the
    // dose.
    QTest::newRow("drug not found, no dose") << V << march5 << drug << qint64(-1) << "" << "" << QList<int>{G, R, R, S} << d;
    // The drug ID 5 left in the panel does not save an emptied drug text.
    QTest::newRow("cleared") << V << DateEntry{} << "" << qint64(5) << "" << "" << QList<int>{R, R, R, S} << date;
    // the prescription page has no date to check, and its comment is required
    QTest::newRow("prescription filled") << N << DateEntry{} << drug << qint64(3) << dose << "X" << QList<int>{G, G, G} << -1;
    // An empty comment is invalid here, where on the dispensing page it is merely neutral. The
    // list has three colours because the date is not among the controls of this page.
    QTest::newRow("prescription without comment") << N << DateEntry{} << drug << qint64(3) << dose << "" << QList<int>{G, G, R} << c;
}

void TestDrugEntries::panelCheck()
{
    QFETCH(DrugPageKind, kind);
    QFETCH(DateEntry, date);
    QFETCH(QString, drug);
    QFETCH(qint64, drugId);
    QFETCH(QString, dose);
    QFETCH(QString, comment);
    QFETCH(QList<int>, colours);
    QFETCH(int, firstInvalid);
    DrugPanel p;
    p.dateVipis = date;
    p.drug = drug;
    p.drugId = drugId;
    p.dose = dose;
    p.comment = comment;
    const DrugPanelCheck check = CheckDrugPanel(kind, p, kToday);
    QList<int> got;
    for (const auto& [control, colour] : check.colours)
        got << colour;
    QCOMPARE(got, colours);
    // The optional is mapped to -1 when empty, the table's mark for no invalid control.
    QCOMPARE(check.firstInvalid ? int(*check.firstInvalid) : -1, firstInvalid);
    // A neutral colour does not block the panel: "filled, no comment" contains one and still has
    // to be ok.
    QCOMPARE(check.ok(), firstInvalid < 0);
    const QList<DrugControl> order = kind == DrugPageKind::Dispensings
                                         ? QList<DrugControl>{DrugControl::DateVipis, DrugControl::Drug, DrugControl::Dose, DrugControl::Comment}
                                         : QList<DrugControl>{DrugControl::Drug, DrugControl::Dose, DrugControl::Comment};
    // The sizes are compared first, since the loop below indexes both lists by the length of one.
    QCOMPARE(check.colours.size(), order.size());
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(check.colours[i].first, order[i]);
}

// The stored entry starts with Dest 4 and Count 2 in each case, so a storedDest of 4 or a
// storedCount of 2 means that the panel's value was not taken over.
void TestDrugEntries::entryFromPanel_data()
{
    QTest::addColumn<DrugPageKind>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("drugId");
    QTest::addColumn<int>("storedCount");
    QTest::addColumn<qint64>("storedDest");
    QTest::newRow("dispensing") << DrugPageKind::Dispensings << 3 << qint64(9) << 3 << qint64(9);
    // A panel count of 0 means that no count was chosen, and it must not overwrite the stored 2.
    QTest::newRow("no toggle down keeps the count") << DrugPageKind::Dispensings << 0 << qint64(9) << 2 << qint64(9);
    QTest::newRow("no drug keeps the drug") << DrugPageKind::Dispensings << 5 << qint64(-1) << 5 << qint64(4);
    QTest::newRow("prescription") << DrugPageKind::Prescriptions << 1 << qint64(9) << 1 << qint64(9);
}

void TestDrugEntries::entryFromPanel()
{
    QFETCH(DrugPageKind, kind);
    QFETCH(int, count);
    QFETCH(qint64, drugId);
    QFETCH(int, storedCount);
    QFETCH(qint64, storedDest);
    TSQLRecsLS e;
    e.Source = 11;
    e.Dest = 4;
    e.Count = 2;
    e.DateNazn = rest::MakeDateTime(2018, 1, 24);
    DrugPanel p;
    // Differs from the stored 24 January, so the checks below can tell a date taken from the panel
    // from one that was kept.
    p.dateNazn = DateEntry::Of(QDate(2018, 2, 1));
    p.dateOkon = DateEntry{};
    p.dateVipis = DateEntry::Of(QDate(2018, 3, 5));
    p.drugId = drugId;
    p.dose = QString::fromUtf8("50 МГ");
    p.count = count;
    p.comment = QString::fromUtf8("ПЕРВАЯ ВЫПИСКА");
    ReadDrugPanel(kind, p, e);
    // The link to the patient is not the panel's to change; further down, Source must also be
    // missing from the fields that are written.
    QCOMPARE(e.Source, qint64(11));
    QCOMPARE(e.Dest, storedDest);
    QCOMPARE(e.Count, storedCount);
    QCOMPARE(e.Doz, p.dose);
    QCOMPARE(e.Comment, p.comment);
    if (kind == DrugPageKind::Dispensings) {
        QCOMPARE(e.DateVipis, rest::MakeDateTime(2018, 3, 5));
        QCOMPARE(e.DateNazn, rest::MakeDateTime(2018, 1, 24)); // not the dispensing page's: kept
        QCOMPARE(LastDateField(kind), QString("DateLSLastVipis"));
        QVERIFY(!DrugPanelFields(kind).contains("DateNazn") && DrugPanelFields(kind).contains("DateVipis"));
    } else {
        QCOMPARE(e.DateNazn, rest::MakeDateTime(2018, 2, 1));
        QVERIFY(!e.DateOkon.isValid());
        // The panel does hold 5 March as DateVipis. Had it been copied, the entry would move to
        // the dispensings grid, which selects by that very field.
        QVERIFY(!e.DateVipis.isValid()); // a prescription stays one
        QCOMPARE(LastDateField(kind), QString("DateLSLastNazn"));
        QVERIFY(!DrugPanelFields(kind).contains("DateVipis"));
    }
    // a change writes what the panel holds, and only that
    for (const QString& f : DrugPanelFields(kind))
        QVERIFY2(e.RecordInfo().Field(f), qPrintable(f));
    QVERIFY(!DrugPanelFields(kind).contains("Source"));
    TSQLRecs patient;
    const QDateTime last = rest::MakeDateTime(2018, 3, 5);
    // SetLastDate writes the field and LastDateField names it; reading the value back by that name
    // proves that the two agree for this kind.
    SetLastDate(kind, patient, last);
    QCOMPARE(patient.GetFieldValue(LastDateField(kind)).toDateTime(), last);
}

void TestDrugEntries::drugChoice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("drugsFail");
    QTest::addColumn<bool>("dosesFail");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QStringList>("doses");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("requests"); // list queries sent
    const QString tramadol = QString::fromUtf8("ТРАМАДОЛ");
    // two drugs of one name: the first row the server returns gives the ID and the dose list
    QTest::newRow("two drugs of one name") << tramadol << false << false << qint64(7)
                                           << QStringList{"100 МГ", "50 МГ", "50 МГ"} << false << 2;
    // The drug is found, so its form is still asked for doses, and an empty answer is a valid
    // result.
    QTest::newRow("a form without doses") << QString::fromUtf8("ТАПЕНТАДОЛ") << false << false << qint64(12) << QStringList{} << false << 2;
    // Without a drug there is no form to ask about, so the second query is not sent.
    QTest::newRow("no such drug") << QString::fromUtf8("НЕТ ТАКОГО") << false << false << qint64(-1) << QStringList{} << false << 1;
    QTest::newRow("no name") << QString() << false << false << qint64(-1) << QStringList{} << false << 0;
    QTest::newRow("the drugs do not answer") << tramadol << true << false << qint64(-1) << QStringList{} << true << 1;
    // The drug found by the first query is kept although the second one failed, so a caller has to
    // test failed() as well as found().
    QTest::newRow("the doses do not answer") << tramadol << false << true << qint64(7) << QStringList{} << true << 2;
}

void TestDrugEntries::drugChoice()
{
    QFETCH(QString, name);
    QFETCH(bool, drugsFail);
    QFETCH(bool, dosesFail);
    QFETCH(qint64, id);
    QFETCH(QStringList, doses);
    QFETCH(bool, failed);
    QFETCH(int, requests);
    DrugRegister reg;
    reg.drugs = {{7, QString::fromUtf8("ТРАМАДОЛ"), QString::fromUtf8("КАПСУЛЫ")},
                 {9, QString::fromUtf8("ТРАМАДОЛ"), QString::fromUtf8("РАСТВОР ДЛЯ ИНЪЕКЦИЙ")},
                 {12, QString::fromUtf8("ТАПЕНТАДОЛ"), QString::fromUtf8("ТАБЛЕТКИ")}};
    // For КАПСУЛЫ the rows 1, 3, 4 and 5 match. Row 3 has no dose text and is dropped, and the
    // double 50 МГ stays, which gives 100, 50, 50. Row 2 belongs to the form of the other ТРАМАДОЛ
    // and must not appear.
    reg.doses = {{1, QString::fromUtf8("КАПСУЛЫ"), QString::fromUtf8("100 МГ")},
                 {2, QString::fromUtf8("РАСТВОР ДЛЯ ИНЪЕКЦИЙ"), QString::fromUtf8("50 МГ/МЛ 2 МЛ")},
                 {3, QString::fromUtf8("КАПСУЛЫ"), QString()},
                 {4, QString::fromUtf8("КАПСУЛЫ"), QString::fromUtf8("50 МГ")},
                 {5, QString::fromUtf8("КАПСУЛЫ"), QString::fromUtf8("50 МГ")}};
    reg.drugsFail = drugsFail;
    reg.dosesFail = dosesFail;
    TSQLRestClient client(*model_, "127.0.0.1", reg.port());
    const DrugChoice c = WaitFor(LookupDrug(client, name));
    QCOMPARE(c.drugId, id);
    QCOMPARE(c.found(), id > 0);
    QCOMPARE(c.doses, doses); // non-empty, duplicates kept, in the server's order
    QCOMPARE(c.failed(), failed);
    QVERIFY(!c.cancelled());
    // The failure is looked into only when one is expected, as there is none to dereference
    // otherwise.
    if (failed)
        QCOMPARE(c.failure->response.status, 500);
    QCOMPARE(reg.statements.size(), requests);
    // The second request must ask for the form that the first one returned.
    if (requests == 2)
        QCOMPARE(reg.statements[1], DoseListStatement(c.form));
    if (id == 7)
        QCOMPARE(c.form, QString::fromUtf8("КАПСУЛЫ"));
}

void TestDrugEntries::drugOfAShownEntry()
{
    // a shown entry's drug is read by its ID: the second drug of a name gives its own doses
    DrugRegister reg;
    reg.drugs = {{7, QString::fromUtf8("ТРАМАДОЛ"), QString::fromUtf8("КАПСУЛЫ")},
                 {9, QString::fromUtf8("ТРАМАДОЛ"), QString::fromUtf8("РАСТВОР ДЛЯ ИНЪЕКЦИЙ")}};
    reg.doses = {{1, QString::fromUtf8("КАПСУЛЫ"), QString::fromUtf8("50 МГ")},
                 {2, QString::fromUtf8("РАСТВОР ДЛЯ ИНЪЕКЦИЙ"), QString::fromUtf8("50 МГ/МЛ 2 МЛ")}};
    TSQLRestClient client(*model_, "127.0.0.1", reg.port());
    DrugChoice c = WaitFor(LookupDrugById(client, 9));
    QCOMPARE(c.drugId, qint64(9));
    QCOMPARE(c.name, QString::fromUtf8("ТРАМАДОЛ"));
    QCOMPARE(c.doses, QStringList{QString::fromUtf8("50 МГ/МЛ 2 МЛ")});
    QVERIFY(!c.failed());
    c = WaitFor(LookupDrugById(client, 99)); // gone from the reference: not found, not a failure
    QVERIFY(!c.found());
    QVERIFY(!c.failed());
}

void TestDrugEntries::doseChoice_data()
{
    QTest::addColumn<QString>("dose");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<bool>("failed");
    // a dose of several forms is found whichever form it belongs to: the first row
    QTest::newRow("shared by two forms") << QString::fromUtf8("50 МГ") << false << qint64(4) << false;
    QTest::newRow("unknown") << QString::fromUtf8("1 Т") << false << qint64(-1) << false;
    // An empty dose is simply not found; it is not reported as a failure.
    QTest::newRow("empty") << QString() << false << qint64(-1) << false;
    QTest::newRow("no answer") << QString::fromUtf8("50 МГ") << true << qint64(-1) << true;
}

void TestDrugEntries::doseChoice()
{
    QFETCH(QString, dose);
    QFETCH(bool, fail);
    QFETCH(qint64, id);
    QFETCH(bool, failed);
    DrugRegister reg;
    // The register sends both rows in spite of LIMIT 1, so the expected ID 4 shows that the first
    // row is taken.
    reg.doses = {{4, QString::fromUtf8("КАПСУЛЫ"), QString::fromUtf8("50 МГ")},
                 {6, QString::fromUtf8("ТАБЛЕТКИ"), QString::fromUtf8("50 МГ")}};
    reg.dosesFail = fail;
    TSQLRestClient client(*model_, "127.0.0.1", reg.port());
    const DoseChoice c = WaitFor(LookupDose(client, dose));
    QCOMPARE(c.doseId, id);
    QCOMPARE(c.failed(), failed);
    if (!dose.isEmpty())
        QCOMPARE(reg.statements.value(0),
                 QString("SELECT ID,Form,Doz FROM LSDoz WHERE Doz = :('%1'): LIMIT 1").arg(dose));
}

// Runs under a QCoreApplication, without a display. The moc file is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDrugEntries)
#include "test_drug_entries.moc"
