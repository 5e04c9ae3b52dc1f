#pragma once
// The console of the command-line modes (the client's and the server's): texts written and
// read as UTF-8.

#include <QString>

namespace os {

// On Windows, switches the console's input and output code pages to UTF-8 (the reports are
// Russian); elsewhere the terminal already speaks UTF-8.
void PrepareConsole();
// Writes text to standard output (or standard error) as UTF-8 and flushes it.
void WriteConsole(const QString& text, bool error = false);
// One line typed on standard input, without its line end; empty at the end of input.
QString ReadConsoleLine();
// The same for a password: when standard input is a terminal (a console on Windows), the
// prompt goes to standard error and the typed characters are not echoed; from a pipe the line
// is read as it comes, without a prompt.
QString ReadSecretLine(const QString& prompt);

} // namespace os
