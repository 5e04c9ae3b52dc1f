/*
 * Asks the X server whether a compositing manager is running, afresh on each call, and answers
 * true wherever the question does not apply or cannot be put.
 */
#include "platform/os/compositing.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#if !defined(Q_OS_WIN) && defined(KETRILON_HAVE_X11)
#include <X11/Xlib.h>
#endif

namespace os {

bool DesktopCompositing()
{
#if !defined(Q_OS_WIN) && defined(KETRILON_HAVE_X11)
    if (qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")) ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return true;
    // By X convention a compositing manager owns the selection _NET_WM_CM_Sn, n being the screen
    // number: _NET_WM_CM_S0 for screen 0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    const bool compositing = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return compositing;
#else
    return true;
#endif
}

} // namespace os
