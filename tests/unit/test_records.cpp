// The record classes: field order, the JSON the client writes, and filling from answers.
#include "client/rest_client.h"
#include "schema/records.h"
#include "schema/sql_model.h"
#include "schema/sql_table.h"
#include "platform/rest/iso8601.h"
#include "sample_batch.h"

#include <QtTest>

using namespace ketrilon;

using rest::MakeDateTime;

namespace {

// The patient of the captured "Add Recs" step.
TSQLRecs capturedPatient()
{
    // Fields not set here, such as Flat, DateKOD and VrachKOD, are left so on purpose of the
    // comparison: they must still be written, as "" or 0.
    TSQLRecs r;
    // The value does not fit in 32 bits, so it also shows that the stamps are kept and written at
    // full width.
    r.Created = r.Modified = 136010576632;
    r.SS = "111-222-333 44";
    r.Polis = "7777000011112222";
    r.Fam = QString::fromUtf8("Новиков");
    r.Im = QString::fromUtf8("Пётр");
    r.Ot = QString::fromUtf8("Андреевич");
    r.Sex = QString::fromUtf8("М");
    r.Dr = MakeDateTime(1960, 5, 17);
    r.Region = QString::fromUtf8("Район А");
    r.Locality = QString::fromUtf8("с. Верхнее");
    r.Street = QString::fromUtf8("Садовая");
    r.House = "5";
    r.MO = 15;
    r.DateMO = MakeDateTime(2018, 1, 24);
    r.VrachMO = 1;
    r.DSPred = 2;
    // Holds both kinds of quote: in the JSON the double one must be escaped and the single one
    // left alone.
    r.CommentMO = QString::fromUtf8("кавычка ' и \"двойная\"");
    return r;
}

// Compared byte for byte, so the order of the fields, the lack of blanks and the unescaped UTF-8
// letters all count. It holds 40 of the record's 41 fields: NVLS, of type Many, is not written,
// and neither is the ID.
const char kAddJson[] =
    "{\"Created\":136010576632,\"Modified\":136010576632,\"SS\":\"111-222-333 44\",\"Polis\":"
    "\"7777000011112222\",\"Fam\":\"Новиков\",\"Im\":\"Пётр\",\"Ot\":\"Андреевич\",\"Sex\":\"М\","
    "\"Dr\":\"1960-05-17\",\"Region\":\"Район А\",\"Locality\":\"с. Верхнее\",\"Street\":"
    "\"Садовая\",\"House\":\"5\",\"Flat\":\"\",\"MO\":15,\"DateMO\":\"2018-01-24\",\"VrachMO\":1,"
    "\"DSPred\":2,\"Podtv\":0,\"ObslRG\":\"\",\"ObslUzi\":\"\",\"ObslFGDS\":\"\",\"ObslKalon\":"
    "\"\",\"ObslFLG\":\"\",\"CommentMO\":\"кавычка ' и \\\"двойная\\\"\",\"DateKOD\":\"\","
    "\"VrachKOD\":0,\"DSOkon\":0,\"Naprav\":0,\"Stad\":\"\",\"CommentKOD\":\"\",\"MOCreator\":0,"
    "\"DateKODOkon\":\"\",\"LechHar\":0,\"LechMesto\":0,\"LechMetod\":0,\"Rekomend\":\"\","
    "\"DateLSLastNazn\":\"\",\"DateLSLastVipis\":\"\",\"Status\":0}";

// Differs from the text for adding in two ways: Created is gone, so an update cannot overwrite it,
// and the fields from DateKOD to CommentKOD are filled in.
const char kUpdateJson[] =
    "{\"Modified\":136010576632,\"SS\":\"111-222-333 44\",\"Polis\":\"7777000011112222\",\"Fam\":"
    "\"Новиков\",\"Im\":\"Пётр\",\"Ot\":\"Андреевич\",\"Sex\":\"М\",\"Dr\":\"1960-05-17\","
    "\"Region\":\"Район А\",\"Locality\":\"с. Верхнее\",\"Street\":\"Садовая\",\"House\":\"5\","
    "\"Flat\":\"\",\"MO\":15,\"DateMO\":\"2018-01-24\",\"VrachMO\":1,\"DSPred\":2,\"Podtv\":0,"
    "\"ObslRG\":\"\",\"ObslUzi\":\"\",\"ObslFGDS\":\"\",\"ObslKalon\":\"\",\"ObslFLG\":\"\","
    "\"CommentMO\":\"кавычка ' и \\\"двойная\\\"\",\"DateKOD\":\"2018-02-01\",\"VrachKOD\":2,"
    "\"DSOkon\":2,\"Naprav\":1,\"Stad\":\"II\",\"CommentKOD\":\"принят\",\"MOCreator\":0,"
    "\"DateKODOkon\":\"\",\"LechHar\":0,\"LechMesto\":0,\"LechMetod\":0,\"Rekomend\":\"\","
    "\"DateLSLastNazn\":\"\",\"DateLSLastVipis\":\"\",\"Status\":0}";

} // namespace

// The tests compare exact text and bytes, so reordering or renaming a field in a record class
// shows up here first.
class TestRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modelOrder();
    void columnOrder();
    void selectLists();
    void addJsonMatchesCapture();
    void updateJsonMatchesCapture();
    void namedFieldUpdate();
    void pivotAddJson();
    void batchBodies();
    void fillFromAnswerAndBack();
    void clearFields();
    void sqlForSelect_data();
    void sqlForSelect();
};

// The order of the tables is part of the model, since TableIndex gives the position: RecsLS is
// twelfth, hence 11. The lookup ignores case and answers -1 for an unknown name.
void TestRecords::modelOrder()
{
    auto model = CreateModel();
    QStringList names;
    for (const TSQLRecordInfo* t : model->Tables())
        names << t->tableName;
    QCOMPARE(names, QStringList({"AuthGroup", "User", "MO", "Options", "Recs", "Diagnose", "Vrach",
                                 "Podtv", "Naprav", "LS", "LSDoz", "RecsLS"}));
    QCOMPARE(model->Root(), QByteArray("root"));
    QCOMPARE(model->TableIndex("recsls"), 11);
    QCOMPARE(model->TableIndex("nope"), -1);
}

void TestRecords::columnOrder()
{
    const auto& recs = TSQLRecs::Info();
    QCOMPARE(recs.fields.size(), size_t(41));
    // FieldIndex counts from 0 and leaves out the ID. One is added for the ID that leads a select
    // list: MOCreator has index 31 and so column 32.
    QCOMPARE(recs.FieldIndex("MOCreator") + 1, 32);
    QCOMPARE(recs.FieldIndex("DateKODOkon") + 1, 33);
    QCOMPARE(recs.Field("NVLS")->type, FieldType::Many);
    // Count belongs to the pivot record RecsLS, not to the patient.
    QVERIFY(recs.FieldIndex("Count") < 0);
    const auto& pivot = TSQLRecsLS::Info();
    QVERIFY(pivot.FieldIndex("Count") < pivot.FieldIndex("Doz"));
    QCOMPARE(TSQLUser::Info().Field("Data")->type, FieldType::Blob);
}

// The ID comes first and the rest follow in field order. The user's Data is missing from the list
// because it is a Blob; the pivot shows its Source and Dest like ordinary fields.
void TestRecords::selectLists()
{
    QCOMPARE(TSQLUser::Info().SelectList(),
             QString("ID,LogonName,DisplayName,PasswordHashHexa,GroupRights,MO,Role,MOReadOnly,DateB,DateE"));
    QCOMPARE(TSQLRecsLS::Info().SelectList(),
             QString("ID,Source,Dest,DateNazn,DateOkon,Count,Doz,DateVipis,Comment"));
    QCOMPARE(TSQLOptions::Info().SelectList(), QString("ID,MO,Name,Value"));
    QCOMPARE(TSQLVrach::Info().SelectList(), QString("ID,MO,Fam,Im,Ot,Spec"));
}

void TestRecords::addJsonMatchesCapture()
{
    QCOMPARE(capturedPatient().GetJSONValuesForAdd(), QByteArray(kAddJson));
}

// Fills the second half of the record on top of the same patient. Created is still set in the
// object, so its absence from the result is the work of the update writer.
void TestRecords::updateJsonMatchesCapture()
{
    TSQLRecs r = capturedPatient();
    r.DateKOD = MakeDateTime(2018, 2, 1);
    r.VrachKOD = 2;
    r.DSOkon = 2;
    r.Naprav = 1;
    r.Stad = "II";
    r.CommentKOD = QString::fromUtf8("принят");
    QCOMPARE(r.GetJSONValuesForUpdate(), QByteArray(kUpdateJson));
}

void TestRecords::namedFieldUpdate()
{
    TSQLRecs r = capturedPatient();
    r.DateLSLastNazn = MakeDateTime(2018, 2, 5);
    // Modified is written although it was not named, so that a partial update still carries its
    // stamp.
    QCOMPARE(r.GetJSONValuesForUpdate({"DateLSLastNazn"}),
             QByteArray("{\"Modified\":136010576632,\"DateLSLastNazn\":\"2018-02-05\"}"));
    // Names are matched without regard to case, and the result keeps the record's own spelling and
    // order: "mo" is asked for first but comes out as "MO" after "Fam".
    QCOMPARE(r.GetJSONValuesForUpdate({"mo", "Fam"}),
             QString::fromUtf8("{\"Modified\":136010576632,\"Fam\":\"Новиков\",\"MO\":15}").toUtf8());
}

// The pivot has no Created or Modified, so the body starts with the two linked IDs. The unset
// DateVipis and Comment are still written as empty strings.
void TestRecords::pivotAddJson()
{
    TSQLRecsLS p;
    p.Source = 3;
    p.Dest = 1;
    p.DateNazn = MakeDateTime(2018, 2, 5);
    p.DateOkon = MakeDateTime(2018, 3, 5);
    p.Count = 30;
    p.Doz = QString::fromUtf8("20 мг");
    QCOMPARE(p.GetJSONValuesForAdd(),
             QString::fromUtf8("{\"Source\":3,\"Dest\":1,\"DateNazn\":\"2018-02-05\",\"DateOkon\":"
                               "\"2018-03-05\",\"Count\":30,\"Doz\":\"20 мг\",\"DateVipis\":\"\","
                               "\"Comment\":\"\"}")
                 .toUtf8());
}

void TestRecords::batchBodies()
{
    auto model = CreateModel();
    TSQLRestClient client(*model, "127.0.0.1", "1");
    // Bound to one table, the batch names it once around the array and the verbs stand bare. An
    // added row is a plain list of values in field order, while the update is an object that
    // carries its RowID.
    TSQLRestBatch batch(client, &TSQLPodtv::Info());
    FillSampleImportBatch(batch);
    // Three rows added and one updated; a verb and its data count as one.
    QCOMPARE(batch.Count(), 4);
    QCOMPARE(batch.Body(),
             QString::fromUtf8("{\"Podtv\":[\"SIMPLE\",[\"импорт 1\"],\"SIMPLE\",[\"импорт 2\"],"
                               "\"SIMPLE\",[\"импорт 3\"],\"PUT\",{\"RowID\":1,\"Name\":"
                               "\"гистологически (уточнено)\"}]}")
                 .toUtf8());

    // Without a table, each verb carries its own, as in "SIMPLE@LS", and the 1000 appears at the
    // head as automaticTransactionPerRow. The delete needs no more than the ID.
    TSQLRestBatch mixed(client, nullptr, 1000);
    TSQLLS ls;
    ls.Name = "B1";
    mixed.Add(ls);
    mixed.Delete(TSQLLS::Info(), 9999);
    QCOMPARE(mixed.Body(), QByteArray("[\"automaticTransactionPerRow\",1000,\"SIMPLE@LS\","
                                      "[\"B1\",\"\",\"\",\"\"],\"DELETE@LS\",9999]"));
}

void TestRecords::fillFromAnswerAndBack()
{
    // Turns the captured body into an answer: mid(1) drops its opening brace and the new start
    // brings one along with the ID.
    const QByteArray answer = QByteArray("{\"ID\":3,") + QByteArray(kAddJson).mid(1);
    auto table = TSQLTable::Parse(answer);
    QVERIFY(table);
    TSQLRecs r;
    // Rows of records are counted from 1. A single object, as here, and an array, as for the users
    // below, are both parsed into a table.
    r.FillFrom(*table, 1);
    QCOMPARE(r.ID, TID(3));
    QCOMPARE(r.Created, Q_INT64_C(136010576632));
    QCOMPARE(r.Dr, MakeDateTime(1960, 5, 17));
    QVERIFY(!r.DateKOD.isValid());
    QCOMPARE(r.CommentMO, QString::fromUtf8("кавычка ' и \"двойная\""));
    // The way back must give the same bytes, which covers the fields not compared one by one
    // above, including the empty dates.
    QCOMPARE(r.GetJSONValuesForAdd(), QByteArray(kAddJson));

    // Also tries a trailing line break and a null Blob, neither of which may upset the fields
    // around them.
    auto users = TSQLTable::Parse(
        "[{\"ID\":5,\"LogonName\":\"ivanova\",\"DisplayName\":\"Иванова И.И.\",\"PasswordHashHexa\":"
        "\"e32f\",\"GroupRights\":3,\"MO\":15,\"Role\":1,\"MOReadOnly\":0,\"DateB\":\"2016-01-01\","
        "\"DateE\":\"\",\"Data\":null}]\n");
    TSQLUser u;
    u.FillFrom(*users, 1);
    QCOMPARE(u.ID, TID(5));
    QCOMPARE(u.Role, urMO);
    QCOMPARE(u.MO, TID(15));
    QCOMPARE(u.DateB, MakeDateTime(2016, 1, 1));
    QVERIFY(!u.DateE.isValid());
}

// The ID is not among the listed fields, so it has to be reset as well; otherwise a record used
// again would still point at the old row.
void TestRecords::clearFields()
{
    TSQLRecs r = capturedPatient();
    r.ID = 9;
    r.ClearFields();
    QCOMPARE(r.ID, TID(0));
    QVERIFY(r.Fam.isEmpty());
    QCOMPARE(r.MO, 0);
    QVERIFY(!r.Dr.isValid());
    QCOMPARE(r.Created, 0);
}

// The condition is put behind WHERE unless it opens with "order by", in small letters too. LIMIT 1
// is added on request, but not a second time when the text already has it. The :( ): marks around
// values pass through unchanged.
void TestRecords::sqlForSelect_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("limit");
    QTest::addColumn<QString>("sql");
    QTest::newRow("where, limit") << "Name = :('version'): and MO = :(0):" << true
                                  << "SELECT ID,MO,Name,Value FROM Options WHERE Name = :('version'): and MO = :(0): LIMIT 1";
    QTest::newRow("already limited") << "Name = 'a' LIMIT 1" << true
                                     << "SELECT ID,MO,Name,Value FROM Options WHERE Name = 'a' LIMIT 1";
    QTest::newRow("order by, no WHERE") << "order by Name" << false
                                        << "SELECT ID,MO,Name,Value FROM Options order by Name";
    QTest::newRow("empty") << "" << false << "SELECT ID,MO,Name,Value FROM Options";
}

void TestRecords::sqlForSelect()
{
    QFETCH(QString, where);
    QFETCH(bool, limit);
    QFETCH(QString, sql);
    // A static function, so the SQL can be checked without creating a client.
    QCOMPARE(TSQLRestClient::SqlForSelect(TSQLOptions::Info(), where, limit), sql);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
