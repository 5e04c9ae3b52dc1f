#pragma once
// The command-line modes of the program: the administrator's work without a window (the
// reference-data import, publishing the version, the maintenance commands) and --help.

#include <QStringList>

namespace ketrilon {

// True when the arguments ask for a command-line mode (any argument beginning with "--"):
// the program then runs without a window and never shows the sign-in dialog.
bool IsCommandLineMode(int argc, char** argv);

// Runs the mode the arguments name (QCoreApplication::arguments(), the program first) on an
// existing QCoreApplication and returns the exit status: 0 done; 1 not done (no connection,
// the service sign-in failed, a file that could not be imported, a command refused, wrong
// arguments); 2 done, but lines were refused. Reports go to standard output, errors to
// standard error.
int RunCommandLine(const QStringList& arguments);

// The text of --help.
QString CommandLineHelp();

} // namespace ketrilon
