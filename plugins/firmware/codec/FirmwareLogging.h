#pragma once

#include <QLoggingCategory>

// The firmware container plug-in's one category, "tarvic.firmware".
Q_DECLARE_LOGGING_CATEGORY(lcFirmware)
