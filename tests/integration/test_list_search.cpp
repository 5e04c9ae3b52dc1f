// Finding a patient as one types on the list, and the list's order, against a started server.
#include "client/session.h"
#include "platform/rest/iso8601.h"
#include "ui/animation.h"
#include "ui/list_page.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/record_pages.h"
#include "ui/register_grid.h"
#include "ui/sort_popup.h"
#include "fixtures.h"
#include "gui_helpers.h"
#include "stall_proxy.h"
#include "test_server.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using rest::MakeDateTime;

namespace {
const QString kLogin = QString::fromUtf8("ПОИСКОВИК");
const QString kPassword = QStringLiteral("FIND1");
} // namespace

class TestListSearch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void typingFindsThePatient_data();
    void typingFindsThePatient();
    void enterOpensTheFoundRecordAndEscParks();
    void keysTheSearchDoesNotTake();
    void matchOutsideTheListLeavesTheCursor();
    void slowServerEndsOnTheLastKeystroke();
    void sortFlipsAndStays();
    void menuHidesTheSortPopup();
    void workstationRemembersCategoryAndSearch();

private:
    TID addPatient(const QString& fam, const QString& im, const QString& ss, int status, bool visited);
    TDrawGrid* grid() const { return Control<TDrawGrid>(window_, "dgList"); }
    TID currentId() const { return window_->ListPage()->ListTable->RowID(grid()->row()); }
    QLineEdit* edit() const { return Control<QLineEdit>(window_, "edtSearch"); }
    // The list's first row away from every fixture patient, focused, the search closed.
    void restOnTheList();
    QList<qint64> listIds() const;

    TestServer server_;
    std::unique_ptr<TSQLModel> model_;
    std::unique_ptr<TestClient> service_;
    qint64 mo_ = 0;
    qint64 diagnosis_ = 0;
    QMap<QString, TID> ids_;
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
    TfrmMain* window_ = nullptr;
    std::unique_ptr<Session> session_;
    QString unexpected_;
};

TID TestListSearch::addPatient(const QString& fam, const QString& im, const QString& ss, int status, bool visited)
{
    TSQLRecs r;
    r.Fam = fam;
    r.Im = im;
    r.Ot = QString::fromUtf8("ПЕТРОВИЧ");
    r.SS = ss;
    r.MO = int(mo_);
    r.DSPred = int(diagnosis_);
    r.Status = status;
    r.DateMO = MakeDateTime(2018, 1, 24);
    r.DateKOD = visited ? MakeDateTime(2018, 2, 1) : QDateTime();
    const TID id = service_->Add(r);
    ids_[fam + QLatin1Char(' ') + im] = id;
    return id;
}

void TestListSearch::initTestCase()
{
    if (TestServer::external())
        QSKIP("builds its own register: needs a server of its own");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    QString error;
    QVERIFY2(StartWithServiceAccount(server_, model_, service_, &error), qPrintable(error));
    TSQLMO m;
    m.Name = QString::fromUtf8("ГП №7");
    mo_ = service_->Add(m);
    m.Name = QString::fromUtf8("ДРУГАЯ");
    const qint64 other = service_->Add(m);
    TSQLDiagnose d;
    d.Code = "C18.5";
    diagnosis_ = service_->Add(d); // the list shows patients with a diagnosis
    // one letter, two and three letters each find another patient first
    addPatient(QString::fromUtf8("ЯКОРЬ"), QString::fromUtf8("ИВАН"), "900-000-000 01", 0, true);
    addPatient(QString::fromUtf8("ААРОНОВ"), QString::fromUtf8("ИВАН"), "111-111-111 11", 0, true);
    addPatient(QString::fromUtf8("АБАШЕВ"), QString::fromUtf8("ИВАН"), "222-111-111 11", 0, true);
    addPatient(QString::fromUtf8("АБВГДЕЕВ"), QString::fromUtf8("ИВАН"), "222-333-111 11", 0, true);
    addPatient(QString::fromUtf8("АБВГДЕЕВ"), QString::fromUtf8("ВЕРА"), "222-333-444 11", 0, true);
    addPatient(QString::fromUtf8("ОТКАЗОВ"), QString::fromUtf8("ИВАН"), "555-111-111 11", 1, false);
    // a namesake of another MO is never found
    TSQLRecs stranger;
    stranger.Fam = QString::fromUtf8("АБВГДЕЕВ");
    stranger.Im = QString::fromUtf8("АЛЕКСЕЙ");
    stranger.SS = "222-333-000 00";
    stranger.MO = int(other);
    stranger.DSPred = int(diagnosis_);
    service_->Add(stranger);
    QVERIFY(AddMOUser(*service_, kLogin, kPassword, mo_) > 0);
    QVERIFY(WriteConfigFor(dir_.path(), server_.host, server_.port));
}

void TestListSearch::init()
{
    AnimationDuration = 10;
    unexpected_.clear();
    TfrmMessage::SetShownHook([this](TfrmMessage* d) {
        unexpected_ = d->lblInfo->text() + ": " + d->lblError->text();
        d->done(2);
    });
    window_ = OpenSignedInWindow(session_, dir_.path(), kLogin, kPassword);
    QVERIFY(window_);
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
}

void TestListSearch::cleanup()
{
    TfrmMessage::SetShownHook({});
    QVERIFY2(unexpected_.isEmpty(), qPrintable("unexpected dialog " + unexpected_));
    delete window_;
    window_ = nullptr;
    session_.reset();
}

QList<qint64> TestListSearch::listIds() const
{
    QList<qint64> out;
    const TSQLTable* t = window_->ListPage()->ListTable.get();
    for (int r = 1; t && r <= t->RowCount(); ++r)
        out << t->RowID(r);
    return out;
}

void TestListSearch::restOnTheList()
{
    grid()->setRow(grid()->rowOfId(ids_.value(QString::fromUtf8("ЯКОРЬ ИВАН"))));
    grid()->setFocus();
    QVERIFY(!window_->ListPage()->SearchShown());
}

void TestListSearch::typingFindsThePatient_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found");
    QTest::newRow("one letter") << QString::fromUtf8("А") << QString::fromUtf8("ААРОНОВ ИВАН");
    QTest::newRow("surname prefix") << QString::fromUtf8("АБВ") << QString::fromUtf8("АБВГДЕЕВ ИВАН");
    QTest::newRow("surname and first name") << QString::fromUtf8("АБВ ВЕ") << QString::fromUtf8("АБВГДЕЕВ ВЕРА");
    QTest::newRow("lower case is upper-cased") << QString::fromUtf8("абв ве") << QString::fromUtf8("АБВГДЕЕВ ВЕРА");
    QTest::newRow("snils prefix") << QString("222-333-4") << QString::fromUtf8("АБВГДЕЕВ ВЕРА");
    QTest::newRow("snils with a blank") << QString("222-3 99") << QString::fromUtf8("АБВГДЕЕВ ИВАН");
}

void TestListSearch::typingFindsThePatient()
{
    QFETCH(QString, typed);
    QFETCH(QString, found);
    restOnTheList();
    typeKeys(typed);
    QVERIFY(window_->ListPage()->SearchShown());
    QCOMPARE(edit()->text(), typed.toUpper());
    QTRY_COMPARE(currentId(), ids_.value(found));
    QTRY_VERIFY(Control<QFrame>(window_, "pnlSearch")->isVisible());
    QCOMPARE(Control<QLabel>(window_, "Label5")->text(), QString("Enter выбрать, Esc отмена"));
    SaveScreenshot(window_, QStringLiteral("search-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
}

void TestListSearch::enterOpensTheFoundRecordAndEscParks()
{
    restOnTheList();
    typeKeys(QString::fromUtf8("АБА"));
    const TID wanted = ids_.value(QString::fromUtf8("АБАШЕВ ИВАН"));
    QTRY_COMPARE(currentId(), wanted);
    // Esc on the search: the grid takes the focus and the panel slides away, the cursor stays
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!window_->ListPage()->SearchShown());
    QTRY_VERIFY(!Control<QFrame>(window_, "pnlSearch")->isVisible());
    QCOMPARE(QApplication::focusWidget(), grid());
    QCOMPARE(currentId(), wanted);
    // the next character opens it afresh, with that character only
    typeKeys(QString::fromUtf8("ЯК"));
    QCOMPARE(edit()->text(), QString::fromUtf8("ЯК"));
    QTRY_COMPARE(currentId(), ids_.value(QString::fromUtf8("ЯКОРЬ ИВАН")));
    typeKeys(QString::fromUtf8("\b\bАБА"));
    QTRY_COMPARE(currentId(), wanted);
    // Enter opens the record under the cursor
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(int(window_->CurrentAction), 1);
    QCOMPARE(window_->RecordPages()->EditedID, wanted);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    window_->ClientCancelClick();
}

void TestListSearch::keysTheSearchDoesNotTake()
{
    restOnTheList();
    const QList<qint64> before = listIds();
    // the first character passes as it is; later ones only when a name or SNILS holds them
    typeKeys(QString::fromUtf8("xyАБ№q!"));
    QCOMPARE(edit()->text(), QString::fromUtf8("XАБ"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // blanks only ask nothing and move nothing
    restOnTheList();
    const TID rest = currentId();
    QTest::qWait(300); // the answers to the letters before have come
    server_.takeLog();
    typeKeys(QStringLiteral("   "));
    QTest::qWait(200);
    QVERIFY(server_.takeLog().isEmpty());
    QCOMPARE(currentId(), rest);
    QCOMPARE(listIds(), before);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

void TestListSearch::matchOutsideTheListLeavesTheCursor()
{
    // "Явившиеся в ООД": the patient who declined is not in it
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    QVERIFY(!listIds().contains(ids_.value(QString::fromUtf8("ОТКАЗОВ ИВАН"))));
    restOnTheList();
    const TID rest = currentId();
    typeKeys(QString::fromUtf8("ОТК"));
    QTRY_COMPARE(Control<QLabel>(window_, "Label5")->text(), QString("Пациент не входит в показанный список"));
    QCOMPARE(currentId(), rest);
    // a match in the list says nothing more
    typeKeys(QString::fromUtf8("\b\b\bАБА"));
    QTRY_COMPARE(currentId(), ids_.value(QString::fromUtf8("АБАШЕВ ИВАН")));
    QCOMPARE(Control<QLabel>(window_, "Label5")->text(), QString("Enter выбрать, Esc отмена"));
}

void TestListSearch::slowServerEndsOnTheLastKeystroke()
{
    StallProxy proxy(server_.host, server_.port.toUShort());
    QTemporaryDir folder;
    delete window_;
    session_.reset();
    QVERIFY(WriteConfigFor(folder.path(), server_.host, proxy.portText()));
    window_ = OpenSignedInWindow(session_, folder.path(), kLogin, kPassword);
    QVERIFY(window_);
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    restOnTheList();
    // three letters typed quickly while the server holds back its answers; each keystroke
    // asks at once, none waits for the answer before it
    proxy.setHoldingAnswers(true);
    typeKeys(QString::fromUtf8("АБВ"));
    QCOMPARE(edit()->text(), QString::fromUtf8("АБВ"));
    QTRY_COMPARE(proxy.answersHeld(), 3);
    // the answers come back newest first: the older ones must not move the cursor after it
    proxy.releaseAnswersNewestFirst();
    const TID wanted = ids_.value(QString::fromUtf8("АБВГДЕЕВ ИВАН"));
    QTRY_COMPARE(currentId(), wanted);
    QTest::qWait(300);
    QCOMPARE(currentId(), wanted);
}

void TestListSearch::sortFlipsAndStays()
{
    TListPage* list = window_->ListPage();
    auto* sort = Control<QPushButton>(window_, "btnSort");
    auto* popup = Control<TfrmMenuSort>(window_, "frmMenuSort");
    QVERIFY(sort->isVisible() && sort->isEnabled());
    QCOMPARE(list->ListOrderBy, QString(" ORDER BY r.id ASC"));
    QList<qint64> ascending = listIds();
    QVERIFY(std::is_sorted(ascending.begin(), ascending.end()));
    // the pop-up opens under the button, with the record number only
    QTest::mouseClick(sort, Qt::LeftButton);
    QVERIFY(sort->isChecked());
    QTRY_COMPARE(FormAlpha(popup), 255);
    QVERIFY(Control<QPushButton>(window_, "btnOrderByNumber")->isVisible());
    QVERIFY(!Control<QPushButton>(window_, "btnOrderByDrug")->isVisible());
    SaveScreenshot(window_, QStringLiteral("sort-popup"));
    // one choice: descending, the down arrow, the pop-up gone
    QTest::mouseClick(Control<QPushButton>(window_, "btnOrderByNumber"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(list->ListOrderBy, QString(" ORDER BY r.id DESC"));
    QCOMPARE(popup->NumberImage(), QString("sort_down"));
    QTRY_VERIFY(popup->Hidden());
    QVERIFY(!sort->isChecked());
    QList<qint64> descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QTRY_COMPARE(listIds(), descending);
    // kept across a filter change and a reload
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    QList<qint64> shown = listIds();
    QVERIFY(shown.size() > 1 && std::is_sorted(shown.rbegin(), shown.rend()));
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(0);
    QVERIFY(WaitIdle(window_));
    QVERIFY(WaitFor(list->LoadRegisterList()));
    QCOMPARE(listIds(), descending);
    // the cursor rule after an add holds in descending order: the last row (the oldest record)
    window_->CurrentAction = 0;
    QVERIFY(WaitFor(list->LoadRegisterList()));
    QCOMPARE(grid()->row(), int(descending.size()));
    QCOMPARE(currentId(), descending.last());
    // a second choice: ascending again, the up arrow
    QTest::mouseClick(sort, Qt::LeftButton);
    QTRY_COMPARE(FormAlpha(popup), 255);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOrderByNumber"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(list->ListOrderBy, QString(" ORDER BY r.id ASC"));
    QCOMPARE(popup->NumberImage(), QString("sort_up"));
    QTRY_COMPARE(listIds(), ascending);
}

void TestListSearch::menuHidesTheSortPopup()
{
    auto* sort = Control<QPushButton>(window_, "btnSort");
    auto* popup = Control<TfrmMenuSort>(window_, "frmMenuSort");
    QTest::mouseClick(sort, Qt::LeftButton);
    QTRY_COMPARE(FormAlpha(popup), 255);
    // the main menu opening hides it
    window_->ToggleMenu();
    QTRY_VERIFY(popup->Hidden());
    QVERIFY(!sort->isChecked());
    QTRY_VERIFY(!popup->isVisible());
    window_->HideMenu();
    QTRY_VERIFY(window_->MenuClosed());
    // a second click while it is still fading in hides it again
    AnimationDuration = 400;
    QTest::mouseClick(sort, Qt::LeftButton);
    QTRY_VERIFY(!popup->Hidden());
    QVERIFY(FormAlpha(popup) < 255);
    QTest::mouseClick(sort, Qt::LeftButton);
    QTRY_VERIFY(popup->Hidden());
    QVERIFY(!sort->isChecked());
}

void TestListSearch::workstationRemembersCategoryAndSearch()
{
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    restOnTheList();
    typeKeys(QString::fromUtf8("АБА"));
    const TID wanted = ids_.value(QString::fromUtf8("АБАШЕВ ИВАН"));
    QTRY_COMPARE(currentId(), wanted);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // the next run on this workstation: the category, and the cursor on the patient searched for
    delete window_;
    session_.reset();
    window_ = OpenSignedInWindow(session_, dir_.path(), kLogin, kPassword, true);
    QVERIFY(window_);
    QCOMPARE(Control<QComboBox>(window_, "cbbFilter")->currentIndex(), 1);
    QTRY_COMPARE(currentId(), wanted);
    QVERIFY(!window_->ListPage()->SearchShown());
    // a fresh workstation starts with every patient and no search
    delete window_;
    session_.reset();
    window_ = OpenSignedInWindow(session_, dir_.path(), kLogin, kPassword);
    QVERIFY(window_);
    QCOMPARE(Control<QComboBox>(window_, "cbbFilter")->currentIndex(), 0);
    QCOMPARE(edit()->text(), QString());
}

QTEST_MAIN(TestListSearch)
#include "test_list_search.moc"
