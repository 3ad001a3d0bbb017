#include "plugins/renovo_tarvic/CardPrompter.h"

#include "plugins/renovo_tarvic/PluginState.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

// Qt's boxes, modal over `parent`.
class MessageBoxPrompter : public CardPrompter {
public:
    bool ask(QWidget* parent, const QString& title, const QString& text, Default preset) override
    {
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                    preset == Default::No ? QMessageBox::No : QMessageBox::NoButton)
            != QMessageBox::No;
    }
    void tell(QWidget* parent, Icon icon, const QString& title, const QString& text) override
    {
        switch (icon) {
        case Icon::Information:
            QMessageBox::information(parent, title, text, QMessageBox::Ok);
            break;
        case Icon::Warning:
            QMessageBox::warning(parent, title, text, QMessageBox::Ok);
            break;
        case Icon::Critical:
            QMessageBox::critical(parent, title, text, QMessageBox::Ok);
            break;
        }
    }
};

} // namespace

CardPrompter::~CardPrompter() = default;

CardPrompter& CardPrompter::current()
{
    static MessageBoxPrompter boxes;
    CardPrompter* set = PluginState::instance().prompter;
    return set != nullptr ? *set : boxes;
}

FileChooser currentFileChooser()
{
    if (const FileChooser& set = PluginState::instance().fileChooser)
        return set;
    return [](QWidget* parent, const QString& caption, const QString& startPath, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, startPath, filter);
    };
}
