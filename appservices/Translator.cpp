#include "appservices/Translator.h"

#include "appservices/AppServicesLogging.h"

#include <QCoreApplication>
#include <QList>
#include <QTranslator>

#include <map>

struct Translator::Private {
    // Paths per language in registration order; a pair registered twice stands twice.
    std::map<QString, QList<QString>> table;
    QList<QTranslator*> installed;
    QString current;
};

Translator* Translator::getInstance()
{
    static Translator translator;
    return &translator;
}

Translator::Translator() : d(std::make_unique<Private>()) {}

// A translator outliving the application is deleted all the same: its destructor leaves an
// application that is gone alone.
Translator::~Translator()
{
    for (QTranslator* translator : d->installed) {
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

void Translator::registerTranslation(const QString& language, const QString& path)
{
    d->table[language].append(path);
}

bool Translator::setLanguage(const QString& language)
{
    if (!QCoreApplication::instance())
        return true;
    if (language == d->current)
        return true;
    d->current = language;
    for (QTranslator* translator : d->installed) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    d->installed.clear();
    const auto files = d->table.find(language);
    if (files == d->table.end()) {
        qCDebug(lcAppServices) << "no translation registered for" << language << "- English in its place";
        setLanguage(QStringLiteral("en"));
        return false;
    }
    for (const QString& path : files->second) {
        auto* translator = new QTranslator;
        // A file that does not load still gets its (empty) translator: the component stays untranslated.
        if (!translator->load(path))
            qCWarning(lcAppServices) << "translation file" << path << "did not load";
        QCoreApplication::installTranslator(translator);
        d->installed.append(translator);
    }
    return true;
}
