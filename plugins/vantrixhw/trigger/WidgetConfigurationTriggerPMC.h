#pragma once

#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerBase.h"

#include <memory>

// The trigger editor of PMC and PMC II cards: trigger lines 1 and 2 side by side.
class WidgetConfigurationTriggerPMC : public WidgetConfigurationTriggerBase {
    Q_OBJECT
public:
    explicit WidgetConfigurationTriggerPMC(QWidget* parent);
    ~WidgetConfigurationTriggerPMC() override;

public slots:
    void setCcCount(int count) override;
    // Lines other than 1 and 2 are ignored.
    void setTriggerCfg(tvTriggerConfigurationEx cfg, int index) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
