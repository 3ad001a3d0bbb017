/*
 * Answers calculator calls from register values held in memory, while the factory counts what it
 * makes and remembers the last.
 */
#include "plugins/vantrixhw/tests/support/FakeCadenzo.h"

#include <QWidget>

QWidget* FakeCadenzo::createWidget(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName("calculatorWidget");
    return widget;
}

int FakeCadenzo::rowCount(const QModelIndex&) const
{
    return 0;
}

QVariant FakeCadenzo::data(const QModelIndex&, int) const
{
    return {};
}

// Records the request before the range check: one with tseg1 = 0 returns 2 and still shows in
// configsSet, but leaves current unchanged and emits nothing.
int FakeCadenzo::setConfig(TimingRegister cfg)
{
    configsSet.append(cfg);
    if (cfg.brp > 1023 || cfg.tseg1 < 1 || cfg.tseg1 > 15 || cfg.tseg2 > 7 || cfg.sjw > 3)
        return 2;
    current.brp = cfg.brp;
    current.tseg1 = cfg.tseg1;
    current.tseg2 = cfg.tseg2;
    current.sjw = cfg.sjw;
    emit updated();
    return 0;
}

iCadenzo::CadenzoIF* FakeCadenzoFactory::create(QObject* parent)
{
    ++made;
    latest = new FakeCadenzo(parent);
    return latest;
}

int FakeCadenzoFactory::setLanguage(QString)
{
    return 0;
}
