// The busy scope of a flow and the base of the window's pages.
#include "ui/page_host.h"

#include "ui/animation.h"

TPageHost::Busy::Busy(TPageHost& host) : host_(&host), alive_(host.hostObject())
{
    host_->beginBusy();
}

TPageHost::Busy::~Busy()
{
    if (alive_)
        host_->endBusy();
}

TPage::TPage(TPageHost& host, const char* name, const QString& caption) : host_(host)
{
    setObjectName(QLatin1String(name));
    setWindowTitle(caption);
    SetPanelColor(this, Qt::white);
}
