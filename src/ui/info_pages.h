#pragma once
// The pages that only show: "Помощь по программе", "О программе" and the patient information.

#include "ui/page_host.h"

class QLabel;
class QTextEdit;

class QPushButton;

namespace ketrilon {

// The help text of the help page, lines joined by LF CR.
QString HelpText();

// Opens a folder in the desktop's file manager; false (and a message with the path) when the
// desktop cannot.
bool OpenFolder(const QString& folder);

class THelpPage : public TPage
{
    Q_OBJECT
public:
    explicit THelpPage(TPageHost& host);

private:
    QLabel* lblHelp;
    // The folders support asks for: the support log's and the export folder.
    QPushButton* btnOpenLog;
    QPushButton* btnOpenExport;
};

class TAboutPage : public TPage
{
    Q_OBJECT
public:
    explicit TAboutPage(TPageHost& host);
    // The program's title with its version and year, as the window's title shows it.
    void SetTitle(const QString& title);

private:
    QLabel* lblPO;
};

class TInfoPage : public TPage
{
    Q_OBJECT
public:
    explicit TInfoPage(TPageHost& host);
    void Clear();

private:
    QTextEdit* mInfo;
};

} // namespace ketrilon
