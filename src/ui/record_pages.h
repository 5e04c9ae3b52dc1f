#pragma once
// The patient record on the main window's record pages: every control of the pages, the
// binding to a record, the checks with their colours, the pickers, saving and deleting.
// TRecordPages builds the controls into TfrmMain's pages and installs its routines into
// TfrmMain::Records.

#include <QObject>
#include <QStringList>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;
class TDateEdit;
class TfrmMain;
class TSQLRecs;

class TRecordPages : public QObject
{
    Q_OBJECT
public:
    explicit TRecordPages(TfrmMain* window);

    // Pickers (FormCreate step 7) and the control lists (step 8).
    void FillPickers();
    void BuildControlLists();

    void PrepareAddForm();
    void PrepareEditForm();
    void LoadRecordIntoForm(const TSQLRecs& rec);
    void ReadFormIntoRecord(TSQLRecs& rec);
    void ClearControls(const QList<QWidget*>& controls);
    void SetPageStates(const QList<QWidget*>& pages, bool enabled, bool visible);

    void SaveClick();
    void SaveRecord(bool isNew);
    void DeleteRecord();

    bool ValidatePatientForm();
    bool ValidateControls(const QList<QWidget*>& controls);
    bool ValidateSnils(QLineEdit* edit);
    bool CheckDiagnosis(QLineEdit* edit, QLabel* info);
    void LookupDiagnosis(QLineEdit* edit, QLabel* info);

    QList<QWidget*> RequiredControls;
    QList<QWidget*> OptionalControls;
    QString FirstInvalidControl;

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPatientPage();
    void buildReferralPage();
    void buildDispensaryPage();
    void buildResultPage();
    void setSex(const QString& sex);
    QString sex() const;
    void markSexGroup(int colour);
    void focusFirstInvalid();
    TfrmMain* w_;
};

// Frame colour (and hot frame colour) of an entry control; other kinds are left alone.
void SetFrameColor(QWidget* control, int colour);
void SetFrameColors(const QList<QWidget*>& controls, int colour);
int FrameColor(const QWidget* control);
// Background and focus colour of entry controls.
void SetControlColors(const QList<QWidget*>& controls, int colour);
void SetDateEdit(TDateEdit* edit, const QDateTime& date);
