#pragma once

#include "plugins/vantrixhw/trigger/TriggerRecord.h"

#include <QWidget>

#include <memory>

class TarvicInfo;

// The trigger page of a card's configuration widget: one trigger editor, chosen by the card's
// device type, whose changes it passes on.
class WidgetConfigurationTrigger : public QWidget {
    Q_OBJECT
public:
    explicit WidgetConfigurationTrigger(QWidget* parent);
    ~WidgetConfigurationTrigger() override;

    // Replaces the editor by the one for the card's device type; the new one shows its defaults.
    void setCardInfo(const TarvicInfo& info);

public slots:
    // Shows the record of line `index` on the current editor.
    void setTriggerCfg(tvTriggerConfigurationEx cfg, int index);

signals:
    // The user changed line `index` to `cfg` on the current editor.
    void newConfig(tvTriggerConfigurationEx cfg, int index);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
