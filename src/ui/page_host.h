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
#include <memory>
#include <optional>
#include <type_traits>

namespace ketrilon {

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

    // The window owns its flows: every flow of a page (a coroutine started by a button, a
    // key, a choice or a look-up as the user types) is started through Run, which counts it
    // until its coroutine has ended. Closing the window ends them all before the pages go:
    // what they wait for is cancelled (requests, an export, a dialog awaited by the flow), and
    // the window closes only when none is left (FlowsEnded), so a flow never resumes on a page
    // that is gone and needs no check of its own after an await.
    template <class T>
    void Run(QCoro::Task<T> flow)
    {
        FlowBegun();
        // (a continuation, not a coroutine taking the task: GCC 12 destroys a coroutine's
        // by-value parameter twice, which would free the flow's frame while it waits)
        const QPointer<QObject> alive(HostObject());
        if constexpr (std::is_void_v<T>)
            flow.then([this, alive] { FlowEnded(alive); });
        else
            flow.then([this, alive](const T&) { FlowEnded(alive); });
    }
    //
    // Work the window cannot end at once (a write through a service session of its own, an
    // export's worker thread) is handed over instead: it runs to its end under a Busy scope
    // (with `cancel` as the scope's own cancel), and `then` gets its result on `page` only if
    // the page is still there; nothing of it resumes on the page.
    template <class T, class Then>
    void Hand(QCoro::Task<T> work, QObject* page, Then then, std::function<void()> cancel = {})
    {
        auto busy = std::make_shared<std::optional<Busy>>();
        busy->emplace(*this, std::move(cancel));
        QCoro::connect(std::move(work), page, [busy, then = std::move(then)](T result) {
            busy->reset(); // the controls come back before what follows (a message, a reload)
            then(std::move(result));
        });
    }
    int RunningFlows() const { return flows_; }
    // The flows running in the whole process (every host's): what a window leaves behind.
    static int FlowsInProcess();

    virtual Session& CurrentSession() const = 0;
    virtual Action ChosenAction() const = 0;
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
    const QList<QPointer<TPage>>& HostedPages() const { return pages_; }
    virtual QObject* HostObject() = 0;
    virtual void BeginBusy(const Busy& scope) = 0;
    virtual void EndBusy(const Busy& scope) = 0;
    // The last running flow has ended (called as it ends, inside its continuation).
    virtual void FlowsEnded() {}

private:
    friend class TPage;
    void FlowBegun();
    // The window closes only when its flows have ended; `alive` keeps a flow that outlives a
    // window deleted without being closed from writing into freed memory.
    void FlowEnded(const QPointer<QObject>& alive);
    QList<QPointer<TPage>> pages_;
    int flows_ = 0;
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

} // namespace ketrilon
