/*
 * Supplies the means of questioning the user, choosing at each call between what the plug-in's
 * state holds and Qt's own dialogs. Message boxes are run through ProgramEnd, while the file
 * dialog is opened directly.
 */
#include "plugins/renovo_tarvic/CardPrompter.h"

#include "interfaces/ProgramEnd.h"
#include "plugins/renovo_tarvic/PluginState.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

// Critical leaves the switch by its break and shares the final return, which also covers a value
// outside the enumeration.
QMessageBox::Icon boxIcon(CardPrompter::Icon icon)
{
    switch (icon) {
    case CardPrompter::Icon::Information:
        return QMessageBox::Information;
    case CardPrompter::Icon::Warning:
        return QMessageBox::Warning;
    case CardPrompter::Icon::Critical:
        break;
    }
    return QMessageBox::Critical;
}

// Qt's boxes, modal over `parent`. Only the user answers: a question goes on on Yes alone, and the
// program's end closes it with No (and opens none after it).
class MessageBoxPrompter : public CardPrompter {
public:
    bool ask(QWidget* parent, const QString& title, const QString& text, Default preset) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        if (preset == Default::No)
            box.setDefaultButton(QMessageBox::No);
        return ProgramEnd::ask(box) == QMessageBox::Yes;
    }
    void tell(QWidget* parent, Icon icon, const QString& title, const QString& text) override
    {
        QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent);
        ProgramEnd::ask(box);
    }
};

} // namespace

CardPrompter::~CardPrompter() = default;

CardPrompter& CardPrompter::current()
{
    // Made at the first call and kept until the program exits, so the returned reference stays
    // valid. A prompter from the state is held by bare pointer and must outlive its use.
    static MessageBoxPrompter boxes;
    CardPrompter* set = PluginState::instance().prompter;
    return set != nullptr ? *set : boxes;
}

FileChooser currentFileChooser()
{
    // An empty std::function tests as false.
    if (const FileChooser& set = PluginState::instance().fileChooser)
        return set;
    return [](QWidget* parent, const QString& caption, const QString& startPath, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, startPath, filter);
    };
}
