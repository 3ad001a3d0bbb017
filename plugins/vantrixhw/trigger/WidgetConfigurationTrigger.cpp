#include "plugins/vantrixhw/trigger/WidgetConfigurationTrigger.h"

#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerBase.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerPMC.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerVorudarII.h"

#include <QVBoxLayout>

namespace {

// Device types by their bit (1 << type): Vorudar II, Vorudar II SE and USB cards share one trigger
// editor, PMC and PMC II cards the other.
constexpr unsigned kVorudarIIFamily = 0x4120;
constexpr unsigned kPmcFamily = 0x280;
constexpr int kLastFamilyType = 14;

bool inFamily(int type, unsigned family)
{
    return type >= 0 && type <= kLastFamilyType && ((1u << type) & family) != 0;
}

} // namespace

struct WidgetConfigurationTrigger::Private {
    QVBoxLayout* layout = nullptr;
    WidgetConfigurationTriggerBase* editor = nullptr; // a child of the page
    TarvicInfo cardInfo;
};

WidgetConfigurationTrigger::WidgetConfigurationTrigger(QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>())
{
    d->layout = new QVBoxLayout(this);
    d->layout->setContentsMargins(0, 0, 0, 0);
    d->layout->setSpacing(0);
    d->editor = new WidgetConfigurationTriggerBase(this);
    d->layout->addWidget(d->editor);
}

WidgetConfigurationTrigger::~WidgetConfigurationTrigger() = default;

void WidgetConfigurationTrigger::setCardInfo(const TarvicInfo& info)
{
    delete d->editor;
    const int type = info.getDeviceId().getType();
    if (inFamily(type, kVorudarIIFamily)) {
        d->editor = new WidgetConfigurationTriggerVorudarII(this);
    } else if (inFamily(type, kPmcFamily)) {
        d->editor = new WidgetConfigurationTriggerPMC(this);
        d->editor->setCcCount(int(info.getFlexRayCcCount()));
    } else {
        d->editor = new WidgetConfigurationTriggerBase(this);
    }
    // Only now: what the editor emits while it is built and given the controller count goes nowhere.
    if (!connect(d->editor, SIGNAL(newTriggerCfg(tvTriggerConfigurationEx, int)), this,
                 SIGNAL(newConfig(tvTriggerConfigurationEx, int))))
        qCWarning(lcVantrixHw) << "could not connect the trigger editor to its page";
    d->layout->addWidget(d->editor);
    d->cardInfo = info;
}

void WidgetConfigurationTrigger::setTriggerCfg(tvTriggerConfigurationEx cfg, int index)
{
    d->editor->setTriggerCfg(cfg, index);
}
