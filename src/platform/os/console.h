#pragma once
// The console of the command-line modes: texts written and read as UTF-8.

#include <QString>

// On Windows, switches the console's input and output code pages to UTF-8 (the reports are
// Russian); elsewhere the terminal already speaks UTF-8.
void PrepareConsole();
// Writes text to standard output (or standard error) as UTF-8 and flushes it.
void WriteConsole(const QString& text, bool error = false);
// One line typed on standard input, without its line end; empty at the end of input.
QString ReadConsoleLine();
