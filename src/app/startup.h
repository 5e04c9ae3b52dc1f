#pragma once
// The program's entry procedure: single-instance guard, connection, version gate, sign-in,
// main window, message loop, and the clean-up at exit.

#include <QString>
#include <functional>

class QWidget;

namespace ketrilon {

class Session;

// The texts the start can show.
extern const QString AlreadyRunningText;   // "Внимание! Программа уже запущена."
extern const QString ServerNotAnsweringText;
QString OutdatedClientText(float serverVersion);

struct StartupHooks
{
    // Creates and shows the main window after a successful sign-in; nullptr leaves the
    // program without one (it then ends).
    std::function<QWidget*(Session&)> createMainWindow;
};

// Runs the entry procedure on an existing QApplication with the session it fills, and returns
// the exit code.
int RunEntryProcedure(Session& session, const StartupHooks& hooks);

} // namespace ketrilon
