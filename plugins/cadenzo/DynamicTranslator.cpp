#include "plugins/cadenzo/DynamicTranslator.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QTranslator>
#include <QVariant>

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

DynamicTranslator::DynamicTranslator()
{
    initFlags();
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
    for (QTranslator* translator : std::as_const(installed_)) {
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    installed_.clear();
}

int DynamicTranslator::addTranslation(const char* language, const QString& fileName)
{
    if (!QFile::exists(fileName))
        return -1;
    const QString code = QString::fromLatin1(language);
    files_.emplace(code, fileName);
    if (!QCoreApplication::instance())
        return 0;
    if (code == language_)
        return loadTranslation(fileName);
    return 0;
}

int DynamicTranslator::loadTranslation(const QString& fileName)
{
    auto* translator = new QTranslator;
    // A file that cannot be read still gives an installed, empty translator.
    (void)translator->load(fileName);
    QCoreApplication::installTranslator(translator);
    installed_.append(translator);
    return 0;
}

bool DynamicTranslator::setLanguage(QString language)
{
    if (!QCoreApplication::instance())
        return true;
    if (language == language_)
        return true;
    language_ = language;
    removeTranslators();
    const auto [first, last] = files_.equal_range(language);
    if (first == last) {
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
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    setLanguage(action->property("language").toString());
    updateMenuIcon();
}

void DynamicTranslator::updateMenuIcon()
{
    if (!menu_)
        return;
    const auto actions = menu_->actions();
    for (QAction* action : actions) {
        if (action->property("language").toString() == language_) {
            menu_->setIcon(action->icon());
            return;
        }
    }
}

QMenu* DynamicTranslator::languageMenu()
{
    if (menu_)
        return menu_;
    menu_ = new QMenu("language");
    menu_->setIcon(QIcon(":/DynamicTranslator/Flags/en"));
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
        QAction* action = menu_->addAction(QIcon(choice.flag), choice.text);
        action->setObjectName(choice.objectName);
        action->setProperty("language", QString(choice.language));
        connect(action, &QAction::triggered, this, &DynamicTranslator::languageChanged);
    }
    updateMenuIcon();
    return menu_;
}
