/*
 * Keeps one shared license object that offers an action for opening the license dialog and
 * remembers whether the dialog was shown and the license accepted. The action and the shorter
 * overloads all end in the showDialog that takes a parent and a language.
 */
#include "apps/renovo/License.h"

#include "appservices/Translator.h"
#include "apps/renovo/LicenseDialog.h"

#include <QAction>

struct License::Private {
    QAction* action = nullptr;
    // Changes only through setAccepted; showDialog does not write it.
    bool accepted = false;
    bool shown = false;
};

License* License::getInstance()
{
    static License license;
    return &license;
}

License::License()
    : d(std::make_unique<Private>())
{
    // The program carries no files under these names: a switch of language installs empty
    // translators and the dialog keeps its English texts.
    Translator* translator = Translator::getInstance();
    translator->registerTranslation("de", ":/LicenseDialog/Translations/de");
    translator->registerTranslation("en", ":/LicenseDialog/Translations/en");
    translator->setLanguage("en");
}

// Defaulted here because destroying d needs the complete Private type.
License::~License() = default;

QAction* License::getAction()
{
    // Created on first request and owned by this object; later calls return the same action.
    if (!d->action) {
        d->action = new QAction(QStringLiteral("License"), this);
        connect(d->action, &QAction::triggered, this, qOverload<>(&License::showDialog));
    }
    return d->action;
}

bool License::getAccepted() const { return d->accepted; }
void License::setAccepted(bool accepted) { d->accepted = accepted; }
bool License::wasShown() const { return d->shown; }

void License::showDialog(QWidget* parent, const QString& language)
{
    // An empty language keeps the current one.
    if (!language.isEmpty())
        Translator::getInstance()->setLanguage(language);
    // Set before exec blocks, so wasShown is already true while the dialog is open.
    d->shown = true;
    LicenseDialog dialog(parent, getIcon(), getName(), getVersionText(), getCopyright(), getContent(),
                         getAdditionalLogoText());
    dialog.setWindowFlags(Qt::WindowFlags(0x1003));
    dialog.exec();
}

void License::showDialog(QWidget* parent)
{
    showDialog(parent, QString());
}

void License::showDialog()
{
    showDialog(nullptr, QString());
}
