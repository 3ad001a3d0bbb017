#pragma once

#include <QString>

#include <functional>

class QWidget;

// How the plug-in asks the user for a file to open: the modal file dialog, or what a test puts in
// its place so that no dialog opens. GUI thread only.
class FileChooser {
public:
    // (parent, caption, start folder or file, filter) -> the path picked, empty when cancelled.
    using Chooser =
        std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>;

    // Replaces the file dialog; an empty chooser restores it.
    static void setChooser(Chooser chooser);
    static QString openFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter);
};
