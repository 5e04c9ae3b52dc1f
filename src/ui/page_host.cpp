// The busy scope of a flow and the base of the window's pages.
#include "ui/page_host.h"

#include "ui/animation.h"

TPageHost::Busy::Busy(TPageHost& host, std::function<void()> cancel)
    : host_(&host), alive_(host.hostObject()), cancel_(std::move(cancel))
{
    host_->beginBusy(*this);
}

TPageHost::Busy::~Busy()
{
    if (alive_)
        host_->endBusy(*this);
}

TPage::TPage(TPageHost& host, const char* name, const QString& caption) : host_(host)
{
    setObjectName(QLatin1String(name));
    setWindowTitle(caption);
    SetPanelColor(this, Qt::white);
    host.pages_.removeIf([](const QPointer<TPage>& page) { return page.isNull(); });
    host.pages_.append(this);
}
