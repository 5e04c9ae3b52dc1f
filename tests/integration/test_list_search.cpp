// Finding a patient as one types on the list, and the list's order, against a started server.
#include "client/session.h"
#include "client/workstation_state.h"
#include "platform/rest/iso8601.h"
#include "ui/animation.h"
#include "ui/list_page.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "ui/record_pages.h"
#include "ui/register_grid.h"
#include "ui/sort_popup.h"
#include "gui_helpers.h"
#include "register_fixture.h"
#include "stall_proxy.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace ketrilon;

using rest::MakeDateTime;

class TestListSearch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void typingFindsThePatient_data();
    void typingFindsThePatient();
    void enterOpensTheFoundRecordAndEscParks();
    void keysTheSearchDoesNotTake();
    void matchOutsideTheListLeavesTheCursor();
    void slowServerEndsOnTheLastKeystroke();
    void sortFlipsAndStays();
    void sortStaysWhenNoListComes();
    void menuHidesTheSortPopup();
    void workstationRemembersCategoryAndSearch();
    void searchWithoutMatchMovesNothing_data();
    void searchWithoutMatchMovesNothing();
    void cursorStaysOnItsRecord();
    void refreshShowsAnotherWorkstationsDelete_data();
    void refreshShowsAnotherWorkstationsDelete();

private:
    // A patient of the user's MO; its surname begins with the run's mark, its SNILS with the
    // run's digits (`ss` is the rest).
    TID addPatient(const QString& fam, const QString& im, const QString& ss, int status, bool visited);
    // What is typed to find a surname, and a SNILS, of this run.
    QString name(const QString& typed) const { return reg_.tag + typed; }
    QString snils(const QString& typed) const { return snils_ + typed; }
    TDrawGrid* grid() const { return Control<TDrawGrid>(window_, "dgList"); }
    TID currentId() const { return window_->ListPage()->ListTable()->RowID(grid()->row()); }
    QLineEdit* edit() const { return Control<QLineEdit>(window_, "edtSearch"); }
    // The list's first row away from every fixture patient, focused, the search closed.
    void restOnTheList();

    RegisterFixture reg_;
    TestWindow win_;
    TfrmMain*& window_ = win_.window;
    qint64 diagnosis_ = 0;
    QString snils_; // "NNN-NN": no SNILS of the register begins so
    QMap<QString, TID> ids_;
};

TID TestListSearch::addPatient(const QString& fam, const QString& im, const QString& ss, int status, bool visited)
{
    TSQLRecs r;
    r.Fam = name(fam);
    r.Im = im;
    r.Ot = QString::fromUtf8("ПЕТРОВИЧ");
    r.SS = snils(ss);
    r.MO = int(reg_.mo);
    r.DSPred = int(diagnosis_);
    r.Status = status;
    r.DateMO = MakeDateTime(2018, 1, 24);
    r.DateKOD = visited ? MakeDateTime(2018, 2, 1) : QDateTime();
    const TID id = reg_.Add(r);
    ids_[fam + QLatin1Char(' ') + im] = id;
    return id;
}

void TestListSearch::initTestCase()
{
    QString error;
    QVERIFY2(reg_.Start(&error), qPrintable(error));
    do {
        const quint32 n = QRandomGenerator::global()->bounded(100000u);
        snils_ = QStringLiteral("%1-%2").arg(n / 100, 3, 10, QLatin1Char('0')).arg(n % 100, 2, 10, QLatin1Char('0'));
    } while (reg_.Count(FormatSql("select count(*) from Recs where SS like ?", {snils_ + '%'})) != 0);
    const qint64 other = reg_.AddMO(QString::fromUtf8("ДРУГАЯ"));
    TSQLDiagnose d;
    d.Code = "C18.5";
    diagnosis_ = reg_.FindOrAdd(d, QStringLiteral("Code"), d.Code); // the list shows patients with a diagnosis
    QVERIFY(other > 0 && diagnosis_ > 0);
    // one letter, two and three letters each find another patient first
    QVERIFY(addPatient(QString::fromUtf8("ЯКОРЬ"), QString::fromUtf8("ИВАН"), "9-000 01", 0, true) > 0);
    QVERIFY(addPatient(QString::fromUtf8("ААРОНОВ"), QString::fromUtf8("ИВАН"), "1-111 11", 0, true) > 0);
    QVERIFY(addPatient(QString::fromUtf8("АБАШЕВ"), QString::fromUtf8("ИВАН"), "2-111 11", 0, true) > 0);
    QVERIFY(addPatient(QString::fromUtf8("АБВГДЕЕВ"), QString::fromUtf8("ИВАН"), "3-111 11", 0, true) > 0);
    QVERIFY(addPatient(QString::fromUtf8("АБВГДЕЕВ"), QString::fromUtf8("ВЕРА"), "3-444 11", 0, true) > 0);
    QVERIFY(addPatient(QString::fromUtf8("ОТКАЗОВ"), QString::fromUtf8("ИВАН"), "5-111 11", 1, false) > 0);
    // a namesake of another MO is never found
    TSQLRecs stranger;
    stranger.Fam = name(QString::fromUtf8("АБВГДЕЕВ"));
    stranger.Im = QString::fromUtf8("АЛЕКСЕЙ");
    stranger.SS = snils("3-000 00");
    stranger.MO = int(other);
    stranger.DSPred = int(diagnosis_);
    QVERIFY(reg_.Add(stranger) > 0);
    QVERIFY(win_.Prepare(reg_));
}

void TestListSearch::init()
{
    AnimationDuration = 10;
    QVERIFY(win_.Open());
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
}

void TestListSearch::cleanup()
{
    const QString unexpected = win_.Finish();
    QVERIFY2(unexpected.isEmpty(), qPrintable("unexpected dialog " + unexpected));
}

void TestListSearch::cleanupTestCase()
{
    QString error;
    QVERIFY2(reg_.Finish(&error), qPrintable(error));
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
    // after the run's mark: the patients of this run are the only ones the texts can find
    QTest::newRow("one letter") << name(QString::fromUtf8("А")) << QString::fromUtf8("ААРОНОВ ИВАН");
    QTest::newRow("surname prefix") << name(QString::fromUtf8("АБВ")) << QString::fromUtf8("АБВГДЕЕВ ИВАН");
    QTest::newRow("surname and first name") << name(QString::fromUtf8("АБВ ВЕ")) << QString::fromUtf8("АБВГДЕЕВ ВЕРА");
    QTest::newRow("lower case is upper-cased") << name(QString::fromUtf8("абв ве")).toLower() << QString::fromUtf8("АБВГДЕЕВ ВЕРА");
    QTest::newRow("snils prefix") << snils("3-4") << QString::fromUtf8("АБВГДЕЕВ ВЕРА");
    QTest::newRow("snils with a blank") << snils("3 99") << QString::fromUtf8("АБВГДЕЕВ ИВАН");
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
    typeKeys(name(QString::fromUtf8("АБА")));
    const TID wanted = ids_.value(QString::fromUtf8("АБАШЕВ ИВАН"));
    QTRY_COMPARE(currentId(), wanted);
    // Esc on the search: the grid takes the focus and the panel slides away, the cursor stays
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!window_->ListPage()->SearchShown());
    QTRY_VERIFY(!Control<QFrame>(window_, "pnlSearch")->isVisible());
    QCOMPARE(QApplication::focusWidget(), grid());
    QCOMPARE(currentId(), wanted);
    // the next character opens it afresh, with that character only
    typeKeys(name(QString::fromUtf8("ЯК")));
    QCOMPARE(edit()->text(), name(QString::fromUtf8("ЯК")));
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
    // the window's requests through a proxy that records what reaches the server
    FaultProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    restOnTheList();
    const QList<qint64> before = ListIds(window_);
    // the first character passes as it is; later ones only when a name or SNILS holds them
    typeKeys(QString::fromUtf8("xyАБ№q!"));
    QCOMPARE(edit()->text(), QString::fromUtf8("XАБ"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // blanks only ask nothing and move nothing
    restOnTheList();
    const TID rest = currentId();
    QTest::qWait(300); // the answers to the letters before have come
    const int mark = int(proxy.forwarded().size());
    typeKeys(QStringLiteral("   "));
    QTest::qWait(200);
    QCOMPARE(int(proxy.forwarded().size()), mark);
    QCOMPARE(currentId(), rest);
    QCOMPARE(ListIds(window_), before);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

void TestListSearch::matchOutsideTheListLeavesTheCursor()
{
    // "Явившиеся в ООД": the patient who declined is not in it
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    QVERIFY(!ListIds(window_).contains(ids_.value(QString::fromUtf8("ОТКАЗОВ ИВАН"))));
    restOnTheList();
    const TID rest = currentId();
    typeKeys(name(QString::fromUtf8("ОТК")));
    QTRY_COMPARE(Control<QLabel>(window_, "Label5")->text(), QString("Пациент не входит в показанный список"));
    QCOMPARE(currentId(), rest);
    // a match in the list says nothing more
    typeKeys(QString::fromUtf8("\b\b\bАБА"));
    QTRY_COMPARE(currentId(), ids_.value(QString::fromUtf8("АБАШЕВ ИВАН")));
    QCOMPARE(Control<QLabel>(window_, "Label5")->text(), QString("Enter выбрать, Esc отмена"));
}

void TestListSearch::slowServerEndsOnTheLastKeystroke()
{
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    restOnTheList();
    // three letters typed quickly on a slow network whose answers overtake each other: the
    // answer to the first letter comes last, the one to all three first
    const QList<QPair<QString, int>> delays = {{"'" + name(QString::fromUtf8("А%'")), 900},
                                               {"'" + name(QString::fromUtf8("АБ%'")), 600},
                                               {"'" + name(QString::fromUtf8("АБВ%'")), 100}};
    for (const auto& [like, delay] : delays) {
        FaultRule rule = FaultRule::on({}, Fault::SlowAnswer, like.toUtf8());
        rule.delayMs = delay;
        rule.times = 1;
        proxy.addRule(rule);
    }
    typeKeys(name(QString::fromUtf8("АБВ")));
    QCOMPARE(edit()->text(), name(QString::fromUtf8("АБВ")));
    const TID wanted = ids_.value(QString::fromUtf8("АБВГДЕЕВ ИВАН"));
    QTRY_COMPARE(currentId(), wanted);
    QTRY_COMPARE(proxy.hits(), 3); // every keystroke asked at once
    QTest::qWait(1000); // the older answers have come by now and must not move the cursor
    QTest::qWait(300);
    QCOMPARE(currentId(), wanted);
}

void TestListSearch::sortFlipsAndStays()
{
    TListPage* list = window_->ListPage();
    auto* sort = Control<QPushButton>(window_, "btnSort");
    auto* popup = Control<TfrmMenuSort>(window_, "frmMenuSort");
    QVERIFY(sort->isVisible() && sort->isEnabled());
    QCOMPARE(list->ListOrderBy(), QString(" ORDER BY r.id ASC"));
    QList<qint64> ascending = ListIds(window_);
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
    QCOMPARE(list->ListOrderBy(), QString(" ORDER BY r.id DESC"));
    QCOMPARE(popup->NumberImage(), QString("sort_down"));
    QTRY_VERIFY(popup->Hidden());
    QVERIFY(!sort->isChecked());
    QList<qint64> descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QTRY_COMPARE(ListIds(window_), descending);
    // kept across a filter change and a reload
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    QList<qint64> shown = ListIds(window_);
    QVERIFY(shown.size() > 1 && std::is_sorted(shown.rbegin(), shown.rend()));
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(0);
    QVERIFY(WaitIdle(window_));
    QVERIFY(WaitFor(list->LoadRegisterList()));
    QCOMPARE(ListIds(window_), descending);
    // a reload keeps the cursor on its record, also after an add; the rule of the last row
    // (the oldest record in descending order) is for a record no longer there
    window_->CurrentAction = 0;
    grid()->setRow(2);
    const TID second = currentId();
    QVERIFY(WaitFor(list->LoadRegisterList()));
    QCOMPARE(currentId(), second);
    // a second choice: ascending again, the up arrow
    QTest::mouseClick(sort, Qt::LeftButton);
    QTRY_COMPARE(FormAlpha(popup), 255);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOrderByNumber"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(list->ListOrderBy(), QString(" ORDER BY r.id ASC"));
    QCOMPARE(popup->NumberImage(), QString("sort_up"));
    QTRY_COMPARE(ListIds(window_), ascending);
}

void TestListSearch::sortStaysWhenNoListComes()
{
    FaultProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    TListPage* list = window_->ListPage();
    auto* popup = Control<TfrmMenuSort>(window_, "frmMenuSort");
    QCOMPARE(list->ListOrderBy(), QString(" ORDER BY r.id ASC"));
    const QString image = popup->NumberImage();
    const QList<qint64> ascending = ListIds(window_);
    QString said;
    TfrmMessage::SetShownHook([&](TfrmMessage* d) {
        said = d->lblInfo->text();
        d->done(2);
    });
    // the list in the new order does not come: the list, its order and the arrow stay
    proxy.addFault("GET root", Fault::ServerError, "DESC");
    QTest::mouseClick(Control<QPushButton>(window_, "btnSort"), Qt::LeftButton);
    QTRY_COMPARE(FormAlpha(popup), 255);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOrderByNumber"), Qt::LeftButton);
    QTRY_VERIFY(!said.isEmpty());
    QVERIFY(WaitIdle(window_));
    QCOMPARE(list->ListOrderBy(), QString(" ORDER BY r.id ASC"));
    QCOMPARE(popup->NumberImage(), image);
    QCOMPARE(ListIds(window_), ascending);
    QVERIFY(WaitFor(list->LoadRegisterList())); // a reload keeps the order shown
    QCOMPARE(ListIds(window_), ascending);
    // once the server answers, the same choice gives the descending list
    proxy.clearFaults();
    QTest::mouseClick(Control<QPushButton>(window_, "btnSort"), Qt::LeftButton);
    QTRY_COMPARE(FormAlpha(popup), 255);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOrderByNumber"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(list->ListOrderBy(), QString(" ORDER BY r.id DESC"));
    QCOMPARE(popup->NumberImage(), QString("sort_down"));
    QList<qint64> descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QTRY_COMPARE(ListIds(window_), descending);
    win_.WatchDialogs();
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
    typeKeys(name(QString::fromUtf8("АБА")));
    const TID wanted = ids_.value(QString::fromUtf8("АБАШЕВ ИВАН"));
    QTRY_COMPARE(currentId(), wanted);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // the next run on this workstation: the category, and the cursor on the patient searched for
    win_.Close();
    QVERIFY(win_.Open(true));
    QCOMPARE(Control<QComboBox>(window_, "cbbFilter")->currentIndex(), 1);
    QTRY_COMPARE(currentId(), wanted);
    QVERIFY(!window_->ListPage()->SearchShown());
    // a fresh workstation starts with every patient and no search
    win_.Close();
    QVERIFY(win_.Open());
    QCOMPARE(Control<QComboBox>(window_, "cbbFilter")->currentIndex(), 0);
    QCOMPARE(edit()->text(), QString());
}

void TestListSearch::searchWithoutMatchMovesNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("a surname nobody has") << name(QString::fromUtf8("ЩЮЪ"));
    QTest::newRow("a word nobody has") << name(QString::fromUtf8("ТЕСТ"));
    QTest::newRow("a SNILS prefix nobody has") << snils("7-7");
}

void TestListSearch::searchWithoutMatchMovesNothing()
{
    QFETCH(QString, typed);
    restOnTheList();
    const TID rest = currentId();
    typeKeys(typed);
    QTRY_COMPARE(Control<QLabel>(window_, "Label5")->text(), QString::fromUtf8("Не найдено"));
    QCOMPARE(edit()->text(), typed.toUpper()); // the text stays, to be corrected
    QCOMPARE(currentId(), rest);
    // Enter opens nobody: not the patient who happens to be under the cursor
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    QVERIFY(!window_->TabVisible(Control<QWidget>(window_, "tsDataPat")));
    QCOMPARE(currentId(), rest);
    // a text that found nobody is not brought back at the next start
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!window_->ListPage()->SearchShown());
    QCOMPARE(LoadWorkstationState().searchText, QString());
    // once a letter less finds someone, Enter opens that patient
    restOnTheList();
    typeKeys(name(QString::fromUtf8("АБАЩ")));
    QTRY_COMPARE(Control<QLabel>(window_, "Label5")->text(), QString::fromUtf8("Не найдено"));
    typeKeys(QStringLiteral("\b"));
    QTRY_COMPARE(currentId(), ids_.value(QString::fromUtf8("АБАШЕВ ИВАН")));
    QCOMPARE(Control<QLabel>(window_, "Label5")->text(), QString("Enter выбрать, Esc отмена"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->RecordPages()->EditedID, ids_.value(QString::fromUtf8("АБАШЕВ ИВАН")));
    window_->ClientCancelClick();
}

void TestListSearch::cursorStaysOnItsRecord()
{
    TListPage* list = window_->ListPage();
    const TID wanted = ids_.value(QString::fromUtf8("АБАШЕВ ИВАН"));
    grid()->setRow(grid()->rowOfId(wanted));
    grid()->setFocus();
    // the order flipped: another row, the same patient
    QTest::mouseClick(Control<QPushButton>(window_, "btnSort"), Qt::LeftButton);
    QTRY_COMPARE(FormAlpha(Control<TfrmMenuSort>(window_, "frmMenuSort")), 255);
    QTest::mouseClick(Control<QPushButton>(window_, "btnOrderByNumber"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(list->ListOrderBy(), QString(" ORDER BY r.id DESC"));
    QCOMPARE(currentId(), wanted);
    // a category that holds it, then all patients again, then a refresh
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(1);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(currentId(), wanted);
    Control<QComboBox>(window_, "cbbFilter")->setCurrentIndex(0);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(currentId(), wanted);
    QTest::keyClick(grid(), Qt::Key_F5);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(currentId(), wanted);
}

void TestListSearch::refreshShowsAnotherWorkstationsDelete_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("F5") << true;
    QTest::newRow("Обновить") << false;
}

void TestListSearch::refreshShowsAnotherWorkstationsDelete()
{
    QFETCH(bool, byKey);
    // a patient another workstation enters, then deletes while this list shows it
    const TID gone = addPatient(QString::fromUtf8("УДАЛЯЕМЫЙ"), QString::fromUtf8("ИВАН"), "6-111 11", 0, true);
    QVERIFY(gone > 0);
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    const int before = int(ListIds(window_).size());
    QVERIFY(ListIds(window_).contains(gone));
    restOnTheList();
    const TID rest = currentId();
    QVERIFY(reg_.service->Delete(TSQLRecs::Info(), gone));
    QVERIFY(ListIds(window_).contains(gone)); // nothing tells the list by itself
    if (byKey) {
        QTest::keyClick(grid(), Qt::Key_F5);
    } else {
        auto* refresh = Control<QPushButton>(window_, "btnRefresh");
        QVERIFY(refresh->isVisible() && refresh->isEnabled());
        QTest::mouseClick(refresh, Qt::LeftButton);
    }
    QVERIFY(WaitIdle(window_));
    QVERIFY(!ListIds(window_).contains(gone));
    QCOMPARE(int(ListIds(window_).size()), before - 1);
    QCOMPARE(Control<QLabel>(window_, "lblCountInfo")->text(), QString::fromUtf8("Кол-во записей: %1").arg(before - 1));
    QCOMPARE(currentId(), rest);
}

QTEST_MAIN(TestListSearch)
#include "test_list_search.moc"
