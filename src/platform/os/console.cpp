/*
 * Moves UTF-8 text between the program and its standard streams, and reads passwords without
 * showing them. ReadSecretLine() holds an EchoOff object around the shared readLine(), so the
 * terminal's former mode returns when the function ends.
 */
#include "platform/os/console.h"

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace os {

namespace {

// Turns the terminal's echo off for its lifetime when standard input is a terminal.
class EchoOff
{
public:
    EchoOff()
    {
#ifdef Q_OS_WIN
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        // GetConsoleMode() fails on a pipe or file, which is how redirected input is recognised.
        terminal_ = input_ != INVALID_HANDLE_VALUE && GetConsoleMode(input_, &old_);
        if (terminal_)
            SetConsoleMode(input_, old_ & ~DWORD(ENABLE_ECHO_INPUT));
#else
        terminal_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old_) == 0;
        if (terminal_) {
            // Changes a copy, so old_ keeps the mode that the destructor restores.
            termios quiet = old_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
#endif
    }
    ~EchoOff()
    {
        if (!terminal_)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(input_, old_);
#else
        tcsetattr(STDIN_FILENO, TCSANOW, &old_);
#endif
        std::fprintf(stderr, "\n"); // the Enter that was not echoed
    }
    // A copy would restore the mode and print the line end a second time.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool terminal() const { return terminal_; }

private:
    bool terminal_ = false;
#ifdef Q_OS_WIN
    HANDLE input_ = INVALID_HANDLE_VALUE;
    DWORD old_ = 0;
#else
    termios old_{};
#endif
};

QString readLine()
{
    std::string line;
    std::getline(std::cin, line);
    // getline() removes only the LF, so input with CR LF ends would otherwise leave a CR at the
    // end of a password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace

void PrepareConsole()
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
}

void WriteConsole(const QString& text, bool error)
{
    FILE* stream = error ? stderr : stdout;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString ReadConsoleLine() { return readLine(); }

QString ReadSecretLine(const QString& prompt)
{
    // Created before the prompt appears, so that typing is hidden from the first character, and
    // destroyed after the line has been read.
    const EchoOff echoOff;
    // The prompt goes to standard error, which keeps redirected standard output free of it.
    if (echoOff.terminal())
        WriteConsole(prompt, true);
    return readLine();
}

} // namespace os
