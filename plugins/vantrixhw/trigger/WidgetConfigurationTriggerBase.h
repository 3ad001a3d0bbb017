#pragma once

#include "plugins/vantrixhw/trigger/TriggerRecord.h"

#include <QWidget>

// A trigger editor: turns what the user sets into line records and shows the records it is
// given, keeping none of its own. This base shows nothing and serves cards without trigger lines.
class WidgetConfigurationTriggerBase : public QWidget {
    Q_OBJECT
public:
    explicit WidgetConfigurationTriggerBase(QWidget* parent);
    ~WidgetConfigurationTriggerBase() override;

public slots:
    // The number of FlexRay controllers of the card.
    virtual void setCcCount(int count);
    // Shows the record of line `index`; lines the editor does not offer are ignored.
    virtual void setTriggerCfg(tvTriggerConfigurationEx cfg, int index);

signals:
    // The user changed line `index` to `cfg`.
    void newTriggerCfg(tvTriggerConfigurationEx cfg, int index);
};
