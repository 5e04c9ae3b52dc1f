#pragma once
// TDoctorsPage: "Справочник врачей", the doctors of the user's MO in a grid and the group
// "Сведения о враче" to add a doctor or correct the selected one. Writes go through a service
// session of their own (admin/doctors.h); the user's session only reads.

#include "ui/page_host.h"

#include "admin/doctors.h"

class QComboBox;
class QGroupBox;
class QPushButton;

namespace ketrilon {

class TDrawGrid;

class TDoctorsPage : public TPage
{
    Q_OBJECT
public:
    explicit TDoctorsPage(TPageHost& host);

    // Reads the MO's doctors into the grid (on opening the page and after each write).
    QCoro::Task<bool> LoadDoctors(TID select = 0);
    // The group's values as one doctor (the selected one's ID for a correction).
    Doctor EnteredDoctor() const;
    void btnAddVrachClick();
    void btnEditVrachClick();
    QList<QWidget*> BusyControls() const override;

private:
    // Follows a write of the directory: a refusal is shown after `refused`; else the directory
    // is read again, the cursor on the doctor written (`written` when the answer names none).
    void FollowWrite(QCoro::Task<DoctorWrite> write, const QString& refused, TID written);
    void dgVrachClick();
    void FillPickers();

    QPushButton* btnAddVrach;
    QPushButton* btnEditVrach;
    QPushButton* btnDelVrach;
    TDrawGrid* dgVrach;
    QGroupBox* gbVrach;
    QComboBox* cbbVrachFam;
    QComboBox* cbbVrachIm;
    QComboBox* cbbVrachOt;
    QComboBox* cbbVrachSpec;
    QList<Doctor> doctors_;
};

} // namespace ketrilon
