/*
 * Sends a request for a file to the installed chooser or, while that is empty, to Qt's modal
 * dialog; one static object, made on first use, holds the chooser.
 */
#include "plugins/vantrixhw/controllers/FileChooser.h"

#include <QFileDialog>

namespace {

FileChooser::Chooser& Installed()
{
    static FileChooser::Chooser chooser;
    return chooser;
}

} // namespace

void FileChooser::setChooser(Chooser chooser)
{
    Installed() = std::move(chooser);
}

QString FileChooser::openFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter)
{
    if (const Chooser& chooser = Installed())
        return chooser(parent, caption, start, filter);
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}
