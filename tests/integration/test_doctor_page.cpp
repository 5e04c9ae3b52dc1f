// The doctor directory page and "Добавить пользователя" against a started server.
#include "admin/doctors.h"
#include "client/session.h"
#include "schema/sql_params.h"
#include "ui/animation.h"
#include "ui/doctors_page.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/register_grid.h"
#include "fixtures.h"
#include "gui_helpers.h"
#include "test_server.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
const QString kLogin = QString::fromUtf8("ЗАВЕДУЮЩАЯ");
const QString kPassword = QStringLiteral("HEAD1");
} // namespace

class TestDoctorPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void directoryListsTheMOsDoctors();
    void addAndCorrectADoctor();
    void addingFromTheDataFileOnce();

private:
    qint64 addDoctor(qint64 mo, const char* fam, const char* spec);
    // The MO's doctors as the server holds them: "ФАМИЛИЯ ИМЯ ОТЧЕСТВО, СПЕЦИАЛЬНОСТЬ".
    QStringList stored(qint64 mo) const;
    QStringList shown() const;
    void openDirectory();

    TestServer server_;
    std::unique_ptr<TSQLModel> model_;
    std::unique_ptr<TestClient> service_;
    qint64 mo_ = 0, other_ = 0;
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    TfrmMain* window_ = nullptr;
    std::unique_ptr<Session> session_;
    QString unexpected_;
};

qint64 TestDoctorPage::addDoctor(qint64 mo, const char* fam, const char* spec)
{
    TSQLVrach v;
    v.MO = int(mo);
    v.Fam = QString::fromUtf8(fam);
    v.Im = QString::fromUtf8("ИРИНА");
    v.Ot = QString::fromUtf8("ПАВЛОВНА");
    v.Spec = QString::fromUtf8(spec);
    return service_->Add(v);
}

QStringList TestDoctorPage::stored(qint64 mo) const
{
    QStringList out;
    const auto table = service_->ExecuteList(FormatSql("select Fam, Im, Ot, Spec from Vrach where MO = ? order by Fam, Spec", {mo}));
    for (int r = 1; table && r <= table->RowCount(); ++r)
        out << table->Get(r, 0) + ' ' + table->Get(r, 1) + ' ' + table->Get(r, 2) + ", " + table->Get(r, 3);
    return out;
}

QStringList TestDoctorPage::shown() const
{
    QStringList out;
    const auto& table = Control<TDrawGrid>(window_, "dgVrach")->tableModel()->table();
    for (int r = 1; table && r <= table->RowCount(); ++r)
        out << table->Get(r, 2) + ' ' + table->Get(r, 3) + ' ' + table->Get(r, 4) + ", " + table->Get(r, 5);
    out.sort();
    return out;
}

void TestDoctorPage::initTestCase()
{
    if (TestServer::external())
        QSKIP("builds its own register: needs a server of its own");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    QString error;
    QVERIFY2(StartWithServiceAccount(server_, model_, service_, &error), qPrintable(error));
    TSQLMO m;
    m.Name = QString::fromUtf8("ГП №9");
    mo_ = service_->Add(m);
    m.Name = QString::fromUtf8("ДРУГАЯ");
    other_ = service_->Add(m);
    addDoctor(mo_, "БЕЛОВА", "ТЕРАПЕВТ");
    addDoctor(mo_, "АНДРЕЕВА", "ХИРУРГ");
    addDoctor(other_, "ЧУЖАЯ", "ОНКОЛОГ");
    QVERIFY(AddMOUser(*service_, kLogin, kPassword, mo_) > 0);
    QVERIFY(WriteConfigFor(dir_.path(), server_.host, server_.port));
}

void TestDoctorPage::init()
{
    AnimationDuration = 10;
    unexpected_.clear();
    TfrmMessage::SetShownHook([this](TfrmMessage* d) {
        unexpected_ = d->lblInfo->text() + ": " + d->lblError->text();
        d->done(2);
    });
    window_ = OpenSignedInWindow(session_, dir_.path(), kLogin, kPassword);
    QVERIFY(window_);
}

void TestDoctorPage::cleanup()
{
    TfrmMessage::SetShownHook({});
    QVERIFY2(unexpected_.isEmpty(), qPrintable("unexpected dialog " + unexpected_));
    delete window_;
    window_ = nullptr;
    session_.reset();
}

void TestDoctorPage::openDirectory()
{
    // the menu entry is there and opens the directory with the MO's doctors
    auto* entry = Control<QPushButton>(window_, "btnHelper");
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
    QVERIFY(!shown().join('|').contains(QString::fromUtf8("ЧУЖАЯ")));
    // the selected doctor is in the group
    auto* grid = Control<TDrawGrid>(window_, "dgVrach");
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
    // typed in lower case: stored in upper case, in the user's MO
    auto* fam = Control<QComboBox>(window_, "cbbVrachFam");
    fam->setFocus();
    fam->lineEdit()->selectAll();
    typeText(fam->lineEdit(), QString::fromUtf8("новикова"));
    Control<QComboBox>(window_, "cbbVrachSpec")->setEditText(QString::fromUtf8("ОНКОЛОГ"));
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddVrach"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    const QString added = QString::fromUtf8("НОВИКОВА ИРИНА ПАВЛОВНА, ОНКОЛОГ");
    QVERIFY2(stored(mo_).contains(added), qPrintable(stored(mo_).join('|')));
    QCOMPARE(stored(mo_).size(), before.size() + 1);
    QCOMPARE(shown(), stored(mo_));
    // the same again adds nothing and says so
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddVrach"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->text, QString("Такой врач уже есть в справочнике."));
    QCOMPARE(stored(mo_).size(), before.size() + 1);
    // the new doctor is selected: another speciality corrects that row
    QCOMPARE(fam->currentText(), QString::fromUtf8("НОВИКОВА"));
    Control<QComboBox>(window_, "cbbVrachSpec")->setEditText(QString::fromUtf8("РАДИОЛОГ"));
    QTest::mouseClick(Control<QPushButton>(window_, "btnEditVrach"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QVERIFY(stored(mo_).contains(QString::fromUtf8("НОВИКОВА ИРИНА ПАВЛОВНА, РАДИОЛОГ")));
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
    QFile f(session_->DataPath + DoctorsFileName);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString::fromUtf8("MO;Fam;Im;Ot;Spec\r\n%1;Зуева;Анна;Ивановна;терапевт\r\n%2;Зуева;Анна;Ивановна;хирург\r\n")
                .arg(mo_)
                .arg(other_)
                .toUtf8());
    f.close();
    const int mine = int(stored(mo_).size()), theirs = int(stored(other_).size());
    window_->Dispatch(3);
    QVERIFY(WaitIdle(window_));
    for (int press = 0; press < 2; ++press) {
        TfrmMessage::SetNextAnswer(1);
        QTest::mouseClick(Control<QPushButton>(window_, "btnAddUser"), Qt::LeftButton);
        QVERIFY(WaitIdle(window_));
        QCOMPARE(TfrmMessage::LastCall()->text,
                 press == 0 ? QString("Добавлено врачей: 2, уже были в справочнике: 0.")
                            : QString("Добавлено врачей: 0, уже были в справочнике: 2."));
    }
    QCOMPARE(stored(mo_).size(), mine + 1);
    QVERIFY(stored(mo_).contains(QString::fromUtf8("ЗУЕВА АННА ИВАНОВНА, ТЕРАПЕВТ")));
    QCOMPARE(stored(other_).size(), theirs + 1);
    window_->ClientCancelClick();
}

QTEST_MAIN(TestDoctorPage)
#include "test_doctor_page.moc"
