#pragma once
// TDoctorsPage: "Справочник врачей", the doctors of the MO and the group "Сведения о враче".

#include "ui/page_host.h"

class QGroupBox;
class QPushButton;
class TDrawGrid;

class TDoctorsPage : public TPage
{
    Q_OBJECT
public:
    explicit TDoctorsPage(TPageHost& host);

private:
    QPushButton* btnAddVrach;
    QPushButton* btnEditVrach;
    QPushButton* btnDelVrach;
    TDrawGrid* dgVrach;
    QGroupBox* gbVrach;
};
