/*
 * Switches the application's language by replacing the installed QTranslator objects with ones
 * loaded from the files recorded for the new language. addTranslation fills the record and
 * setLanguage draws on it, whether called directly or by a menu action through languageChanged.
 * The current language, the installed translators and the menu are shared state in Private, so a
 * switch must update them together. Files recorded before the application object exists are not
 * loaded at that time.
 */
#include "plugins/cadenzo/DynamicTranslator.h"

#include "plugins/cadenzo/CadenzoLogging.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QTranslator>
#include <QVariant>

#include <map>

struct DynamicTranslator::Private {
    // std::multimap keeps the files of one language in the order they were added.
    std::multimap<QString, QString> files;
    // Owned here: loadTranslation creates them without a parent and removeTranslators deletes
    // them.
    QList<QTranslator*> installed;
    // Starting at "en" makes addTranslation load an English file at once, without a call of
    // setLanguage.
    QString language = "en";
    // Becomes null when the host deletes the menu; updateMenuIcon then does nothing and
    // languageMenu builds a new one.
    QPointer<QMenu> menu;
};

// Outside any namespace, as Qt's resource initialisers are.
static void initFlags()
{
    Q_INIT_RESOURCE(CadenzoFlags);
}

static void cleanupFlags()
{
    Q_CLEANUP_RESOURCE(CadenzoFlags);
}

DynamicTranslator& DynamicTranslator::instance()
{
    static DynamicTranslator translator;
    return translator;
}

DynamicTranslator::DynamicTranslator() : d(std::make_unique<Private>())
{
    initFlags();
}

QString DynamicTranslator::language() const
{
    return d->language;
}

DynamicTranslator::~DynamicTranslator()
{
    removeTranslators();
    cleanupFlags();
}

void DynamicTranslator::removeTranslators()
{
    // A translator removes itself from a living application when it is deleted; without an
    // application it is only freed.
    for (QTranslator* translator : std::as_const(d->installed)) {
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    d->installed.clear();
}

int DynamicTranslator::addTranslation(const char* language, const QString& fileName)
{
    if (!QFile::exists(fileName))
        return -1;
    const QString code = QString::fromLatin1(language);
    d->files.emplace(code, fileName);
    if (!QCoreApplication::instance())
        return 0;
    if (code == d->language)
        return loadTranslation(fileName);
    return 0;
}

int DynamicTranslator::loadTranslation(const QString& fileName)
{
    auto* translator = new QTranslator;
    // A file that cannot be read still gives an installed, empty translator.
    if (!translator->load(fileName))
        qCWarning(lcCadenzo) << "translation file" << fileName << "did not load";
    QCoreApplication::installTranslator(translator);
    d->installed.append(translator);
    return 0;
}

bool DynamicTranslator::setLanguage(QString language)
{
    // Without an application nothing can be installed: the call answers true and the language
    // stays as it was.
    if (!QCoreApplication::instance())
        return true;
    if (language == d->language)
        return true;
    d->language = language;
    removeTranslators();
    const auto [first, last] = d->files.equal_range(language);
    // For an unknown "fr", the language is "fr" by now, so the nested call does load English and
    // emits "en". If English has no files either, a further nested call finds "en" already set and
    // returns, which ends the recursion.
    if (first == last) {
        qCDebug(lcCadenzo) << "no translation for" << language << "- English in its place";
        setLanguage("en");
        return false;
    }
    for (auto it = first; it != last; ++it)
        loadTranslation(it->second);
    updateMenuIcon();
    emit sigNewLanguage(language);
    return true;
}

void DynamicTranslator::languageChanged()
{
    // sender() is null when the slot is called directly rather than by an action's signal.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    setLanguage(action->property("language").toString());
    updateMenuIcon();
}

void DynamicTranslator::updateMenuIcon()
{
    if (!d->menu)
        return;
    const auto actions = d->menu->actions();
    for (QAction* action : actions) {
        if (action->property("language").toString() == d->language) {
            d->menu->setIcon(action->icon());
            return;
        }
    }
}

QMenu* DynamicTranslator::languageMenu()
{
    if (d->menu)
        return d->menu;
    d->menu = new QMenu("language");
    d->menu->setIcon(QIcon(":/DynamicTranslator/Flags/en"));
    struct Choice {
        const char* text;
        const char* flag;
        const char* objectName;
        const char* language;
    };
    static const Choice choices[] = {
        {"English", ":/DynamicTranslator/Flags/en", "actionSetEnglish", "en"},
        {"Deutsch", ":/DynamicTranslator/Flags/de", "actionSetDeutsch", "de"},
    };
    for (const Choice& choice : choices) {
        QAction* action = d->menu->addAction(QIcon(choice.flag), choice.text);
        action->setObjectName(choice.objectName);
        // languageChanged and updateMenuIcon read this property to tell which language an action
        // stands for.
        action->setProperty("language", QString(choice.language));
        connect(action, &QAction::triggered, this, &DynamicTranslator::languageChanged);
    }
    // The menu may be built after a switch: with "de" current, the German flag replaces the
    // English one set above.
    updateMenuIcon();
    return d->menu;
}
