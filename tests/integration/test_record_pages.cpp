// The patient record pages against a started server: typing a record in, the checks, editing,
// page visibility, deleting, and a refused write.
#include "client/session.h"
#include "client/clock.h"
#include "client/config.h"
#include "client/connection.h"
#include "ui/animation.h"
#include "ui/date_edit.h"
#include "gui_helpers.h"
#include "client/login.h"
#include "ui/main_window.h"
#include "ui/message_dialog.h"
#include "client/paths.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "ui/record_pages.h"
#include "ui/record_widgets.h"
#include "record/checks.h"
#include "ui/register_grid.h"
#include "register/register_list.h"
#include "schema/sql_params.h"
#include "register_fixture.h"
#include "stall_proxy.h"
#include "window_test.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QDialog>
#include <QtTest>

using namespace ketrilon;

using rest::MakeDateTime;

class TestRecordPages : public WindowTest
{
    Q_OBJECT
private Q_SLOTS:
    void stalledServerLeavesTheWindowResponsive();
    void leavingTheFormDuringASaveWritesNothing();
    void closedWindowEndsItsFlowsFirst();
    void programQuitsOnceItsClosedWindowHasNoFlow();
    void addPatientByTyping();
    void duplicateSnilsOnAddOnly();
    void editChangesOnlyTheEditablePages();
    void pageVisibility_data();
    void pageVisibility();
    void addAfterViewingLeavesNothing();
    void declinedDeletionChangesNothing();
    void deletionSendsBlobBeforeDelete();
    void refusedUpdateKeepsTheEntries();
    void namesakeWarnsAndNeverBlocks();
    void changeOnAnotherWorkstationIsNotOverwritten();
    void busySignGivesWayToADialog();
    void arrowKeysChangeNoToggle_data();
    void arrowKeysChangeNoToggle();
    void leavingChangedPagesAsks_data();
    void leavingChangedPagesAsks();
    void namesRefuseWhatIsNoName_data();
    void namesRefuseWhatIsNoName();
    void checkMessageNamesTheField_data();
    void checkMessageNamesTheField();
    void datesAndSnilsAsTyped();
    void keyboardOnlyAdd();
    void savedForAnotherMOIsSaidWhere();

private:
    void AddRegisterData() override;
    // A patient of the user's MO, its surname with the run's mark.
    TID addPatient(const QString& fam, const QString& ss, const QDate& visit = {}, qint64 dsOkon = 0, const QDate& ended = {});
    int rowOf(TID id) const { return Control<TDrawGrid>(window_, "dgList")->rowOfId(id); }
    TRecordPages* pages() const { return window_->RecordPages(); }
    // The record opened and changed; a flow waits for the administrator's password in its
    // dialog, a save and a diagnosis look-up for `proxy`, stalled: three flows of the window.
    void leaveFlowsWaiting(StallProxy& proxy, TID id);
    // The window deleted and the stalled server let go: the record as the server then holds it.
    TSQLRecs storedAfterTheWindow(StallProxy& proxy, TID id);
    // A new record's pages filled with entries that pass every check.
    void fillValidNewRecord(const QString& fam);
    // After the save of the patient both typing tests enter: back on the list, and the patient
    // of `snils` as the server stored it (in `stored`).
    void checkTypedPatientSaved(const QString& snils, const QString& fam, TSQLRecs& stored);

    QMap<QString, qint64> diagnoses_;
    QMap<QString, QString> descriptions_; // of the diagnoses, as the server holds them
    qint64 doctor_ = 0;
    QString doctorText_; // the doctor as the pickers show it
};

TID TestRecordPages::addPatient(const QString& fam, const QString& ss, const QDate& visit, qint64 dsOkon, const QDate& ended)
{
    TSQLRecs r = reg_.Patient(fam, ss);
    r.VrachMO = int(doctor_);
    r.DSPred = int(diagnoses_.value("C18.5"));
    r.DateMO = MakeDateTime(2018, 1, 24);
    r.DateKOD = visit.isValid() ? MakeDateTime(visit) : QDateTime();
    r.VrachKOD = 0;
    r.DSOkon = int(dsOkon);
    r.Stad = visit.isValid() ? "II" : "";
    r.CommentKOD = visit.isValid() ? QString::fromUtf8("ПРИНЯТ") : QString();
    r.DateKODOkon = ended.isValid() ? MakeDateTime(ended) : QDateTime();
    r.LechMesto = ended.isValid() ? 2 : 0;
    r.CommentMO = QString::fromUtf8("ПРЕЖНИЙ КОММЕНТАРИЙ");
    r.ObslUzi = MakeDateTime(2018, 1, 10);
    return reg_.Add(r);
}

void TestRecordPages::AddRegisterData()
{
    for (const char* code : {"C18.5", "C18.7", "D12"}) {
        TSQLDiagnose d;
        d.Code = QString::fromLatin1(code);
        d.Desc = QString::fromUtf8("ОПИСАНИЕ ") + d.Code;
        diagnoses_[d.Code] = reg_.FindOrAdd(d, QStringLiteral("Code"), d.Code);
        descriptions_[d.Code] = d.Desc;
        QVERIFY(diagnoses_[d.Code] > 0);
    }
    TSQLVrach v = reg_.Doctor(QString::fromUtf8("СОКОЛОВА"), QString::fromUtf8("ТЕРАПЕВТ"), reg_.mo);
    doctor_ = reg_.Add(v);
    doctorText_ = v.Fam + QString::fromUtf8(" И. П., ТЕРАПЕВТ");
    // at least two ways of confirmation to choose from, in the server's order
    for (const char* name : {"ГИСТОЛОГИЧЕСКИ", "ЦИТОЛОГИЧЕСКИ"}) {
        TSQLPodtv p;
        p.Name = reg_.Unique(QString::fromUtf8(name));
        QVERIFY(reg_.Add(p) > 0);
    }
}

void TestRecordPages::addPatientByTyping()
{
    const QString snils = reg_.Snils();
    QString digits = snils;
    digits.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    const QString fam = reg_.Unique(QString::fromUtf8("НОВИКОВ"));
    // the doctor is taken by itself when the MO has no other
    const bool onlyDoctor = reg_.Count(FormatSql("select count(*) from Vrach where MO = ?", {reg_.mo})) == 1;
    QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    QCOMPARE(Control<QComboBox>(window_, "cbbMO")->currentText(), reg_.moName);
    QVERIFY(Control<QPushButton>(window_, "btnStatusLech")->isChecked());
    typeText(Control<QComboBox>(window_, "cbbFam")->lineEdit(), fam.toLower());
    typeText(Control<QComboBox>(window_, "cbbIm")->lineEdit(), QString::fromUtf8("пётр"));
    typeText(Control<QComboBox>(window_, "cbbOt")->lineEdit(), QString::fromUtf8("андреевич"));
    typeText(Control<TDateEdit>(window_, "dedtDr")->lineEdit(), "17.05.1960");
    QTest::mouseClick(Control<QPushButton>(window_, "btnSexM"), Qt::LeftButton);
    Control<QLineEdit>(window_, "edtSS")->setFocus();
    typeText(Control<QLineEdit>(window_, "edtSS"), digits);
    QCOMPARE(Control<QLineEdit>(window_, "edtSS")->text(), snils);
    typeText(Control<QLineEdit>(window_, "edtPolis"), "7777000011112222");
    typeText(Control<QComboBox>(window_, "cbbRegion")->lineEdit(), QString::fromUtf8("район а"));
    typeText(Control<QComboBox>(window_, "cbbLocality")->lineEdit(), QString::fromUtf8("с. верхнее"));
    typeText(Control<QComboBox>(window_, "cbbStreet")->lineEdit(), QString::fromUtf8("садовая"));
    typeText(Control<QLineEdit>(window_, "edtHouse"), "5");
    Control<QTabWidget>(window_, "pcMain")->setCurrentWidget(Control<QWidget>(window_, "tsDataMO"));
    typeText(Control<TDateEdit>(window_, "dedtDateMO")->lineEdit(), "24.01.2018");
    auto* vrach = Control<QComboBox>(window_, "cbbVrachMO");
    if (onlyDoctor)
        QCOMPARE(vrach->currentText(), doctorText_); // the only doctor
    else
        vrach->setCurrentIndex(vrach->findData(doctor_));
    QCOMPARE(vrach->currentText(), doctorText_);
    Control<QLineEdit>(window_, "edtDSPred")->setFocus();
    typeText(Control<QLineEdit>(window_, "edtDSPred"), "c185");
    QCOMPARE(Control<QLineEdit>(window_, "edtDSPred")->text(), QString("C18.5"));
    QTRY_COMPARE(Control<QLabel>(window_, "lblDSPredInfo")->text(), descriptions_.value("C18.5")); // the server's answer
    Control<QComboBox>(window_, "cbbPodtv")->setCurrentIndex(1);
    typeText(Control<TDateEdit>(window_, "dedtObslFLG")->lineEdit(), "10.01.2018");
    Control<QTextEdit>(window_, "mCommentMO")->setFocus();
    typeText(Control<QTextEdit>(window_, "mCommentMO"), QString::fromUtf8("  кавычка ' и \"двойная\""));
    QTest::keyClick(Control<QTextEdit>(window_, "mCommentMO"), Qt::Key_Return);
    QTest::mouseClick(Control<QPushButton>(window_, "btnSave"), Qt::LeftButton);
    TSQLRecs stored;
    checkTypedPatientSaved(snils, fam, stored);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(stored.Dr, MakeDateTime(1960, 5, 17));
    QCOMPARE(stored.MOCreator, 0);
    QCOMPARE(stored.DateMO, MakeDateTime(2018, 1, 24));
    QCOMPARE(stored.Podtv, 2);
    QCOMPARE(stored.ObslFLG, MakeDateTime(2018, 1, 10));
    QVERIFY(!stored.ObslRG.isValid());
    QCOMPARE(stored.CommentMO, QString::fromUtf8("КАВЫЧКА ' И \"ДВОЙНАЯ\"")); // typed in upper case, trimmed
    QCOMPARE(stored.Status, 0);
    QVERIFY(stored.Created > 0);
    // back on the reloaded list, the cursor on the new record, and "Сохранить" gone with the page
    QCOMPARE(window_->ListPage()->ListTable()->GetAsInt64(Control<TDrawGrid>(window_, "dgList")->row(), 0), stored.ID);
    QVERIFY(!Control<QPushButton>(window_, "btnSave")->isEnabled());
    QTRY_VERIFY(!Control<QFrame>(window_, "pnlSaveHolder")->isVisible());
    QVERIFY(Control<QPushButton>(window_, "btnEdit")->isEnabled());
}

void TestRecordPages::duplicateSnilsOnAddOnly()
{
    const QString snils = reg_.Snils();
    const TID id = addPatient(QString::fromUtf8("ДУБЛЬ"), snils);
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    window_->Dispatch(0);
    QVERIFY(WaitIdle(window_));
    Control<QLineEdit>(window_, "edtSS")->setText(snils);
    TfrmMessage::SetNextAnswer(2);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Внимание"));
    // the day the record was entered, not its referral date (24.01.2018)
    TSQLRecs stored;
    QVERIFY(reg_.service->Retrieve(id, stored));
    QVERIFY(stored.Created > 0);
    QVERIFY(TfrmMessage::LastCall()->text.startsWith(QString::fromUtf8("Пациент с таким СНИЛС уже присутствует в ") + reg_.moName +
                                                     QString::fromUtf8("\n\rДата ввода записи: ") +
                                                     rest::TimeLogToDateTime(stored.Created).toString("dd.MM.yyyy")));
    QCOMPARE(FrameColor(Control<QLineEdit>(window_, "edtSS")), 1381887);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat")); // still open
    QVERIFY(QApplication::focusWidget() == Control<QComboBox>(window_, "cbbFam") || QApplication::focusWidget() == Control<QComboBox>(window_, "cbbFam")->lineEdit()); // the first wrong field
    window_->ClientCancelClick();
    // editing that very record does not refuse its own SNILS
    window_->CurrentAction = 1;
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
    window_->Dispatch(1);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(Control<QLineEdit>(window_, "edtSS")->text(), snils);
    QCOMPARE(Control<QComboBox>(window_, "cbbFam")->currentText(), reg_.Unique(QString::fromUtf8("ДУБЛЬ")));
    const int calls = TfrmMessage::CallCount();
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::CallCount(), calls);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
}

void TestRecordPages::editChangesOnlyTheEditablePages()
{
    const TID id = addPatient(QString::fromUtf8("ЯВЛЯВШИЙСЯ"), reg_.Snils(), QDate(2018, 2, 1), diagnoses_.value("C18.7"));
    TSQLRecs before;
    QVERIFY(reg_.service->Retrieve(id, before));
    win_.OpenRecord(id);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(Control<QLineEdit>(window_, "edtDSOkon")->text(), QString("C18.7"));
    Control<QComboBox>(window_, "cbbFam")->setEditText(QString::fromUtf8("ИЗМЕНЕННЫЙ"));
    QTest::mouseClick(Control<QPushButton>(window_, "btnStatusOtkaz"), Qt::LeftButton);
    Control<QLineEdit>(window_, "edtStad")->setText("IV"); // a read-only page's field: never saved
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    TSQLRecs after;
    QVERIFY(reg_.service->Retrieve(id, after));
    QCOMPARE(after.Fam, QString::fromUtf8("ИЗМЕНЕННЫЙ"));
    QCOMPARE(after.Status, 1);
    QCOMPARE(after.Stad, before.Stad);
    QCOMPARE(after.DateKOD, before.DateKOD);
    QCOMPARE(after.DSOkon, before.DSOkon);
    QCOMPARE(after.CommentKOD, before.CommentKOD);
    QCOMPARE(after.Created, before.Created);
    QCOMPARE(after.SS, before.SS);
    QCOMPARE(after.ObslUzi, before.ObslUzi);
}

void TestRecordPages::pageVisibility_data()
{
    QTest::addColumn<QDate>("visit");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QDate>("ended");
    QTest::addColumn<bool>("dispensary");
    QTest::addColumn<bool>("stage");
    QTest::addColumn<bool>("result");
    QTest::newRow("no visit") << QDate() << "" << QDate() << false << false << false;
    QTest::newRow("visit, C code") << QDate(2018, 2, 1) << "C18.7" << QDate() << true << true << false;
    QTest::newRow("visit, D code") << QDate(2018, 2, 1) << "D12" << QDate() << true << false << false;
    QTest::newRow("treatment ended") << QDate(2018, 2, 1) << "C18.7" << QDate(2018, 4, 1) << true << true << true;
}

void TestRecordPages::pageVisibility()
{
    QFETCH(QDate, visit);
    QFETCH(QString, code);
    QFETCH(QDate, ended);
    QFETCH(bool, dispensary);
    QFETCH(bool, stage);
    QFETCH(bool, result);
    const TID id = addPatient(QString::fromUtf8("ВИДИМОСТЬ"), reg_.Snils(), visit, diagnoses_.value(code), ended);
    win_.OpenRecord(id);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window_->TabVisible(Control<QWidget>(window_, "tsDataKOD")), dispensary);
    QVERIFY(!Control<QWidget>(window_, "tsDataKOD")->isEnabled()); // grey and read-only
    QCOMPARE(Control<QFrame>(window_, "pnlNapravStad")->isVisibleTo(Control<QWidget>(window_, "tsDataKOD")), stage);
    QCOMPARE(window_->TabVisible(Control<QWidget>(window_, "tsDataRez")), result);
    QVERIFY(!Control<QWidget>(window_, "tsDataRez")->isEnabled()); // nothing on it is saved
    QCOMPARE(Control<QCheckBox>(window_, "cbLechEnd")->isChecked(), result);
    if (result)
        QCOMPARE(Control<QComboBox>(window_, "cbbLechMesto")->currentText(), QString::fromUtf8("ПАЛЛИАТИВНОЕ"));
    QVERIFY(!window_->TabVisible(Control<QWidget>(window_, "tsDataNazn"))); // no drug entries
    window_->ClientCancelClick();
    reg_.service->Delete(TSQLRecs::Info(), id);
}

void TestRecordPages::addAfterViewingLeavesNothing()
{
    const TID id = addPatient(QString::fromUtf8("ПРОСМОТРЕННЫЙ"), reg_.Snils(), QDate(2018, 2, 1));
    TSQLRecs r;
    reg_.service->Retrieve(id, r);
    r.Status = 2;
    r.Sex = QString::fromUtf8("Ж");
    reg_.service->Update(r);
    win_.OpenRecord(id);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(Control<QPushButton>(window_, "btnStatusUmer")->isChecked());
    QVERIFY(Control<QPushButton>(window_, "btnSexW")->isChecked());
    QVERIFY(!Control<QTextEdit>(window_, "mCommentMO")->toPlainText().isEmpty());
    window_->ClientCancelClick();
    window_->Dispatch(0);
    QVERIFY(WaitIdle(window_));
    for (QComboBox* c : {Control<QComboBox>(window_, "cbbFam"), Control<QComboBox>(window_, "cbbIm"), Control<QComboBox>(window_, "cbbOt"), Control<QComboBox>(window_, "cbbRegion"), Control<QComboBox>(window_, "cbbLocality"), Control<QComboBox>(window_, "cbbStreet")})
        QVERIFY2(c->currentText().isEmpty(), qPrintable(c->objectName()));
    for (QLineEdit* e : {Control<QLineEdit>(window_, "edtSS"), Control<QLineEdit>(window_, "edtPolis"), Control<QLineEdit>(window_, "edtHouse"), Control<QLineEdit>(window_, "edtFlat"), Control<QLineEdit>(window_, "edtDSPred")})
        QVERIFY2(e->text().isEmpty(), qPrintable(e->objectName()));
    for (TDateEdit* d : {Control<TDateEdit>(window_, "dedtDr"), Control<TDateEdit>(window_, "dedtDateMO"), Control<TDateEdit>(window_, "dedtObslRG"), Control<TDateEdit>(window_, "dedtObslUzi"), Control<TDateEdit>(window_, "dedtObslFGDS"), Control<TDateEdit>(window_, "dedtObslKalon"), Control<TDateEdit>(window_, "dedtObslFLG")})
        QVERIFY2(!d->date().isValid(), qPrintable(d->objectName()));
    QVERIFY(Control<QTextEdit>(window_, "mCommentMO")->toPlainText().isEmpty());
    QCOMPARE(Control<QComboBox>(window_, "cbbPodtv")->currentIndex(), -1);
    QVERIFY(Control<QPushButton>(window_, "btnStatusLech")->isChecked()); // a new record is under treatment
    QVERIFY(!Control<QPushButton>(window_, "btnSexW")->isChecked() && !Control<QPushButton>(window_, "btnSexM")->isChecked()); // and has no sex yet
    // nothing typed yet: no verdict on a code nobody entered
    QVERIFY(Control<QLabel>(window_, "lblDSPredInfo")->text().isEmpty());
    QVERIFY(!window_->TabVisible(Control<QWidget>(window_, "tsDataKOD")));
    // saving without a sex marks the group red
    TfrmMessage::SetNextAnswer(2);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(Control<QPushButton>(window_, "btnSexW")->property("frameColour").toInt(), 1381887);
    QCOMPARE(FrameColor(Control<QComboBox>(window_, "cbbFam")), 1381887);
    QCOMPARE(FrameColor(Control<QLineEdit>(window_, "edtFlat")), 12632256); // optional and empty: silver
    window_->ClientCancelClick();
}

void TestRecordPages::declinedDeletionChangesNothing()
{
    const TID id = addPatient(QString::fromUtf8("ОСТАЕТСЯ"), reg_.Snils());
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
    const int rows = window_->ListPage()->ListTable()->RowCount();
    TfrmMessage::SetNextAnswer(2);
    window_->Dispatch(2);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->type, msgtButton);
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Удаление записи"));
    QCOMPARE(TfrmMessage::LastCall()->text, QString("Вы действительно хотите удалить выбранную запись?"));
    TSQLRecs still;
    QVERIFY(reg_.service->Retrieve(id, still));
    QCOMPARE(window_->ListPage()->ListTable()->RowCount(), rows);
    QCOMPARE(Control<TDrawGrid>(window_, "dgList")->row(), rowOf(id));
}

void TestRecordPages::deletionSendsBlobBeforeDelete()
{
    const TID id = addPatient(QString::fromUtf8("УДАЛЯЕМЫЙ"), reg_.Snils());
    // the window's requests through a proxy that records what reaches the server
    FaultProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
    TfrmMessage::SetNextAnswer(1);
    QTest::mouseClick(Control<QPushButton>(window_, "btnDel"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    TSQLRecs gone;
    QVERIFY(!reg_.service->Retrieve(id, gone));
    QCOMPARE(rowOf(id), 0);
    // the blob service first, then the deletion
    const int blob = proxy.forwardedIndex("DELETE root/Recs/" + QByteArray::number(id) + "/blob?");
    const int del = proxy.forwardedIndex("DELETE root/Recs/" + QByteArray::number(id) + '?');
    QVERIFY2(blob >= 0 && del > blob, proxy.forwarded().join('\n').constData());
}

void TestRecordPages::refusedUpdateKeepsTheEntries()
{
    const TID id = addPatient(QString::fromUtf8("НЕ СОХРАНИТСЯ"), reg_.Snils());
    win_.OpenRecord(id);
    if (QTest::currentTestFailed())
        return;
    Control<QComboBox>(window_, "cbbFam")->setEditText(QString::fromUtf8("НОВАЯ ФАМИЛИЯ"));
    reg_.service->Delete(TSQLRecs::Info(), id); // someone else removed the record meanwhile
    TfrmMessage::SetNextAnswer(2);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Ошибка!"));
    // the record is gone: said so, not taken for an outage
    QCOMPARE(TfrmMessage::LastCall()->text, QString("Ошибка при изменении записи\n\rЗапись не найдена на сервере."));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    QCOMPARE(Control<QComboBox>(window_, "cbbFam")->currentText(), QString::fromUtf8("НОВАЯ ФАМИЛИЯ"));
    QCOMPARE(Control<QPushButton>(window_, "btnClose")->text(), QString("Отмена"));
}

void TestRecordPages::stalledServerLeavesTheWindowResponsive()
{
    const TID id = addPatient(QString::fromUtf8("ЗАДЕРЖКА"), reg_.Snils());
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
    const int calls = TfrmMessage::CallCount();

    proxy.setStalled(true);
    window_->Dispatch(1); // the record is asked for, and no answer comes
    QTRY_VERIFY(Control<QFrame>(window_, "pnlBusy")->isVisible());
    QCOMPARE(Control<QPushButton>(window_, "btnBusyCancel")->text(), QString("Отмена"));
    QVERIFY(!Control<QPushButton>(window_, "btnAdd")->isEnabled() && !Control<QPushButton>(window_, "btnDel")->isEnabled()); // no second flow meanwhile
    // the window still takes input: the help page opens and closes
    QTest::keyClick(Control<TDrawGrid>(window_, "dgList"), Qt::Key_F1);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsHelp"));
    QTest::keyClick(Control<QLabel>(window_, "lblHelp"), Qt::Key_Escape);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    // "Отмена" ends the wait as if the server had not answered: no pages, no message
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
    window_->Dispatch(1);
    QTRY_VERIFY(Control<QFrame>(window_, "pnlBusy")->isVisible());
    QTest::mouseClick(Control<QPushButton>(window_, "btnBusyCancel"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_, 3000));
    QVERIFY(!Control<QFrame>(window_, "pnlBusy")->isVisible());
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    QVERIFY(!window_->TabVisible(Control<QWidget>(window_, "tsDataPat")));
    QCOMPARE(TfrmMessage::CallCount(), calls);
    QVERIFY(Control<QPushButton>(window_, "btnAdd")->isEnabled() && Control<QPushButton>(window_, "btnEdit")->isEnabled());

    // the next action works once the server answers again
    proxy.setStalled(false);
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
    window_->Dispatch(1);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->RecordPages()->EditedID, id);
    QCOMPARE(Control<QComboBox>(window_, "cbbFam")->currentText(), reg_.Unique(QString::fromUtf8("ЗАДЕРЖКА")));
    window_->ClientCancelClick();
}

void TestRecordPages::leavingTheFormDuringASaveWritesNothing()
{
    const TID id = addPatient(QString::fromUtf8("НЕТРОНУТЫЙ"), reg_.Snils());
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    const int calls = TfrmMessage::CallCount();

    // opens the record, changes it and starts a save that waits for the server
    auto startStalledSave = [&] {
        Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
        window_->Dispatch(1);
        QVERIFY(WaitIdle(window_));
        Control<QComboBox>(window_, "cbbFam")->setEditText(QString::fromUtf8("ИЗМЕНЕННЫЙ"));
        proxy.setStalled(true);
        window_->btnSaveClick();
        QTRY_VERIFY(Control<QFrame>(window_, "pnlBusy")->isVisible());
    };

    // the form is left ("Отмена") while its save waits for the server
    startStalledSave();
    window_->ClientCancelClick();
    QVERIFY(WaitIdle(window_, 3000));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    QCOMPARE(TfrmMessage::CallCount(), calls); // a cancelled save says nothing
    proxy.setStalled(false);
    QTest::qWait(300); // whatever was held back has had its chance to arrive
    TSQLRecs stored;
    QVERIFY(reg_.service->Retrieve(id, stored));
    QCOMPARE(stored.Fam, reg_.Unique(QString::fromUtf8("НЕТРОНУТЫЙ")));

    // the whole window goes while a save waits: nothing resumes on it, nothing is written
    startStalledSave();
    delete window_;
    window_ = nullptr;
    proxy.setStalled(false);
    QTest::qWait(300);
    QVERIFY(reg_.service->Retrieve(id, stored));
    QCOMPARE(stored.Fam, reg_.Unique(QString::fromUtf8("НЕТРОНУТЫЙ")));
    QCOMPARE(TfrmMessage::CallCount(), calls);
}

void TestRecordPages::leaveFlowsWaiting(StallProxy& proxy, TID id)
{
    // a flow waits for the administrator's password, in its dialog
    window_->Dispatch(int(TPageHost::Action::Settings));
    QVERIFY(WaitIdle(window_));
    QTest::mouseClick(Control<QPushButton>(window_, "btnAddUser"), Qt::LeftButton);
    QTRY_VERIFY(Control<QDialog>(window_, "dlgAdminPassword")->isVisible());
    window_->ClientCancelClick();
    // the record opened; then a save and a diagnosis look-up wait for a server that stalls
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
    window_->Dispatch(int(TPageHost::Action::Edit));
    QVERIFY(WaitIdle(window_));
    QTRY_COMPARE(window_->RunningFlows(), 1);
    Control<QComboBox>(window_, "cbbFam")->setEditText(QString::fromUtf8("ИЗМЕНЁННЫЙ"));
    proxy.setStalled(true);
    window_->btnSaveClick();
    Control<QLineEdit>(window_, "edtDSOkon")->setText(QStringLiteral("C18.7"));
    QTRY_COMPARE(proxy.held(), 2);
    QCOMPARE(window_->RunningFlows(), 3);
    QCOMPARE(TPageHost::FlowsInProcess(), 3);
}

TSQLRecs TestRecordPages::storedAfterTheWindow(StallProxy& proxy, TID id)
{
    delete window_;
    window_ = nullptr;
    // the aborted replies go as the event loop goes on after any handler, before the server
    // answers again; what waited is never written
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    proxy.setStalled(false);
    QTest::qWait(300);
    TSQLRecs stored;
    reg_.service->Retrieve(id, stored);
    return stored;
}

void TestRecordPages::closedWindowEndsItsFlowsFirst()
{
    const TID id = addPatient(QString::fromUtf8("ЗАКРЫВАЕМЫЙ"), reg_.Snils());
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    const int calls = TfrmMessage::CallCount();
    QTRY_COMPARE(window_->RunningFlows(), 0);
    QCOMPARE(TPageHost::FlowsInProcess(), 0);

    leaveFlowsWaiting(proxy, id);
    if (QTest::currentTestFailed())
        return;

    // the window is closed: it waits for the flow at the refused dialog, which ends through the
    // event loop, and closes when none is left; a second close meanwhile changes nothing; none
    // says anything
    QVERIFY(window_->isVisible());
    QVERIFY(!window_->close());
    QVERIFY(window_->isVisible());
    QVERIFY(!window_->close());
    QTRY_VERIFY(!window_->isVisible());
    QCOMPARE(window_->RunningFlows(), 0);
    QCOMPARE(TPageHost::FlowsInProcess(), 0);
    QCOMPARE(storedAfterTheWindow(proxy, id).Fam, reg_.Unique(QString::fromUtf8("ЗАКРЫВАЕМЫЙ")));
    QCOMPARE(TfrmMessage::CallCount(), calls);
}

void TestRecordPages::programQuitsOnceItsClosedWindowHasNoFlow()
{
    const TID id = addPatient(QString::fromUtf8("ВЫХОДЯЩИЙ"), reg_.Snils());
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    QTRY_COMPARE(window_->RunningFlows(), 0);
    leaveFlowsWaiting(proxy, id);
    if (QTest::currentTestFailed())
        return;

    // as the program runs: its event loop ends when its last window has closed, here once the
    // flow at the refused dialog has ended through that loop
    const bool quitBefore = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(true);
    bool closedAtOnce = true;
    QTimer::singleShot(0, window_, [&] { closedAtOnce = window_->close(); });
    // (well before the window's own bound of 10 s, after which it closes with flows left)
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    bound.start(5000);
    const int code = QApplication::exec();
    bound.stop();
    QApplication::setQuitOnLastWindowClosed(quitBefore);
    QCOMPARE(code, 0);
    QVERIFY(!closedAtOnce);
    QVERIFY(!window_->isVisible());
    QCOMPARE(TPageHost::FlowsInProcess(), 0);
    QCOMPARE(storedAfterTheWindow(proxy, id).Fam, reg_.Unique(QString::fromUtf8("ВЫХОДЯЩИЙ")));
}

void TestRecordPages::namesakeWarnsAndNeverBlocks()
{
    // the same surname, first name and birth date in the dispensary's MO, another SNILS
    TSQLRecs there;
    there.Fam = reg_.Unique(QString::fromUtf8("ТЕЗКИН"));
    there.Im = QString::fromUtf8("ИВАН");
    there.Dr = MakeDateTime(1950, 3, 14);
    there.SS = reg_.Snils();
    there.MO = int(reg_.dispensaryMO);
    there.DSPred = int(diagnoses_.value("C18.5"));
    there.DateMO = MakeDateTime(2017, 11, 2);
    QVERIFY(reg_.Add(there) > 0);
    const TID mine = addPatient(QString::fromUtf8("ТЕЗКИН"), reg_.Snils());
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    // a second patient of that name and birth date, as a user would enter one: the pages of a
    // namesake, saved as a new record with its own SNILS
    Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(mine));
    window_->Dispatch(1);
    QVERIFY(WaitIdle(window_));
    window_->CurrentAction = 0;
    const QString snils = reg_.Snils();
    Control<QLineEdit>(window_, "edtSS")->setText(snils);
    QStringList buttons;
    TfrmMessage::SetShownHook([&](TfrmMessage* d) {
        buttons = {d->btnDelete->text(), d->btnClose->text()};
        d->btnClose->click(); // "Отмена"
    });
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    win_.WatchDialogs();
    QCOMPARE(buttons, QStringList({"Продолжить", "Отмена"}));
    QCOMPARE(TfrmMessage::LastCall()->type, msgtButton);
    QVERIFY2(TfrmMessage::LastCall()->text.startsWith(
                 QString::fromUtf8("В регистре уже есть пациент с такими фамилией, именем и датой рождения: ") +
                 reg_.dispensaryName + QString::fromUtf8(", дата направления 02.11.2017.")),
             qPrintable(TfrmMessage::LastCall()->text));
    TSQLRecs stored;
    QVERIFY(!reg_.service->Retrieve("ss = ?", stored, {snils}));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat")); // still open, nothing lost
    QCOMPARE(Control<QLineEdit>(window_, "edtSS")->text(), snils);
    // "Продолжить" saves as usual and changes nothing of the namesake
    TfrmMessage::SetNextAnswer(1);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QVERIFY(reg_.service->Retrieve("ss = ?", stored, {snils}));
    QCOMPARE(stored.Fam, there.Fam);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    TSQLRecs unchanged;
    QVERIFY(reg_.service->Retrieve("ss = ?", unchanged, {there.SS}));
    QCOMPARE(unchanged.MO, int(reg_.dispensaryMO));
}

void TestRecordPages::changeOnAnotherWorkstationIsNotOverwritten()
{
    const TID id = addPatient(QString::fromUtf8("ПАРАЛЛЕЛЬНЫЙ"), reg_.Snils());
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    auto openAndType = [&](const QString& polis) {
        Control<TDrawGrid>(window_, "dgList")->setRow(rowOf(id));
        window_->Dispatch(1);
        QVERIFY(WaitIdle(window_));
        Control<QLineEdit>(window_, "edtPolis")->setText(polis);
    };
    auto otherWorkstation = [&](const QString& polis, const QString& street) {
        TSQLRecs theirs;
        QVERIFY(reg_.service->Retrieve(id, theirs));
        theirs.Polis = polis;
        theirs.Street = street;
        QVERIFY(reg_.service->Update(theirs));
    };
    // the other workstation saves while this one edits (within the same second, too)
    openAndType("1111");
    otherWorkstation("2222", QString::fromUtf8("ДРУГАЯ"));
    TfrmMessage::SetNextAnswer(2); // show the current values
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->title, QString("Запись изменена"));
    TSQLRecs stored;
    QVERIFY(reg_.service->Retrieve(id, stored));
    QCOMPARE(stored.Polis, QString("2222")); // not overwritten
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    QCOMPARE(Control<QLineEdit>(window_, "edtPolis")->text(), QString("2222"));
    QCOMPARE(Control<QComboBox>(window_, "cbbStreet")->currentText(), QString::fromUtf8("ДРУГАЯ"));
    auto* mine = Control<QLabel>(window_, "lblMineInfo");
    QVERIFY(mine->isVisible());
    QVERIFY2(mine->text().contains(QString::fromUtf8("Полис: ваше «1111», сейчас «2222»")), qPrintable(mine->text()));
    // the street was never touched here: nothing of it is "yours"
    QVERIFY2(!mine->text().contains(QString::fromUtf8("Улица")), qPrintable(mine->text()));
    // taken over by hand, the save goes through and keeps the other workstation's street
    Control<QLineEdit>(window_, "edtPolis")->setText("1111");
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QVERIFY(reg_.service->Retrieve(id, stored));
    QCOMPARE(stored.Polis, QString("1111"));
    QCOMPARE(stored.Street, QString::fromUtf8("ДРУГАЯ"));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    // saved over deliberately: the user's values win
    openAndType("3333");
    otherWorkstation("4444", QString::fromUtf8("ТРЕТЬЯ"));
    TfrmMessage::SetNextAnswer(1);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QVERIFY(reg_.service->Retrieve(id, stored));
    QCOMPARE(stored.Polis, QString("3333"));
    QCOMPARE(stored.Street, QString::fromUtf8("ДРУГАЯ")); // the pages' street, as shown when opened
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
}

void TestRecordPages::busySignGivesWayToADialog()
{
    // a flow that shows a message waits for the user, not for the server: no sign of waiting
    // for the server beside the dialog, whether the sign was up already or still to come
    StallProxy proxy(reg_.server.host, reg_.server.port.toUShort());
    QTemporaryDir folder;
    QVERIFY(win_.ReopenThrough(proxy, folder.path()));
    auto* sign = Control<QFrame>(window_, "pnlBusy");
    QStringList seen;
    TfrmMessage::SetShownHook([&](TfrmMessage* d) {
        QTest::qWait(600); // past the moment after which a wait shows its sign
        seen << d->lblInfo->text() + (sign->isVisible() ? " + sign" : "");
        d->btnClose->click();
    });
    window_->Dispatch(0);
    Control<QLineEdit>(window_, "edtSS")->setText(reg_.Snils());
    // the SNILS check waits for the server, then the form's message comes
    proxy.setStalled(true);
    window_->btnSaveClick();
    QTRY_VERIFY(sign->isVisible());
    proxy.setStalled(false);
    QVERIFY(WaitIdle(window_));
    // the check answers at once, the message stays up longer than a moment
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    win_.WatchDialogs();
    QCOMPARE(seen, QStringList({"Внимание", "Внимание"}));
    QVERIFY(!sign->isVisible());
    window_->ClientCancelClick();
}

void TestRecordPages::fillValidNewRecord(const QString& fam)
{
    Control<QComboBox>(window_, "cbbFam")->setEditText(fam);
    Control<QComboBox>(window_, "cbbIm")->setEditText(QString::fromUtf8("ИВАН"));
    Control<QComboBox>(window_, "cbbOt")->setEditText(QString::fromUtf8("ИВАНОВИЧ"));
    Control<TDateEdit>(window_, "dedtDr")->setDate(QDate(1960, 5, 17));
    QTest::mouseClick(Control<QPushButton>(window_, "btnSexM"), Qt::LeftButton);
    Control<QLineEdit>(window_, "edtSS")->setText(reg_.Snils());
    Control<QComboBox>(window_, "cbbRegion")->setEditText(QString::fromUtf8("РАЙОН"));
    Control<QComboBox>(window_, "cbbLocality")->setEditText(QString::fromUtf8("С. ВЕРХНЕЕ"));
    Control<TDateEdit>(window_, "dedtDateMO")->setDate(QDate(2018, 1, 24));
    auto* vrach = Control<QComboBox>(window_, "cbbVrachMO");
    vrach->setCurrentIndex(vrach->findData(doctor_));
    Control<QLineEdit>(window_, "edtDSPred")->setText("C18.5");
    Control<QComboBox>(window_, "cbbPodtv")->setCurrentIndex(0);
}

void TestRecordPages::arrowKeysChangeNoToggle_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Right on the status under treatment") << "btnStatusLech" << int(Qt::Key_Right);
    QTest::newRow("Down on the status under treatment") << "btnStatusLech" << int(Qt::Key_Down);
    QTest::newRow("Left on the status died") << "btnStatusUmer" << int(Qt::Key_Left);
    QTest::newRow("Right on the sex Ж") << "btnSexW" << int(Qt::Key_Right);
    QTest::newRow("Left on the sex М") << "btnSexM" << int(Qt::Key_Left);
}

void TestRecordPages::arrowKeysChangeNoToggle()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    auto* focused = Control<QPushButton>(window_, button.toLatin1().constData());
    QTest::mouseClick(focused, Qt::LeftButton); // chosen, and with the focus
    focused->setFocus(Qt::TabFocusReason);
    QVERIFY(focused->isChecked());
    const QStringList toggles = {"btnStatusLech", "btnStatusOtkaz", "btnStatusUmer", "btnSexW", "btnSexM"};
    QMap<QString, bool> before;
    for (const QString& t : toggles)
        before[t] = Control<QPushButton>(window_, t.toLatin1().constData())->isChecked();
    QTest::keyClick(focused, Qt::Key(key));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    for (const QString& t : toggles)
        QVERIFY2(Control<QPushButton>(window_, t.toLatin1().constData())->isChecked() == before[t], qPrintable(t));
    // Space on a toggle with the focus is the deliberate way to choose it
    auto* refusal = Control<QPushButton>(window_, "btnStatusOtkaz");
    refusal->setFocus(Qt::TabFocusReason);
    QTest::keyClick(refusal, Qt::Key_Space);
    QVERIFY(refusal->isChecked());
    window_->ClientCancelClick();
    // the next record opens with the focus on its first field, never on a toggle
    QVERIFY(WaitFor(window_->ListPage()->LoadRegisterList()));
    QVERIFY(window_->ListRecordID() > 0);
    window_->Dispatch(1);
    QVERIFY(WaitIdle(window_));
    QWidget* first = QApplication::focusWidget();
    QVERIFY(first);
    QVERIFY2(first == Control<QComboBox>(window_, "cbbFam") || first == Control<QComboBox>(window_, "cbbFam")->lineEdit(),
             qPrintable(first->objectName()));
    window_->ClientCancelClick();
}

void TestRecordPages::leavingChangedPagesAsks_data()
{
    QTest::addColumn<bool>("isNew");
    QTest::addColumn<int>("answer"); // 1 Сохранить, 3 Не сохранять, 2 Вернуться
    QTest::addColumn<int>("how");    // 0 Esc, 1 "Отмена", 2 the window closed by the window system
    QTest::newRow("new, Esc, not saved") << true << 3 << 0;
    QTest::newRow("new, Отмена, back to the pages") << true << 2 << 1;
    QTest::newRow("new, Esc, saved") << true << 1 << 0;
    QTest::newRow("edited, Esc, saved") << false << 1 << 0;
    QTest::newRow("edited, Отмена, not saved") << false << 3 << 1;
    QTest::newRow("edited, Esc, back to the pages") << false << 2 << 0;
    QTest::newRow("edited, window closed, not saved") << false << 3 << 2;
    QTest::newRow("new, window closed, back to the pages") << true << 2 << 2;
}

void TestRecordPages::leavingChangedPagesAsks()
{
    QFETCH(bool, isNew);
    QFETCH(int, answer);
    QFETCH(int, how);
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    auto leave = [&] {
        if (how == 0)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else if (how == 1)
            QTest::mouseClick(Control<QPushButton>(window_, "btnClose"), Qt::LeftButton);
        else
            window_->close();
    };
    static int run = 0; // a surname of each row's own (Cyrillic, as a name must be)
    const QString fam = reg_.Unique(QString::fromUtf8("УХОДЯЩИЙ") + QChar(0x0410 + run++ % 32));
    TID id = 0;
    if (isNew) {
        QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
        QVERIFY(WaitIdle(window_));
    } else {
        id = addPatient(QString::fromUtf8("УХОДЯЩИЙ"), reg_.Snils());
        win_.OpenRecord(id);
        if (QTest::currentTestFailed())
            return;
        if (how != 2) {
            // untouched pages close at once, without a question
            const int calls = TfrmMessage::CallCount();
            leave();
            QCOMPARE(TfrmMessage::CallCount(), calls);
            QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
            window_->Dispatch(1);
            QVERIFY(WaitIdle(window_));
        }
    }
    if (isNew)
        fillValidNewRecord(fam);
    Control<QLineEdit>(window_, "edtHouse")->setFocus();
    typeText(Control<QLineEdit>(window_, "edtHouse"), "17");
    const QString house = Control<QLineEdit>(window_, "edtHouse")->text();
    const int calls = TfrmMessage::CallCount();
    TfrmMessage::SetNextAnswer(answer);
    leave();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::CallCount(), calls + 1);
    QCOMPARE(TfrmMessage::LastCall()->text, QString::fromUtf8("Сохранить изменения?"));
    TSQLRecs stored;
    const bool exists = isNew ? reg_.service->Retrieve("Fam = ?", stored, {fam}) : reg_.service->Retrieve(id, stored);
    switch (answer) {
    case 1: // saved as "Сохранить" saves, back on the list
        QVERIFY(exists);
        QCOMPARE(stored.House, house);
        QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
        break;
    case 3: // nothing written, back on the list (and the window closed when that was asked)
        QCOMPARE(exists, !isNew);
        QVERIFY(stored.House != house);
        QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
        if (how == 2)
            QTRY_VERIFY(!window_->isVisible());
        break;
    default: // still on the pages, with what was typed (and the window open)
        QVERIFY(window_->isVisible());
        QCOMPARE(exists, !isNew);
        QVERIFY(stored.House != house);
        QVERIFY(window_->ActivePage() != Control<QWidget>(window_, "tsList"));
        QCOMPARE(Control<QLineEdit>(window_, "edtHouse")->text(), house);
        window_->ClientCancelClick();
        break;
    }
}

void TestRecordPages::namesRefuseWhatIsNoName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("why"); // empty: taken, in capitals
    const QString onlyRussian = QString::fromUtf8("только русские буквы, пробел, дефис и апостроф");
    QTest::newRow("Latin typed") << "IVANOV" << false << onlyRussian;
    QTest::newRow("Latin pasted") << "IVANOV" << true << onlyRussian;
    QTest::newRow("emoji pasted") << QString::fromUtf8("АННА😀") << true << onlyRussian;
    QTest::newRow("tab pasted") << QString::fromUtf8("ИВАНО\tВИЧ") << true << onlyRussian;
    QTest::newRow("504 letters pasted") << QString(504, QChar(0x0411)) << true
                                        << QString::fromUtf8("не длиннее 28 знаков (введено 504)");
    QTest::newRow("Cyrillic typed") << QString::fromUtf8("анна-мария") << false << QString();
    QTest::newRow("Cyrillic pasted") << QString::fromUtf8("д'артаньян") << true << QString();
}

void TestRecordPages::namesRefuseWhatIsNoName()
{
    QFETCH(QString, input);
    QFETCH(bool, pasted);
    QFETCH(QString, why);
    QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    for (const char* name : {"cbbFam", "cbbIm", "cbbOt"}) {
        auto* combo = Control<QComboBox>(window_, name);
        combo->lineEdit()->setFocus();
        if (pasted)
            combo->lineEdit()->insert(input);
        else
            typeText(combo->lineEdit(), input);
        if (why.isEmpty()) {
            QCOMPARE(combo->currentText(), input.toUpper());
            QVERIFY(!combo->property("refusal").isValid());
        } else {
            QCOMPARE(combo->currentText(), QString()); // nothing of it, never a part
            QCOMPARE(combo->property("refusal").toString(), why);
        }
    }
    window_->ClientCancelClick();
}

void TestRecordPages::checkMessageNamesTheField_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("said");
    const QString tomorrow = QDate::currentDate().addDays(2).toString("dd.MM.yyyy");
    QTest::newRow("birth date in the future") << "dedtDr" << tomorrow << QString::fromUtf8("Дата рождения: в будущем");
    QTest::newRow("birth date impossible") << "dedtDr" << "31.02.1960" << QString::fromUtf8("Дата рождения: неверная дата");
    QTest::newRow("SNILS checksum") << "edtSS" << "112-233-445 96" << QString::fromUtf8("СНИЛС: неверное контрольное число");
    QTest::newRow("surname empty") << "cbbFam" << "" << QString::fromUtf8("Фамилия: не заполнено");
    QTest::newRow("surname stored in Latin") << "cbbFam" << "IVANOV"
                                             << QString::fromUtf8("Фамилия: только русские буквы, пробел, дефис и апостроф");
    QTest::newRow("referral date empty") << "dedtDateMO" << "" << QString::fromUtf8("Дата направления: не заполнено");
}

void TestRecordPages::checkMessageNamesTheField()
{
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QString, said);
    QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    fillValidNewRecord(reg_.Unique(QString::fromUtf8("ПРОВЕРКА")));
    QWidget* wrong = Control<QWidget>(window_, control.toLatin1().constData());
    if (auto* d = qobject_cast<TDateEdit*>(wrong))
        d->lineEdit()->setText(value);
    else if (auto* c = qobject_cast<QComboBox*>(wrong))
        c->setEditText(value); // as a value stored before would come
    else
        qobject_cast<QLineEdit*>(wrong)->setText(value);
    TfrmMessage::SetNextAnswer(2);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->title, QString::fromUtf8("Внимание"));
    QCOMPARE(TfrmMessage::LastCall()->text, QString::fromUtf8("Все поля должны быть верно заполнены\n\r") + said);
    QCOMPARE(FrameColor(wrong), ColourInvalid);
    QVERIFY(window_->ActivePage() != Control<QWidget>(window_, "tsList")); // nothing saved, still open
    window_->ClientCancelClick();
}

void TestRecordPages::datesAndSnilsAsTyped()
{
    QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    // a date without its dots gets them as it is typed
    auto* dr = Control<TDateEdit>(window_, "dedtDr");
    dr->lineEdit()->setFocus();
    typeText(dr->lineEdit(), "15031980");
    QCOMPARE(dr->text(), QString("15.03.1980"));
    QCOMPARE(dr->date(), QDate(1980, 3, 15));
    // a two-digit year, shown in full once the date is left
    dr->lineEdit()->clear();
    typeText(dr->lineEdit(), "010280");
    QCOMPARE(dr->text(), QString("01.02.80"));
    Control<QLineEdit>(window_, "edtPolis")->setFocus();
    QCOMPARE(dr->text(), QString("01.02.1980"));
    // the SNILS typed over: Ctrl+A and digits replace it
    auto* ss = Control<QLineEdit>(window_, "edtSS");
    ss->setText("112-233-445 95");
    ss->setFocus();
    QTest::keyClick(ss, Qt::Key_A, Qt::ControlModifier);
    typeText(ss, "98765432101");
    QCOMPARE(ss->text(), QString("987-654-321 01"));
    window_->ClientCancelClick();
}

void TestRecordPages::keyboardOnlyAdd()
{
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    const QString fam = reg_.Unique(QString::fromUtf8("КЛАВИАТУРИН"));
    const QString snils = reg_.Snils();
    QString digits = snils;
    digits.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
    Control<TDrawGrid>(window_, "dgList")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert);
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    // the fields in the order they are read on the page
    typeKeys(fam.toLower());
    tab();
    typeKeys(QString::fromUtf8("пётр"));
    tab();
    typeKeys(QString::fromUtf8("андреевич"));
    tab();
    typeKeys("17051960");
    tab();
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window_, "edtSS"));
    typeKeys(digits);
    tab();
    typeKeys("7777000011112222");
    tab();
    tab(); // past Ж to М
    QCOMPARE(QApplication::focusWidget(), Control<QPushButton>(window_, "btnSexM"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    tab();
    typeKeys(QString::fromUtf8("район а"));
    tab();
    typeKeys(QString::fromUtf8("с. верхнее"));
    tab();
    typeKeys(QString::fromUtf8("садовая"));
    tab();
    typeKeys("5");
    tab();
    typeKeys("12");
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window_, "edtFlat"));
    // past the last field Tab comes round to the page's first, never to a control out of sight
    tab();
    QVERIFY2(Control<QWidget>(window_, "tsDataPat")->isAncestorOf(QApplication::focusWidget()),
             qPrintable(QApplication::focusWidget()->objectName()));
    // the next page, and back and forth
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataMO"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataPat"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsDataMO"));
    QCOMPARE(QApplication::focusWidget(), Control<TDateEdit>(window_, "dedtDateMO")->lineEdit());
    typeKeys("24012018");
    tab();
    QCOMPARE(QApplication::focusWidget(), Control<QComboBox>(window_, "cbbVrachMO"));
    typeKeys(doctorText_); // a drop-down list finds its entry as it is typed
    QCOMPARE(Control<QComboBox>(window_, "cbbVrachMO")->currentData().toLongLong(), doctor_);
    tab();
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window_, "edtDSPred"));
    typeKeys("c185");
    QTRY_COMPARE(Control<QLabel>(window_, "lblDSPredInfo")->text(), descriptions_.value("C18.5"));
    tab();
    QCOMPARE(QApplication::focusWidget(), Control<QComboBox>(window_, "cbbPodtv"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(Control<QComboBox>(window_, "cbbPodtv")->currentIndex(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    TSQLRecs stored;
    checkTypedPatientSaved(snils, fam, stored);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(stored.Flat, QString("12"));
    QCOMPARE(stored.DateMO.date(), QDate(2018, 1, 24));
    QCOMPARE(stored.Podtv, 1);
    QCOMPARE(stored.Status, 0); // no key changed the status on the way
}

void TestRecordPages::checkTypedPatientSaved(const QString& snils, const QString& fam, TSQLRecs& stored)
{
    QVERIFY(WaitIdle(window_));
    QCOMPARE(window_->ActivePage(), Control<QWidget>(window_, "tsList"));
    QVERIFY(reg_.service->Retrieve("ss = ?", stored, {snils}));
    QCOMPARE(stored.Fam, fam);
    QCOMPARE(stored.Im, QString::fromUtf8("ПЁТР"));
    QCOMPARE(stored.Ot, QString::fromUtf8("АНДРЕЕВИЧ"));
    QCOMPARE(stored.Dr.date(), QDate(1960, 5, 17));
    QCOMPARE(stored.Sex, QString::fromUtf8("М"));
    QCOMPARE(stored.Polis, QString("7777000011112222"));
    QCOMPARE(stored.Region, QString::fromUtf8("РАЙОН А"));
    QCOMPARE(stored.Locality, QString::fromUtf8("С. ВЕРХНЕЕ"));
    QCOMPARE(stored.Street, QString::fromUtf8("САДОВАЯ"));
    QCOMPARE(stored.House, QString("5"));
    QCOMPARE(stored.MO, int(reg_.mo));
    QCOMPARE(qint64(stored.VrachMO), doctor_);
    QCOMPARE(qint64(stored.DSPred), diagnoses_.value("C18.5"));
}

void TestRecordPages::savedForAnotherMOIsSaidWhere()
{
    // another MO with a doctor of its own, that the referral then offers
    const qint64 other = reg_.AddMO(QString::fromUtf8("ГБУЗ ГП №3"));
    TSQLMO otherMO;
    QVERIFY(reg_.service->Retrieve(other, otherMO));
    const QString otherName = otherMO.Name;
    TSQLVrach v;
    v.MO = int(other);
    v.Fam = reg_.Unique(QString::fromUtf8("ГРОМОВА"));
    v.Im = QString::fromUtf8("ОЛЬГА");
    v.Ot = QString::fromUtf8("ИГОРЕВНА");
    v.Spec = QString::fromUtf8("ХИРУРГ");
    const TID theirDoctor = reg_.Add(v);
    QVERIFY(other > 0 && theirDoctor > 0);
    window_->ClientCancelClick();
    win_.Close(); // the pickers are filled at start: a window that knows the new MO
    QVERIFY(win_.Open());
    QTest::mouseClick(Control<QPushButton>(window_, "btnAdd"), Qt::LeftButton);
    QVERIFY(WaitIdle(window_));
    const QString fam = reg_.Unique(QString::fromUtf8("ПЕРЕДАННЫЙ"));
    fillValidNewRecord(fam);
    auto* mo = Control<QComboBox>(window_, "cbbMO");
    mo->setCurrentIndex(mo->findData(other));
    Q_EMIT mo->activated(mo->currentIndex());
    auto* vrach = Control<QComboBox>(window_, "cbbVrachMO");
    QTRY_VERIFY(vrach->findData(theirDoctor) >= 0); // the referring MO's doctors
    QCOMPARE(vrach->findData(doctor_), -1);
    vrach->setCurrentIndex(vrach->findData(theirDoctor));
    TfrmMessage::SetNextAnswer(2);
    window_->btnSaveClick();
    QVERIFY(WaitIdle(window_));
    QCOMPARE(TfrmMessage::LastCall()->text, QString::fromUtf8("Пациент сохранён в регистре ") + otherName);
    TSQLRecs stored;
    QVERIFY(reg_.service->Retrieve("Fam = ?", stored, {fam}));
    QCOMPARE(qint64(stored.MO), other);
    QCOMPARE(qint64(stored.MOCreator), reg_.mo);
    QCOMPARE(qint64(stored.VrachMO), qint64(theirDoctor));
}

QTEST_MAIN(TestRecordPages)
#include "test_record_pages.moc"
