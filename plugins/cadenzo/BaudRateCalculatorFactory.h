#pragma once

#include "interfaces/CadenzoIF.h"

#include <QString>

// The plug-in's factory: creates calculator models and switches the language of their widgets.
class BaudRateCalculatorFactory : public iCadenzo::CadenzoFactoryIF {
    Q_OBJECT
public:
    static BaudRateCalculatorFactory& instance();

    iCadenzo::CadenzoIF* create(QObject* parent) override;
    int setLanguage(QString language) override;

signals:
    void signalLanguageChanged(QString language);

private:
    BaudRateCalculatorFactory();
};
