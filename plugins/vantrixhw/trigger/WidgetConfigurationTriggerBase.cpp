/*
 * Ignores the controller count and the records it is handed, so the page can call an editor
 * without asking its kind.
 */
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerBase.h"

WidgetConfigurationTriggerBase::WidgetConfigurationTriggerBase(QWidget* parent) : QWidget(parent) {}

WidgetConfigurationTriggerBase::~WidgetConfigurationTriggerBase() = default;

void WidgetConfigurationTriggerBase::setCcCount(int) {}

void WidgetConfigurationTriggerBase::setTriggerCfg(tvTriggerConfigurationEx, int) {}
