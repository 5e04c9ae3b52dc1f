#pragma once
// What a page of the main window may ask of the window around it. The pages (the list, the
// record pages, settings, statistics, export, help, about, information, doctors) each own
// their widgets; they never reach into the window's or another page's widgets, only through
// this interface. TfrmMain implements it; a test may implement it with a small fake.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class Session;
class TPage;
struct RestResult;

using TID = qint64;

class TPageHost
{
public:
    // The window's actions. Their values are the system's tag numbers, kept where the window
    // meets the outside: the buttons' Tag property, Dispatch(tag) and CurrentAction.
    enum class Action : quint8 {
        Add = 0,
        Edit = 1,
        Delete = 2,
        Settings = 3,
        About = 4,
        Statistics = 5,
        Help = 6,
        PatientInfo = 7,
        Export = 8,
        Doctors = 9,
        None = 99 // buttons without an action of the window (the doctor page's own buttons)
    };

    // Requests in flight: while a flow waits for the server, the controls that would start a
    // conflicting action are disabled; after a moment a busy sign with "Отмена" shows, which
    // aborts the requests (the flow ends as if the server had not answered). A scope that
    // outlives its window does nothing.
    //
    // A flow that shows its own progress and "Отмена" on its page (an export) passes `cancel`:
    // the window then shows no busy sign for it, and whatever ends the window's flows (the
    // busy sign's "Отмена", leaving the page, closing the window) calls `cancel` as well.
    class Busy
    {
    public:
        explicit Busy(TPageHost& host, std::function<void()> cancel = {});
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

        bool HasOwnCancel() const { return bool(cancel_); }
        void Cancel() const
        {
            if (cancel_)
                cancel_();
        }

    private:
        TPageHost* host_;
        QPointer<QObject> alive_;
        std::function<void()> cancel_;
    };

    virtual Session& session() const = 0;
    virtual Action currentAction() const = 0;
    virtual bool IsBusy() const = 0;
    // Shows a failed request in the message dialog, in Russian (nothing for a cancel).
    virtual void ShowRequestFailure(const QString& what, const RestResult& result) = 0;

    // Navigation: the window shows pages as tabs; leaving a page returns to the list.
    virtual void Dispatch(int tag) = 0;
    virtual void OpenPages(const QList<QWidget*>& pages, QWidget* current, const QString& title, bool withSave) = 0;
    virtual void ShowTab(QWidget* page, bool visible) = 0;
    virtual void SetActivePage(QWidget* page) = 0;
    virtual QWidget* ActivePage() const = 0;
    virtual void BackToList() = 0;
    // Back to the list, filtered to a category of its filter (the list reloads).
    virtual void ShowListCategory(int category) = 0;
    virtual void HideMenu() = 0;

    // The register list, as the record pages need it: the record under the cursor, and a
    // reload that puts the cursor on a record (0: by the list's rules) and, if asked, the
    // focus on the list; false when the server gave no list.
    virtual TID ListRecordID() const = 0;
    virtual QCoro::Task<bool> ReloadList(TID select, bool focus) = 0;
    // Editing and deleting follow the list as it is now (at the end of the flow, if one runs).
    virtual void RefreshEditDelete() = 0;
    // The reporting year chosen on the settings page, as the list filters by it.
    virtual QString CurrentYear() const = 0;

protected:
    ~TPageHost() = default;
    // Every page made for this host, in the order they were made (a page that is gone reads
    // as null): what a flow disables is asked of them without walking the widget tree.
    const QList<QPointer<TPage>>& pages() const { return pages_; }
    virtual QObject* hostObject() = 0;
    virtual void beginBusy(const Busy& scope) = 0;
    virtual void endBusy(const Busy& scope) = 0;

private:
    friend class TPage;
    QList<QPointer<TPage>> pages_;
};

// A page of the window: a tab page that owns its widgets, named by the system's control name,
// its tab caption as its window title. BusyControls are the controls that would start a flow
// conflicting with one already waiting for the server.
class TPage : public QWidget
{
    Q_OBJECT
public:
    TPage(TPageHost& host, const char* name, const QString& caption);
    virtual QList<QWidget*> BusyControls() const { return {}; }

protected:
    TPageHost& host_;
};
