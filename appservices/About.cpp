/*
 * Creates the About action on demand and runs the box modally with what the DialogContent getters
 * return. The constructor registers both translations before it selects English. The action and
 * the shorter showDialog overloads all end in the one taking a parent and a language.
 */
#include "appservices/About.h"

#include "appservices/AboutDialog.h"
#include "appservices/Translator.h"

#include <QAction>

struct About::Private {
    QAction* action = nullptr;
};

About::About(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // The translations are compiled into this library's resources, registered at start-up.
    Translator* translator = Translator::getInstance();
    translator->registerTranslation("de", ":/AboutDialog/Translations/de");
    translator->registerTranslation("en", ":/AboutDialog/Translations/en");
    translator->setLanguage("en");
}

About::~About() = default;

About* About::getInstance()
{
    static About about;
    return &about;
}

QAction* About::getAction()
{
    if (!d->action) {
        // Owned by this object as its QObject parent, so Private can hold a plain pointer.
        d->action = new QAction(QStringLiteral("About"), this);
        connect(d->action, &QAction::triggered, this, qOverload<>(&About::showDialog));
    }
    return d->action;
}

void About::showDialog(QWidget* parent, const QString& language)
{
    // The language is set before the dialog exists, because the dialog's constructor already calls
    // tr() for its title.
    if (!language.isEmpty())
        Translator::getInstance()->setLanguage(language);
    AboutDialog dialog(parent, getIcon(), getName(), getVersionText(), getCopyright(), getContent(),
                       getAdditionalLogoText());
    dialog.setWindowFlags(Qt::WindowFlags(0x1003));
    dialog.exec();
}

void About::showDialog(QWidget* parent)
{
    showDialog(parent, QString());
}

void About::showDialog()
{
    showDialog(nullptr, QString());
}
