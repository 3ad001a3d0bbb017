#include "appservices/Translator.h"

#include <QCoreApplication>
#include <QTranslator>

Translator* Translator::getInstance()
{
    static Translator translator;
    return &translator;
}

Translator::Translator() = default;

// A translator outliving the application is deleted all the same: its destructor leaves an
// application that is gone alone.
Translator::~Translator()
{
    for (QTranslator* translator : installed_) {
        if (QCoreApplication::instance())
            QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

void Translator::registerTranslation(const QString& language, const QString& path)
{
    table_[language].append(path);
}

bool Translator::setLanguage(const QString& language)
{
    if (!QCoreApplication::instance())
        return true;
    if (language == current_)
        return true;
    current_ = language;
    for (QTranslator* translator : installed_) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    installed_.clear();
    const auto files = table_.find(language);
    if (files == table_.end()) {
        setLanguage(QStringLiteral("en"));
        return false;
    }
    for (const QString& path : files->second) {
        auto* translator = new QTranslator;
        // A file that does not load still gets its (empty) translator: the component stays untranslated.
        (void)translator->load(path);
        QCoreApplication::installTranslator(translator);
        installed_.append(translator);
    }
    return true;
}
