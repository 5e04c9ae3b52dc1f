/*
 * Activates a keyboard layout by language identifier, through the Windows API or by locking an XKB
 * group; each failure along the way returns false.
 */
#include "platform/os/keyboard_layout.h"

#include <QByteArray>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(KETRILON_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace os {

bool SwitchKeyboardLayout(int languageId)
{
#ifdef Q_OS_WIN
    // Windows names layouts by eight hex digits: 1049 is 0x419 and gives "00000419".
    const QString name = QStringLiteral("0000%1").arg(languageId, 4, 16, QLatin1Char('0')).toUpper();
    HKL layout = LoadKeyboardLayoutW(reinterpret_cast<LPCWSTR>(name.utf16()), KLF_ACTIVATE);
    return layout && ::ActivateKeyboardLayout(layout, 0);
#elif defined(KETRILON_HAVE_X11)
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // Opened once and kept for later calls. A failed first attempt is kept too, so later calls
    // also return false.
    static Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Under X11 only these two identifiers are known; others switch nothing.
    const char* wanted = languageId == 1049 ? "russian" : languageId == 1033 ? "english" : nullptr;
    if (!wanted)
        return false;
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc)
        return false;
    bool switched = false;
    if (XkbGetNames(display, XkbGroupNamesMask, desc) == Success && desc->names) {
        for (int group = 0; group < XkbNumKbdGroups && !switched; ++group) {
            const Atom atom = desc->names->groups[group];
            if (atom == None)
                continue;
            char* text = XGetAtomName(display, atom);
            if (!text)
                continue;
            // Compared in lower case as a substring, so a group called "Russian (legacy)" matches
            // too; the first group locked ends the loop.
            if (QByteArray(text).toLower().contains(wanted)) {
                switched = XkbLockGroup(display, XkbUseCoreKbd, unsigned(group)) == True;
                // Xlib buffers requests, so the lock is pushed out at once.
                XFlush(display);
            }
            XFree(text);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return switched;
#else
    Q_UNUSED(languageId);
    return false;
#endif
}

} // namespace os
