#pragma once

#include <QMetaType>

// Result of a firmware slot write or delete. The card API wrapper gives every value but 1 and 2;
// the card update plug-in passes it on unchanged and words its messages by it.
enum firmwareReturn {
    FirmwareOk = 0,
    FirmwareFileNotFound = 1,
    FirmwareFileInvalid = 2,
    FirmwareResetFailed = 3,
    FirmwareWriteFailed = 4,
    FirmwareCheckFailed = 5,
    FirmwareOpenFailed = 6,
    FirmwareAborted = 7,
    FirmwareNotSupported = 8,
};

// Registered at run time by whoever passes it through a meta-object (qRegisterMetaType), never
// from a static initialiser: the plug-in manager loads and unloads every library it scans.
Q_DECLARE_METATYPE(firmwareReturn)
