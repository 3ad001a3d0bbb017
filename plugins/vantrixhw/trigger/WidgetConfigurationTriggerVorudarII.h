#pragma once

#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerBase.h"

#include <memory>

// The trigger editor of Vorudar II, Vorudar II SE and USB cards: one trigger line (line 1) whose
// conditions combine freely: the input line, cycle starts, slots on either channel, startup, the
// dynamic segment and the controller's errors.
class WidgetConfigurationTriggerVorudarII : public WidgetConfigurationTriggerBase {
    Q_OBJECT
public:
    explicit WidgetConfigurationTriggerVorudarII(QWidget* parent);
    ~WidgetConfigurationTriggerVorudarII() override;

public slots:
    // Shows the record of line 1 and answers with the editor's reading of it; other lines are
    // ignored.
    void setTriggerCfg(tvTriggerConfigurationEx cfg, int index) override;

private slots:
    void triggerChanged();
    void toggleTriggerEdge();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
