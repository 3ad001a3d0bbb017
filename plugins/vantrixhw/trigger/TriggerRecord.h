#pragma once

#include "cardapi/api/tvBase.h"

#include <QMetaType>

#include <cstdint>

// The trigger line record as the card plug-in fills it. The card API header names only the first
// six words; the card also reads the 11th (the line to configure) and the 12th (the FlexRay
// controller that raises an output trigger), which these helpers reach.
namespace TriggerRecord {

uint32_t lineToConfigure(const tvTriggerConfigurationEx& record);
void setLineToConfigure(tvTriggerConfigurationEx& record, uint32_t line);
int32_t generatingCc(const tvTriggerConfigurationEx& record);
void setGeneratingCc(tvTriggerConfigurationEx& record, int32_t ccIndex);

// Registers the record under the name the signals and slots spell it, so that it also crosses
// queued connections. Done at run time only: the plug-in manager loads and unloads every library
// it scans, and a registration made while loading would outlive the library.
void registerMetaType();

} // namespace TriggerRecord

Q_DECLARE_METATYPE(tvTriggerConfigurationEx)
