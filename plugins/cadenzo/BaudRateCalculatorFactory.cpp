/*
 * Registers the German and English files with DynamicTranslator when the single factory is first
 * asked for, then forwards language switches to it and signals the accepted ones. Each create call
 * makes a new model, handed the caller's parent.
 */
#include "plugins/cadenzo/BaudRateCalculatorFactory.h"

#include "plugins/cadenzo/DynamicTranslator.h"
#include "plugins/cadenzo/tv_BaudRateCalculator.h"

BaudRateCalculatorFactory& BaudRateCalculatorFactory::instance()
{
    static BaudRateCalculatorFactory factory;
    return factory;
}

BaudRateCalculatorFactory::BaudRateCalculatorFactory()
{
    DynamicTranslator& translator = DynamicTranslator::instance();
    translator.addTranslation("de", ":/BaudRateCalculator/translations/de.qm");
    translator.addTranslation("en", ":/BaudRateCalculator/translations/en.qm");
    translator.setLanguage("en");
}

iCadenzo::CadenzoIF* BaudRateCalculatorFactory::create(QObject* parent)
{
    return new tv_BaudRateCalculator(parent);
}

// Returns 1 and signals even when the language was already set; 0 means the translator had no
// files for it.
int BaudRateCalculatorFactory::setLanguage(QString language)
{
    if (!DynamicTranslator::instance().setLanguage(language))
        return 0;
    emit signalLanguageChanged(language);
    return 1;
}
