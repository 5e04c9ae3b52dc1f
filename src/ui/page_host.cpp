// The busy scope of a flow and the base of the window's pages.
#include "ui/page_host.h"

#include "ui/animation.h"

namespace ketrilon {

TPageHost::Busy::Busy(TPageHost& host, std::function<void()> cancel)
    : host_(&host), alive_(host.HostObject()), cancel_(std::move(cancel))
{
    host_->BeginBusy(*this);
}

TPageHost::Busy::~Busy()
{
    if (alive_)
        host_->EndBusy(*this);
}

namespace {
int flowsInProcess = 0; // the UI thread's only
} // namespace

void TPageHost::FlowBegun()
{
    ++flows_;
    ++flowsInProcess;
}

void TPageHost::FlowEnded(const QPointer<QObject>& alive)
{
    --flowsInProcess;
    if (alive && --flows_ == 0)
        FlowsEnded();
}

int TPageHost::FlowsInProcess()
{
    return flowsInProcess;
}

TPage::TPage(TPageHost& host, const char* name, const QString& caption) : host_(host)
{
    setObjectName(QLatin1String(name));
    setWindowTitle(caption);
    SetPanelColor(this, Qt::white);
    host.pages_.removeIf([](const QPointer<TPage>& page) { return page.isNull(); });
    host.pages_.append(this);
}

} // namespace ketrilon
