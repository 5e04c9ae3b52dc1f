#pragma once
// The patient record on the main window's record pages: the pages with every control, the
// binding to a record, the checks with their colours, the pickers, saving and deleting. The two
// drug pages are pages of their own (TDrugPage) that the record pages own and open.
// TRecordPages owns its pages; the window shows them as tabs and calls its routines, and the
// pages ask the window only through TPageHost. Every routine that asks the server is an
// asynchronous flow; it never resumes on pages that went away meanwhile.

#include "client/rest_client.h"
#include "record/save_plan.h"
#include "schema/records.h"
#include "ui/drug_pages.h"
#include "ui/page_host.h"
#include "ui/record_widgets.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

// (the entry controls' classes are declared in ui/record_widgets.h)
class QButtonGroup;
class QCheckBox;
class QFrame;

namespace ketrilon {

class TSQLRecs;
class TSQLDiagnose;

class TRecordPages : public QObject
{
    Q_OBJECT
public:
    TRecordPages(TPageHost& host, QObject* parent);

    // The pages, in the order of their tabs.
    QList<QWidget*> Pages() const { return {tsDataPat, tsDataMO, tsDataKOD, tsDataRez, tsDataNazn, tsDataVipis}; }
    // The first page, where Enter saves.
    QWidget* FirstPage() const { return tsDataPat; }

    // Pickers (FormCreate step 7) and the control lists (step 8).
    QCoro::Task<> FillPickers();
    void BuildControlLists();

    void PrepareAddForm();
    // Fetches the record of the list's current row and opens the pages with it; an outage or
    // a record gone from the server is said, and the pages stay closed.
    QCoro::Task<> PrepareEditForm();
    // The record into the pages, with its two diagnoses as fetched (ID 0: none).
    void LoadRecordIntoForm(const TSQLRecs& rec, const TSQLDiagnose& pred, const TSQLDiagnose& okon);
    void ReadFormIntoRecord(TSQLRecs& rec);
    void ClearControls(const QList<QWidget*>& controls);
    void SetPageStates(const QList<QWidget*>& pages, bool enabled, bool visible);

    QCoro::Task<> SaveClick();
    // The pages hold what the user typed and did not save: a field differs from what the pages
    // opened with (a new record: any field filled), or a drug panel holds typed values.
    bool HasUnsavedChanges() { return FormChanged() || UnsavedDrugPage(); }
    bool FormChanged();
    TDrugPage* UnsavedDrugPage() const;
    QCoro::Task<bool> SaveRecord(bool isNew);
    QCoro::Task<> DeleteRecord();

    // The checks of the pages; the duplicate SNILS and the diagnoses are asked of the server.
    QCoro::Task<bool> ValidatePatientForm();
    bool ValidateControls(const QList<QWidget*>& controls);
    bool ValidateSnils(QLineEdit* edit);
    QCoro::Task<bool> CheckDiagnosis(QLineEdit* edit, QLabel* info);
    // Looks the code up as it is typed; an answer overtaken by a newer keystroke is dropped.
    QCoro::Task<> LookupDiagnosis(QLineEdit* edit, QLabel* info);

    // The record being edited (its ID, 0 for a new one) and the record as it was fetched: a save
    // that finds it changed on the server (another modification time, or other values written
    // within the same second) does not overwrite unasked.
    qint64 EditedID = 0;
    TSQLRecs EditedRecord;

    QList<QWidget*> RequiredControls;
    QList<QWidget*> OptionalControls;
    QString FirstInvalidControl;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // After a save stopped by another workstation's change: the server's values are on the
    // pages and what the user had entered is listed here, to take over what is still wanted.
    void ShowOwnEntries(const QStringList& differences);
    // What the pages hold now, as the one to compare later entries with.
    void KeepOpenedForm();
    TSQLRecs openedForm_;
    QString openedDiagnosis_;
    QLabel* lblMineInfo;
    QWidget* tsDataPat;
    QWidget* tsDataMO;
    QWidget* tsDataKOD;
    QWidget* tsDataRez;
    TDrugPage* tsDataNazn;
    TDrugPage* tsDataVipis;
    // Общие сведения
    QFrame* pnlCommon;
    QComboBox* cbbMO;
    QPushButton* btnStatusLech;
    QPushButton* btnStatusOtkaz;
    QPushButton* btnStatusUmer;
    QButtonGroup* statusGroup;
    QComboBox* cbbFam;
    QComboBox* cbbIm;
    QComboBox* cbbOt;
    TDateEdit* dedtDr;
    QPushButton* btnSexW;
    QPushButton* btnSexM;
    QLineEdit* edtSS;
    QLineEdit* edtPolis;
    QComboBox* cbbRegion;
    QComboBox* cbbLocality;
    QComboBox* cbbStreet;
    QLineEdit* edtHouse;
    QLineEdit* edtFlat;
    // Сведения МО
    QFrame* pnlObsl;
    TDateEdit* dedtDateMO;
    QComboBox* cbbVrachMO;
    QLineEdit* edtDSPred;
    QLabel* lblDSPredInfo;
    QComboBox* cbbPodtv;
    TDateEdit* dedtObslRG;
    TDateEdit* dedtObslUzi;
    TDateEdit* dedtObslFGDS;
    TDateEdit* dedtObslKalon;
    TDateEdit* dedtObslFLG;
    QTextEdit* mCommentMO;
    // Сведения ОД
    QFrame* pnlKODInfo;
    TDateEdit* dedtDateKOD;
    QComboBox* cbbVrachKOD;
    QLineEdit* edtDSOkon;
    QLabel* lblDSOkonInfo;
    QFrame* pnlNapravStad;
    QComboBox* cbbNaprav;
    QLineEdit* edtStad;
    QTextEdit* mCommentKOD;
    QCheckBox* cbLechEnd;
    // Результат лечения
    TDateEdit* dedtDateKODOkon;
    QComboBox* cbbLechMesto;
    QComboBox* cbbLechHar;
    QComboBox* cbbLechMetod;
    QTextEdit* mRekomend;

    void BuildPatientPage();
    QWidget* BuildAddressGroup(QWidget* parent);
    void SetPatientTabOrder();
    void BuildReferralPage();
    void BuildDispensaryPage();
    void BuildResultPage();
    void SetSex(const QString& sex);
    QString Sex() const;
    void MarkSexGroup(int colour);
    void FocusFirstInvalid();
    // "Направивший врач" offers the doctors of the MO the patient is referred from.
    QCoro::Task<> LoadReferringDoctors(qint64 mo);
    qint64 doctorsMO_ = 0; // the MO whose doctors cbbVrachMO holds
    quint64 doctorsSerial_ = 0;
    bool IsNameControl(const QWidget* control) const;
    // "<caption>: <why>" for the control the check found wrong first, for the check's message.
    QString ProblemText(const QString& controlName) const;
    void ShowDiagnosis(QLineEdit* edit, QLabel* info, const TSQLDiagnose& d);
    // What the pages hold, to be written into a record.
    RecordEntries FormEntries();
    // Another workstation changed the record: true when the user has it written over; otherwise
    // the pages show the server's values with the user's own beside them.
    QCoro::Task<bool> AskOverwrite(const SavePlan<TSQLRecs>& plan);
    void ShowSaveFailure(bool isNew, const RestResult& saved);
    // Back to the list with the cursor on the saved record.
    QCoro::Task<> ShowSaved(TID id);
    TPageHost& host_;
    quint64 lookupSerial_ = 0;
    bool lookupCancelled_ = false;
    // the last diagnosis look-up could not be made (no answer, or a refusal), and why
    bool lookupFailed_ = false;
    RestResult lookupAnswer_;
    // A new record sent whose answer never came (a lost connection, the time-out, a cancel): it
    // may be stored. Saving the same entries again finds it by its SNILS and takes it for that
    // save, instead of refusing it as a duplicate.
    std::optional<TSQLRecs> unansweredAdd_;
    TID storedBefore_ = 0; // the save's record, found stored by the check before the add
    // This form's drug pages wrote the patient's last date since it was opened: the record's
    // modification time moved by our own hand, so only its values tell another change.
    bool ownDrugWrites_ = false;
};

} // namespace ketrilon
