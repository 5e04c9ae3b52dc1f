#pragma once
// The drug pages of the record form: "Назначение ЛС" (tsDataNazn, the patient's prescriptions,
// shown read-only) and "Выписка ЛС" (tsDataVipis, the dispensings, which the user adds,
// changes, deletes and clears here). Each lists the patient's entries of its kind in a grid and
// shows the selected entry in the input panel below it, under a frame of four buttons. The
// record pages own both and hand them the patient; a page asks the window only through
// TPageHost. Every routine that asks the server is an asynchronous flow that never resumes on a
// page gone meanwhile, and a failed request is said in the message dialog with what was typed
// kept in the panel.

#include "record/drug_entries.h"
#include "record/save_plan.h"
#include "ui/page_host.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QPushButton;
class QTextEdit;

namespace ketrilon {

class TDateEdit;
class TDrawGrid;
class TfrControls;
class TSQLLS;
class TSQLRecsLS;
class TSQLTable;

class TDrugPage : public TPage
{
    Q_OBJECT
public:
    TDrugPage(TPageHost& host, DrugPageKind kind);

    DrugPageKind Kind() const { return kind_; }
    // The grid's table (the prescriptions' or the dispensings'), replaced at every load.
    std::shared_ptr<TSQLTable> Table;
    // The patient whose entries the page shows; 0 for none.
    TID Patient() const { return patient_; }

    // The record form's step for a patient with entries: the grid loaded, its last row selected
    // and shown. False when a request failed (and was said) or was abandoned.
    QCoro::Task<bool> OpenPatient(TID patient);
    // A patient without entries: the grid and the panel emptied, nothing asked.
    void ResetPatient(TID patient);

    // The drug picker's names (every LS row's, once, at start-up).
    void FillDrugNames(const QStringList& names);
    // The input panel takes `enabled` and the colour, the button frame shows only while the
    // panel is enabled; the page itself stays enabled so that its grid can be browsed.
    void SetPanelState(bool enabled, const QColor& colour);
    // The panel's controls that must be filled, and those that may stay empty.
    QList<QWidget*> RequiredControls() const;
    QList<QWidget*> OptionalControls() const;
    QList<QWidget*> BusyControls() const override;

    // The frame's buttons: the button's tag to DrugAction.
    void ClientSubControlClick(int tag);
    // 0 add, 1 change, 2 delete (after the question), 3 show the selected entry, 4 clear the panel.
    QCoro::Task<> DrugAction(int tag);
    QCoro::Task<bool> LoadDrugGrid(TID patient);
    QCoro::Task<> DeleteDrugEntry();
    void ClearDrugPanel();
    // The pickers' change handlers: the drug found for the name (its ID on the picker and its
    // doses in the dose list) or red; the dose found or red.
    QCoro::Task<> DrugChanged();
    QCoro::Task<> DoseChanged();
    // The panel check with its colours; a refusal is said and the first wrong field focused.
    bool ValidateDrugPanel();
    QString FirstInvalidControl;
    // The panel holds values typed since it last showed an entry, was cleared or was saved.
    bool HasUnsavedEntry() const;
    // Writes what the panel holds as "Изменить" does for an entry it showed, or as "Добавить"
    // for a cleared panel; true when it is saved.
    QCoro::Task<bool> SaveTypedEntry();

Q_SIGNALS:
    // The patient's last date of this page was written: the patient's record changed on the
    // server by this form's own hand, not another workstation's.
    void patientDateWritten();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The page's control names: the kind's prefix, "LSNaznach" or "LSVipis", the suffix.
    QByteArray ControlName(const char* kindPrefix, const char* suffix) const;
    void BuildControlFrame();
    void BuildGrid();
    void BuildPanel();
    QGroupBox* BuildEntryGroup();
    QCoro::Task<bool> ShowEntry();
    // "Добавить" / "Изменить": the panel checked, the planner asked, the user asked about a
    // conflict, the entry sent, the grid and the patient's date following.
    QCoro::Task<> WriteEntry(bool add);
    QSet<TID> ListedEntries() const;
    // Another workstation changed the entry: true when the user has it written over; otherwise
    // the grid shows the server's entry and the panel keeps what was typed.
    QCoro::Task<bool> AskOverwrite(const SavePlan<TSQLRecsLS>& plan, int remembered);
    // The entry added or changed; a failure is said, and an add without an answer remembered.
    QCoro::Task<bool> SendEntry(TSQLRecsLS& entry);
    // After a write: the grid reloaded with the entry selected, the patient's date following.
    QCoro::Task<> ShowWritten(TID id, int remembered, bool add);
    QCoro::Task<bool> WriteLastDate(const QDateTime& date);
    void dgLSClick();
    void FillPanel(const TSQLRecsLS& entry, const DrugChoice& drug);
    void ApplyDrugChoice(const DrugChoice& drug);
    void BindTable();
    void SetRowQuietly(int row);
    void EnableEditDelete();
    bool HasEntries() const;
    DrugPanel Panel() const;
    QWidget* ControlOf(DrugControl control) const;
    QList<QWidget*> PanelControls() const;
    // The panel's values as one text, to tell whether anything was typed since `panelKept_`.
    QString PanelText() const;
    void KeepPanel(bool showsEntry)
    {
        panelKept_ = PanelText();
        panelShowsEntry_ = showsEntry;
    }
    QString panelKept_;
    bool panelShowsEntry_ = false; // the kept panel is an entry of the grid, not a cleared one

    const DrugPageKind kind_;
    TID patient_ = 0;
    // The entry as the panel last showed it from the server: a change that finds the entry
    // otherwise on the server (another workstation) is not written over unasked.
    TSQLRecsLS shown_;
    // A new entry sent whose answer never came (a lost connection, the time-out, a cancel): it
    // may be stored. Adding the same panel again looks for it first, among the patient's entries
    // the grid does not show, and takes it instead of adding it a second time. A grid loaded
    // since shows it, if it is there.
    std::optional<TSQLRecsLS> unansweredAdd_;

    TfrControls* frame_;
    TDrawGrid* dgLS;
    QFrame* pnlLS;
    TDateEdit* dedtDateNazn = nullptr; // prescriptions
    TDateEdit* dedtDateOkon = nullptr;
    TDateEdit* dedtDateVipis = nullptr; // dispensings
    QComboBox* cbbLS;
    QComboBox* cbbLSDoz;
    QList<QPushButton*> btnKol;
    QButtonGroup* kolGroup;
    QTextEdit* mComm;

    // dgLSClick's guard: the row is being set by a flow, not by the user
    bool settingRow_ = false;
    // a write or a deletion is under way: its end decides the row and the panel
    int acting_ = 0;
    int rowAtPress_ = -1;
    int boundWidth_ = -1;
    // what fills the panel (a shown entry, a drug choice, a clear): an answer of an earlier one
    // is dropped
    quint64 panelSerial_ = 0;
};

} // namespace ketrilon
