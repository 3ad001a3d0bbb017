#pragma once

#include <QString>

#include <functional>

class QWidget;

// How the card objects and their pages ask the user and tell the user: a question answered Yes
// or No, a notice acknowledged with Ok. The update program gets Qt's message boxes; tests put a
// script of their own in the plug-in's state (PluginState) and keep every box it was shown.
class CardPrompter {
public:
    enum class Icon { Information, Warning, Critical };
    // The button Enter presses in a question: None sets no default button (Qt's box then takes
    // Yes), No makes No the default, for the questions that guard the image the card starts from
    // or runs: pressing Enter through the questions must not erase it.
    enum class Default { None, No };

    virtual ~CardPrompter();
    // A warning box with Yes and No; true only for Yes (a box closed otherwise, or by the program's
    // end, is No).
    virtual bool ask(QWidget* parent, const QString& title, const QString& text, Default preset) = 0;
    // A question without a default button.
    bool ask(QWidget* parent, const QString& title, const QString& text)
    {
        return ask(parent, title, text, Default::None);
    }
    // A box with Ok alone; none once the program is to end.
    virtual void tell(QWidget* parent, Icon icon, const QString& title, const QString& text) = 0;

    // The prompter the plug-in's state holds, else Qt's boxes.
    static CardPrompter& current();
};

// Chooses an existing file to open: the chosen path, or the empty text when the user cancelled.
using FileChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& startPath, const QString& filter)>;

// The chooser the plug-in's state holds, else Qt's open-file dialog.
FileChooser currentFileChooser();
