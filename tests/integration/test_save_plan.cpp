// The save planner against a started server: what a save of a patient or of a drug entry
// writes, takes as already stored, or asks about, for a table of what happened on the server
// since the page opened the record and of an add whose answer was lost.
#include "app/blocking.h"
#include "platform/rest/iso8601.h"
#include "record/save_plan.h"
#include "register_fixture.h"

#include <QtTest>

using namespace ketrilon;

using rest::MakeDateTime;

namespace {

// What happened to a drug entry on the server before the save is planned.
enum class EntryCase {
    AddFresh,          // nothing sent before
    AddLostAnswer,     // the same panel sent, stored, its answer lost
    AddLostListed,     // ...but the grid lists the stored entry already
    AddNeverArrived,   // the same panel sent, nothing stored
    AddOtherPanel,     // another panel sent before, stored
    AddStoredOtherDose, // the same panel sent; what is stored has another dose
    ChangeUntouched,   // the entry as it was shown
    ChangeElsewhere,   // another workstation changed its comment
    ChangeToTyped,     // ...to what is typed now (this save's own earlier try)
    ChangeGone,        // the entry was deleted meanwhile
};

} // namespace

Q_DECLARE_METATYPE(EntryCase)
Q_DECLARE_METATYPE(SaveStep)

class TestSavePlan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void entrySave_data();
    void entrySave();
    void recordChange_data();
    void recordChange();
    void recordAdd_data();
    void recordAdd();
    void recordEntriesFollowTheMORule();
    void unansweredServerFails();

private:
    TID addPatient();
    // A patient added and read back as the server holds it; ID 0 when either failed.
    TSQLRecs addedPatient();
    // What the user's page holds: the fields as given, in the user's own MO.
    RecordEntries typedInOwnMO(const TSQLRecs& fields) const;
    TSQLRecsLS entry(TID patient, const QString& dose, const QString& comment) const;

    RegisterFixture reg_;
    TID drug_ = 0;
};

void TestSavePlan::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    TSQLLS ls;
    ls.Name = reg_.Unique(QString::fromUtf8("МОРФИН"));
    ls.Form = reg_.Unique(QString::fromUtf8("РАСТВОР"));
    drug_ = reg_.Add(ls);
    QVERIFY(drug_ > 0);
}

void TestSavePlan::cleanupTestCase()
{
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
}

TID TestSavePlan::addPatient()
{
    TSQLRecs r = reg_.Patient(QString::fromUtf8("ПЛАНОВ"));
    r.Street = QString::fromUtf8("САДОВАЯ");
    r.CommentKOD = QString::fromUtf8("ЗАПИСЬ ДИСПАНСЕРА");
    return reg_.Add(r);
}

TSQLRecs TestSavePlan::addedPatient()
{
    TSQLRecs stored;
    const TID id = addPatient();
    if (id <= 0 || !reg_.service->Retrieve(id, stored))
        stored.ID = 0;
    return stored;
}

RecordEntries TestSavePlan::typedInOwnMO(const TSQLRecs& fields) const
{
    RecordEntries typed;
    typed.userMO = reg_.mo;
    typed.chosenMO = reg_.mo;
    typed.fields = fields;
    return typed;
}

TSQLRecsLS TestSavePlan::entry(TID patient, const QString& dose, const QString& comment) const
{
    TSQLRecsLS e;
    e.Source = patient;
    e.Dest = drug_;
    e.DateVipis = MakeDateTime(2018, 3, 1);
    e.Count = 2;
    e.Doz = dose;
    e.Comment = comment;
    return e;
}

void TestSavePlan::entrySave_data()
{
    QTest::addColumn<EntryCase>("happened");
    QTest::addColumn<SaveStep>("expected");
    QTest::newRow("add, nothing sent before") << EntryCase::AddFresh << SaveStep::Write;
    QTest::newRow("add, stored without answer") << EntryCase::AddLostAnswer << SaveStep::AlreadyStored;
    QTest::newRow("add, stored and listed") << EntryCase::AddLostListed << SaveStep::Write;
    QTest::newRow("add, never arrived") << EntryCase::AddNeverArrived << SaveStep::Write;
    QTest::newRow("add, another panel sent before") << EntryCase::AddOtherPanel << SaveStep::Write;
    QTest::newRow("add, stored with another dose") << EntryCase::AddStoredOtherDose << SaveStep::Write;
    QTest::newRow("change, untouched on the server") << EntryCase::ChangeUntouched << SaveStep::Write;
    QTest::newRow("change, changed elsewhere") << EntryCase::ChangeElsewhere << SaveStep::Conflict;
    QTest::newRow("change, changed to what is typed") << EntryCase::ChangeToTyped << SaveStep::Write;
    QTest::newRow("change, deleted meanwhile") << EntryCase::ChangeGone << SaveStep::Write;
}

void TestSavePlan::entrySave()
{
    QFETCH(EntryCase, happened);
    QFETCH(SaveStep, expected);
    const TID patient = addPatient();
    QVERIFY(patient > 0);
    const QString dose = QString::fromUtf8("10 МГ/МЛ 1 МЛ");
    const QString typedComment = QString::fromUtf8("ВЫДАНО");
    TSQLRecsLS typed = entry(patient, dose, typedComment);
    TSQLRecsLS shown;
    std::optional<TSQLRecsLS> unanswered;
    QSet<TID> listed;
    TID stored = 0;
    const bool change = happened >= EntryCase::ChangeUntouched;
    if (change) {
        shown = entry(patient, dose, QString::fromUtf8("ПЕРВАЯ"));
        QVERIFY(reg_.Add(shown) > 0);
        typed.ID = shown.ID;
        listed.insert(shown.ID);
        TSQLRecsLS other = shown;
        if (happened == EntryCase::ChangeElsewhere || happened == EntryCase::ChangeToTyped) {
            other.Comment = happened == EntryCase::ChangeElsewhere ? QString::fromUtf8("ДРУГОЕ МЕСТО") : typedComment;
            QVERIFY(reg_.service->Update(other));
        }
        if (happened == EntryCase::ChangeGone)
            QVERIFY(reg_.service->Delete(TSQLRecsLS::Info(), shown.ID));
    } else if (happened != EntryCase::AddFresh) {
        unanswered = typed;
        if (happened == EntryCase::AddOtherPanel)
            unanswered->Comment = QString::fromUtf8("ДРУГАЯ ПАНЕЛЬ");
        if (happened != EntryCase::AddNeverArrived) {
            TSQLRecsLS onServer = happened == EntryCase::AddOtherPanel ? *unanswered : typed;
            if (happened == EntryCase::AddStoredOtherDose)
                onServer.Doz = QString::fromUtf8("20 МГ/МЛ 1 МЛ");
            stored = reg_.Add(onServer);
            QVERIFY(stored > 0);
        }
        if (happened == EntryCase::AddLostListed)
            listed.insert(stored);
    }

    const SavePlan<TSQLRecsLS> plan = WaitFor(
        PlanEntrySave(*reg_.service, DrugPageKind::Dispensings, shown, typed, unanswered, listed));
    QCOMPARE(plan.step, expected);
    switch (expected) {
    case SaveStep::AlreadyStored:
        QCOMPARE(plan.record.ID, stored);
        break;
    case SaveStep::Conflict:
        QCOMPARE(plan.differences, QStringList{QString::fromUtf8("Комментарий: ваше «ВЫДАНО», сейчас «ДРУГОЕ МЕСТО»")});
        QCOMPARE(plan.record.Comment, QString::fromUtf8("ДРУГОЕ МЕСТО")); // the server's entry, to show
        break;
    case SaveStep::Write: // what is sent is what was typed
        QCOMPARE(plan.record.ID, typed.ID);
        QCOMPARE(plan.record.Comment, typedComment);
        QCOMPARE(plan.record.Source, patient);
        break;
    case SaveStep::Failed:
        break;
    }
}

void TestSavePlan::recordChange_data()
{
    QTest::addColumn<QString>("serverStreet"); // written elsewhere meanwhile; empty: untouched
    QTest::addColumn<QString>("typedStreet");
    QTest::addColumn<SaveStep>("expected");
    QTest::addColumn<QStringList>("differences");
    const QString own = QString::fromUtf8("САДОВАЯ");
    QTest::newRow("untouched") << QString() << QString::fromUtf8("ЛУГОВАЯ") << SaveStep::Write << QStringList();
    QTest::newRow("changed elsewhere, another field typed")
        << QString::fromUtf8("ПОЛЕВАЯ") << own << SaveStep::Conflict
        << QStringList{QString::fromUtf8("Фамилия: ваше «ПЛАНОВА», сейчас «%1»")};
    QTest::newRow("changed elsewhere, the same field typed")
        << QString::fromUtf8("ПОЛЕВАЯ") << QString::fromUtf8("ЛУГОВАЯ") << SaveStep::Conflict
        << QStringList{QString::fromUtf8("Фамилия: ваше «ПЛАНОВА», сейчас «%1»"),
                       QString::fromUtf8("Улица: ваше «ЛУГОВАЯ», сейчас «ПОЛЕВАЯ»")};
    QTest::newRow("changed elsewhere to what is typed")
        << QString::fromUtf8("ЛУГОВАЯ") << QString::fromUtf8("ЛУГОВАЯ") << SaveStep::Write << QStringList();
}

void TestSavePlan::recordChange()
{
    QFETCH(QString, serverStreet);
    QFETCH(QString, typedStreet);
    QFETCH(SaveStep, expected);
    QFETCH(QStringList, differences);
    const TSQLRecs opened = addedPatient();
    const TID id = opened.ID;
    QVERIFY(id > 0);
    RecordEntries typed = typedInOwnMO(opened);
    typed.fields.Street = typedStreet;
    const bool conflict = expected == SaveStep::Conflict;
    if (conflict) // a field the user typed in: said beside the server's value
        typed.fields.Fam = QString::fromUtf8("ПЛАНОВА");
    if (!serverStreet.isEmpty()) {
        TSQLRecs elsewhere = opened;
        elsewhere.Street = serverStreet;
        if (!conflict)
            elsewhere.Fam = typed.fields.Fam;
        QVERIFY(reg_.service->Update(elsewhere));
    }

    const SavePlan<TSQLRecs> plan = WaitFor(PlanRecordChange(*reg_.service, opened, typed, false));
    QCOMPARE(plan.step, expected);
    if (conflict) {
        for (QString& d : differences)
            if (d.contains(QLatin1String("%1")))
                d = d.arg(opened.Fam);
        QCOMPARE(plan.differences, differences);
        QCOMPARE(plan.record.Street, serverStreet); // the server's record, to show
    } else {
        QCOMPARE(plan.record.ID, id);
        QCOMPARE(plan.record.Street, typedStreet);
        // a field the pages do not show is the server's, not left empty
        QCOMPARE(plan.record.CommentKOD, QString::fromUtf8("ЗАПИСЬ ДИСПАНСЕРА"));
    }
}

void TestSavePlan::recordAdd_data()
{
    QTest::addColumn<bool>("sentBefore");
    QTest::addColumn<QString>("sentStreet");       // the street of the add sent without answer
    QTest::addColumn<QString>("registeredStreet"); // of the patient registered with the SNILS
    QTest::addColumn<SaveStep>("expected");
    const QString s = QString::fromUtf8("САДОВАЯ");
    const QString other = QString::fromUtf8("ПОЛЕВАЯ");
    QTest::newRow("nothing sent before") << false << s << s << SaveStep::Write;
    QTest::newRow("stored without answer") << true << s << s << SaveStep::AlreadyStored;
    QTest::newRow("another person with the SNILS") << true << s << other << SaveStep::Write;
    QTest::newRow("other entries sent before") << true << other << other << SaveStep::Write;
}

void TestSavePlan::recordAdd()
{
    QFETCH(bool, sentBefore);
    QFETCH(QString, sentStreet);
    QFETCH(QString, registeredStreet);
    QFETCH(SaveStep, expected);
    TSQLRecs registered = addedPatient();
    const TID id = registered.ID;
    QVERIFY(id > 0);
    registered.Street = registeredStreet;
    QVERIFY(reg_.service->Update(registered));
    QVERIFY(reg_.service->Retrieve(id, registered));
    RecordEntries typed = typedInOwnMO(registered);
    typed.fields.Street = QString::fromUtf8("САДОВАЯ");
    std::optional<TSQLRecs> unanswered;
    if (sentBefore) {
        unanswered = TSQLRecs();
        typed.ApplyTo(*unanswered);
        unanswered->Street = sentStreet;
    }
    const SavePlan<TSQLRecs> plan = PlanRecordAdd(typed, unanswered, registered);
    QCOMPARE(plan.step, expected);
    QCOMPARE(plan.record.ID, expected == SaveStep::AlreadyStored ? id : TID(0));
    QCOMPARE(plan.record.Street, expected == SaveStep::AlreadyStored ? registered.Street : typed.fields.Street);
}

void TestSavePlan::recordEntriesFollowTheMORule()
{
    RecordEntries typed;
    typed.userMO = 7;
    typed.fields.Fam = QString::fromUtf8("ИВАНОВ");
    TSQLRecs r;
    r.MO = 3;
    r.MOCreator = 5;
    r.CommentKOD = QString::fromUtf8("ОСТАЁТСЯ");
    typed.chosenMO = 7; // the user's own: MO is the user's, the creator stays
    typed.ApplyTo(r);
    QCOMPARE(r.MO, 7);
    QCOMPARE(r.MOCreator, 5);
    QCOMPARE(r.Fam, QString::fromUtf8("ИВАНОВ"));
    QCOMPARE(r.CommentKOD, QString::fromUtf8("ОСТАЁТСЯ"));
    typed.chosenMO = 9; // another MO: stored there, created by the user's
    typed.ApplyTo(r);
    QCOMPARE(r.MO, 9);
    QCOMPARE(r.MOCreator, 7);
}

void TestSavePlan::unansweredServerFails()
{
    // a client without a session is refused: not known whether anything is stored, nothing
    // written over unasked
    TestClient anonymous(*reg_.model, reg_.server.host, reg_.server.port);
    const TID patient = addPatient();
    QVERIFY(patient > 0);
    TSQLRecsLS shown = entry(patient, QString::fromUtf8("10 МГ"), QString::fromUtf8("ПЕРВАЯ"));
    QVERIFY(reg_.Add(shown) > 0);
    TSQLRecsLS typed = entry(patient, QString::fromUtf8("10 МГ"), QString::fromUtf8("ВЫДАНО"));
    const SavePlan<TSQLRecsLS> add =
        WaitFor(PlanEntrySave(anonymous, DrugPageKind::Dispensings, TSQLRecsLS(), typed, typed, {}));
    QCOMPARE(add.step, SaveStep::Failed);
    QVERIFY(add.result.failed());
    typed.ID = shown.ID;
    const SavePlan<TSQLRecsLS> change =
        WaitFor(PlanEntrySave(anonymous, DrugPageKind::Dispensings, shown, typed, std::nullopt, {shown.ID}));
    QCOMPARE(change.step, SaveStep::Failed);
    QVERIFY(change.result.failed());
    TSQLRecs opened;
    QVERIFY(reg_.service->Retrieve(patient, opened));
    RecordEntries entries;
    entries.fields = opened;
    const SavePlan<TSQLRecs> record = WaitFor(PlanRecordChange(anonymous, opened, entries, false));
    QCOMPARE(record.step, SaveStep::Failed);
    QVERIFY(record.result.failed());
    // a patient gone from the server is no conflict either: the save says it is not found
    QVERIFY(reg_.service->Delete(TSQLRecsLS::Info(), shown.ID));
    QVERIFY(reg_.service->Delete(TSQLRecs::Info(), patient));
    const SavePlan<TSQLRecs> gone = WaitFor(PlanRecordChange(*reg_.service, opened, entries, false));
    QCOMPARE(gone.step, SaveStep::Failed);
    QVERIFY(gone.result.notFound());
}

QTEST_GUILESS_MAIN(TestSavePlan)
#include "test_save_plan.moc"
