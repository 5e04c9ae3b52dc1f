// The doctor directory page and "Добавить пользователя" against a started server.
#include "admin/doctors.h"
#include "client/session.h"
#include "schema/sql_params.h"
#include "ui/animation.h"
#include "ui/doctors_page.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/settings_page.h"
#include "ui/register_grid.h"
#include "gui_helpers.h"
#include "register_fixture.h"
#include "window_test.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace ketrilon;

// Drives the doctor directory page and the button that adds doctors from a data file, in a real
// main window talking to a started server. AddRegisterData puts two doctors in the user's MO and
// one in another, so a listing can be checked both for what it holds and for what it leaves out.
// Each test clicks, waits for the window to be idle, then compares the server's rows, read by
// stored(), with the grid or the last message. Counts are taken relative to a number read earlier
// in the same test, because the slots write to one register.
class TestDoctorPage : public WindowTest
{
    Q_OBJECT
private Q_SLOTS:
    void directoryListsTheMOsDoctors();
    void addAndCorrectADoctor();
    void addingFromTheDataFileOnce();

private:
    void AddRegisterData() override;
    // A doctor named ИРИНА ПАВЛОВНА, the surname with the run's mark.
    qint64 addDoctor(qint64 mo, const char* fam, const char* spec);
    // The MO's doctors as the server holds them: "ФАМИЛИЯ ИМЯ ОТЧЕСТВО, СПЕЦИАЛЬНОСТЬ".
    QStringList stored(qint64 mo) const;
    QStringList shown() const;
    void openDirectory();

    // The user's own MO and a second one; AddRegisterData sets both before a test uses them.
    qint64 mo_ = 0, other_ = 0;
};

qint64 TestDoctorPage::addDoctor(qint64 mo, const char* fam, const char* spec)
{
    TSQLVrach v = reg_.Doctor(QString::fromUtf8(fam), QString::fromUtf8(spec), mo);
    return reg_.Add(v);
}

QStringList TestDoctorPage::stored(qint64 mo) const
{
    QStringList out;
    // The order matters to callers that compare this list with shown(), which sorts whole strings.
    // The two orders agree as long as doctors of one surname also share first name and patronymic,
    // as the fixture's do.
    const auto table = reg_.service->ExecuteList(FormatSql("select Fam, Im, Ot, Spec from Vrach where MO = ? order by Fam, Spec", {mo}));
    // Table rows count from 1 up to and including RowCount. A null table gives an empty list.
    for (int r = 1; table && r <= table->RowCount(); ++r)
        out << table->Get(r, 0) + ' ' + table->Get(r, 1) + ' ' + table->Get(r, 2) + ", " + table->Get(r, 3);
    return out;
}

QStringList TestDoctorPage::shown() const
{
    QStringList out;
    const auto& table = Control<TDrawGrid>(window_, "dgVrach")->tableModel()->table();
    // The grid's table has two columns ahead of the surname, so the fields are at 2 to 5 here and
    // at 0 to 3 in stored().
    for (int r = 1; table && r <= table->RowCount(); ++r)
        out << table->Get(r, 2) + ' ' + table->Get(r, 3) + ' ' + table->Get(r, 4) + ", " + table->Get(r, 5);
    out.sort();
    return out;
}

void TestDoctorPage::AddRegisterData()
{
    mo_ = reg_.mo;
    other_ = reg_.AddMO(QString::fromUtf8("ДРУГАЯ"));
    // A zero here would make the checks on the other MO's doctors meaningless, so the set-up stops
    // at once.
    QVERIFY(other_ > 0);
    QVERIFY(addDoctor(mo_, "БЕЛОВА", "ТЕРАПЕВТ") > 0);
    QVERIFY(addDoctor(mo_, "АНДРЕЕВА", "ХИРУРГ") > 0);
    QVERIFY(addDoctor(other_, "ЧУЖАЯ", "ОНКОЛОГ") > 0);
}

void TestDoctorPage::openDirectory()
{
    // the menu entry is there and opens the directory with the MO's doctors
    auto* entry = Control<QPushButton>(window_, "btnHelper");
    // A disabled button would swallow the click and the failure would only show later, as a wrong
    // active page.
    QVERIFY(entry->isEnabled());
    QTest::mouseClick(entry, Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsHelper"));
}

void TestDoctorPage::directoryListsTheMOsDoctors()
{
    openDirectory();
    QCOMPARE(Control<QLabel>(window_, "lblInfo")->text(), QString("Справочник врачей"));
    QCOMPARE(shown(), stored(mo_));
    QVERIFY(!shown().join('|').contains(reg_.Unique(QString::fromUtf8("ЧУЖАЯ"))));
    // the selected doctor is in the group
    auto* grid = Control<TDrawGrid>(window_, "dgVrach");
    // Needs at least two doctors in the MO, which the fixture provides.
    grid->setRow(2);
    const QString fam = grid->tableModel()->table()->Get(2, 2);
    QCOMPARE(Control<QComboBox>(window_, "cbbVrachFam")->currentText(), fam);
    QVERIFY(Control<QPushButton>(window_, "btnEditVrach")->isEnabled());
    SaveScreenshot(window_, QStringLiteral("doctor-directory"));
    window_->ClientCancelClick();
}

void TestDoctorPage::addAndCorrectADoctor()
{
    openDirectory();
    const QStringList before = stored(mo_);
    // a doctor of this run selected: its first name and patronymic stay in the group
    auto* grid = Control<TDrawGrid>(window_, "dgVrach");
    // The row is looked up by its marked surname, since its position depends on what else the MO
    // holds.
    for (int row = 1; row <= grid->tableModel()->table()->RowCount(); ++row)
        if (grid->tableModel()->table()->Get(row, 2) == reg_.Unique(QString::fromUtf8("АНДРЕЕВА")))
            grid->setRow(row);
    QCOMPARE(Control<QComboBox>(window_, "cbbVrachFam")->currentText(), reg_.Unique(QString::fromUtf8("АНДРЕЕВА")));
    // typed in lower case: stored in upper case, in the user's MO
    const QString novikova = reg_.Unique(QString::fromUtf8("НОВИКОВА"));
    auto* fam = Control<QComboBox>(window_, "cbbVrachFam");
    fam->setFocus();
    // The selection makes the typed text replace АНДРЕЕВА instead of being inserted into it.
    fam->lineEdit()->selectAll();
    typeText(fam->lineEdit(), novikova.toLower());
    Control<QComboBox>(window_, "cbbVrachSpec")->setEditText(QString::fromUtf8("ОНКОЛОГ"));
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddVrach"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    const QString added = novikova + QString::fromUtf8(" ИРИНА ПАВЛОВНА, ОНКОЛОГ");
    QVERIFY2(stored(mo_).contains(added), qPrintable(stored(mo_).join('|')));
    // Together with the check before it: the new row is there, and it is the only one that came.
    QCOMPARE(stored(mo_).size(), before.size() + 1);
    QCOMPARE(shown(), stored(mo_));
    // the same again adds nothing and says so
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddVrach"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->text, QString("Такой врач уже есть в справочнике."));
    QCOMPARE(stored(mo_).size(), before.size() + 1);
    // the new doctor is selected: another speciality corrects that row
    QCOMPARE(fam->currentText(), novikova);
    Control<QComboBox>(window_, "cbbVrachSpec")->setEditText(QString::fromUtf8("РАДИОЛОГ"));
    QTest::mouseClick(Control<QPushButton>(window_, "btnEditVrach"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QVERIFY(stored(mo_).contains(novikova + QString::fromUtf8(" ИРИНА ПАВЛОВНА, РАДИОЛОГ")));
    QVERIFY(!stored(mo_).contains(added));
    QCOMPARE(stored(mo_).size(), before.size() + 1);
    // no surname: refused with the reason, what was typed stays
    fam->setEditText(QString());
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddVrach"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QVERIFY(TfrmMessage::LastCall()->text.startsWith(QString::fromUtf8("Врач не добавлен.")));
    QCOMPARE(Control<QComboBox>(window_, "cbbVrachSpec")->currentText(), QString::fromUtf8("РАДИОЛОГ"));
    QCOMPARE(stored(mo_).size(), before.size() + 1);
    window_->ClientCancelClick();
}

void TestDoctorPage::addingFromTheDataFileOnce()
{
    const QString zueva = reg_.Unique(QString::fromUtf8("Зуева"));
    QFile f(win_.session->DataPath + DoctorsFileName);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Each arg() call fills the lowest-numbered marker left, so the calls must follow the order
    // %1, %2, %3. The one call for %3 fills both rows: the same doctor name goes once to each MO,
    // with a different speciality.
    f.write(QString::fromUtf8("MO;Fam;Im;Ot;Spec\r\n%1;%3;Анна;Ивановна;терапевт\r\n%2;%3;Анна;Ивановна;хирург\r\n")
                .arg(mo_)
                .arg(other_)
                .arg(zueva)
                .toUtf8());
    // Closing flushes the rows to disk before the button's code reads the file.
    f.close();
    const int mine = int(stored(mo_).size()), theirs = int(stored(other_).size());
    window_->Dispatch(3);
    QVERIFY(WaitIdle(window_));
    // the button works as the administrator: a cancelled password dialog does nothing, a wrong
    // password is refused, the right one adds
    int asked = 0;
    // Left unset for the first press, which plays the cancelled dialog. The hook captures it by
    // reference, so assigning it later changes the next answer without setting the hook again.
    QString answer;
    SetAdminPasswordHook([&] {
        ++asked;
        return answer;
    });
    // A cancelled dialog has to stay silent, so the number of messages is compared, not the text
    // of the last one.
    const int calls = TfrmMessage::CallCount();
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddUser"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(asked, 1);
    QCOMPARE(TfrmMessage::CallCount(), calls);
    answer = QStringLiteral("wrong");
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddUser"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QVERIFY2(TfrmMessage::LastCall()->text.contains(QString::fromUtf8("Врачи не добавлены")), qPrintable(TfrmMessage::LastCall()->text));
    QCOMPARE(stored(mo_).size(), mine);
    answer = reg_.server.adminPassword;
    // The first press adds both rows of the file, one per MO, and reports 2 and 0. The second
    // finds them both and reports 0 and 2, so each MO grows by one in all.
    for (int press = 0; press < 2; ++press) {
        TfrmMessage::SetNextAnswer(1);
        QTest::mouseClick(Control<QPushButton>(window_, "btnAddUser"), Qt::LeftButton);
        QVERIFY(WaitIdle(window_));
        QCOMPARE(TfrmMessage::LastCall()->text,
                 press == 0 ? QString("Добавлено врачей: 2, уже были в справочнике: 0.")
                            : QString("Добавлено врачей: 0, уже были в справочнике: 2."));
    }
    QCOMPARE(stored(mo_).size(), mine + 1);
    QVERIFY(stored(mo_).contains(zueva.toUpper() + QString::fromUtf8(" АННА ИВАНОВНА, ТЕРАПЕВТ")));
    QCOMPARE(stored(other_).size(), theirs + 1);
    // One cancelled, one wrong and two right answers: the password is asked for at each press and
    // not remembered.
    QCOMPARE(asked, 4);
    // The hook refers to this function's local variables, so it has to be removed before they go
    // out of scope.
    SetAdminPasswordHook(nullptr);
    window_->ClientCancelClick();
}

QTEST_MAIN(TestDoctorPage)
#include "test_doctor_page.moc"
