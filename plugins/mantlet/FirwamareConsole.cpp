/*
 * Prints a firmware run's step texts and progress marks to standard output.
 */
#include "plugins/mantlet/FirwamareConsole.h"

#include <cstdio>

FirwamareConsole::FirwamareConsole(QObject* parent) : QObject(parent) {}

void FirwamareConsole::setProgress(int /*progress*/)
{
    std::fputc('-', stdout);
    // No line break follows the mark, so buffered output could show it late.
    std::fflush(stdout);
}

void FirwamareConsole::setBusy(bool /*state*/) {}

void FirwamareConsole::setMessage(QString message)
{
    std::printf("\n%s\n", message.toLatin1().constData());
    std::fflush(stdout);
}

void FirwamareConsole::onComplete(bool /*state*/) {}
