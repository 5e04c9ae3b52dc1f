#pragma once
// The reporting pages: "Статистика" (the summary report by MO) and "Экспорт" (the register and
// the prescription lists), each with its period frame.

#include "ui/page_host.h"

class QComboBox;
class TfrOP;

class TStatisticsPage : public TPage
{
    Q_OBJECT
public:
    explicit TStatisticsPage(TPageHost& host);
    // The period selector's one choice (start-up).
    void Init();
    // On opening: the period from 1 January to today.
    void Prepare();

private:
    TfrOP* frStatOP;
};

class TExportPage : public TPage
{
    Q_OBJECT
public:
    explicit TExportPage(TPageHost& host);
    // The period selector's one choice and the categories (start-up).
    void Init();
    // On opening: the period from 1 January to today.
    void Prepare();

private:
    TfrOP* frExportOP;
    QComboBox* cbbExportReg;
};
