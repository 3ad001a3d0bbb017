#pragma once

#include "plugins/vantrixhw/trigger/TriggerRecord.h"

#include <QWidget>

#include <memory>

// One trigger line of a PMC card: a checkable group with the input line and its edge, or one of
// three output triggers raised by a FlexRay controller.
class WidgetConfigurationTriggerPMCLine : public QWidget {
    Q_OBJECT
public:
    explicit WidgetConfigurationTriggerPMCLine(QWidget* parent);
    ~WidgetConfigurationTriggerPMCLine() override;

    // The line number the records carry; a line emits nothing while it is 0.
    void setLineIndex(int index);
    // Offers the controllers "CC1" to "CC<count>"; without any, only the input line.
    void setCcCount(int count);
    // Shows the record; emits only when the controller shown changes.
    void setTriggerCfg(tvTriggerConfigurationEx cfg);
    // The record of what the line shows.
    tvTriggerConfigurationEx getTriggerCfg() const;

signals:
    void newTriggerCfg(tvTriggerConfigurationEx cfg, int index);

private slots:
    void onTriggerChanged();
    void onButtonEdge();

private:
    // Brings the enabled state of the group's children in line with its check box again: a
    // child enabled while the group is unchecked would stay usable.
    void refreshGroup();

    struct Private;
    std::unique_ptr<Private> d;
};
