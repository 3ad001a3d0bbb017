/*
 * Translates failures between an errno, a SystemError value and readable text. A failed system
 * call goes through errnoError, which maps errno to a value and keeps the system's wording as the
 * reason. Error::text() prefers that reason and otherwise looks the value up in the constant
 * message table, which systemMessageTable() also hands out whole. A value missing there still
 * yields a text, made from its number.
 */
#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>

namespace platform {
namespace {

// Our wording of the system errors that device access and the driver host report.
constexpr MessageEntry kSystemMessages[] = {
    {toValue(SystemError::Success), "The operation succeeded.\r\n", "Der Vorgang war erfolgreich.\r\n",
     "SYSTEM_SUCCESS"},
    {toValue(SystemError::InvalidFunction), "The function is not valid for this device.\r\n",
     "Die Funktion ist für dieses Gerät ungültig.\r\n", "SYSTEM_INVALID_FUNCTION"},
    {toValue(SystemError::FileNotFound), "The file or device was not found.\r\n",
     "Die Datei oder das Gerät wurde nicht gefunden.\r\n", "SYSTEM_NOT_FOUND"},
    {toValue(SystemError::AccessDenied), "Access denied.\r\n", "Zugriff verweigert.\r\n", "SYSTEM_ACCESS_DENIED"},
    {toValue(SystemError::InvalidHandle), "The handle is not valid.\r\n", "Das Handle ist ungültig.\r\n",
     "SYSTEM_INVALID_HANDLE"},
    {toValue(SystemError::NotEnoughMemory), "Not enough memory to complete the request.\r\n",
     "Nicht genügend Speicher für die Anforderung.\r\n", "SYSTEM_NO_MEMORY"},
    {toValue(SystemError::GeneralFailure), "The device does not work.\r\n", "Das Gerät funktioniert nicht.\r\n",
     "SYSTEM_DEVICE_FAILURE"},
    {toValue(SystemError::InUse), "The device is in use by another process.\r\n",
     "Das Gerät wird von einem anderen Prozess verwendet.\r\n", "SYSTEM_IN_USE"},
    {toValue(SystemError::NotSupported), "The request is not supported.\r\n",
     "Die Anforderung wird nicht unterstützt.\r\n", "SYSTEM_NOT_SUPPORTED"},
    {toValue(SystemError::InvalidParameter), "A parameter is not valid.\r\n", "Ein Parameter ist ungültig.\r\n",
     "SYSTEM_INVALID_PARAMETER"},
    {toValue(SystemError::BufferTooSmall), "The data area passed is too small.\r\n",
     "Der übergebene Datenbereich ist zu klein.\r\n", "SYSTEM_BUFFER_TOO_SMALL"},
    {toValue(SystemError::Aborted), "The operation was aborted.\r\n", "Der Vorgang wurde abgebrochen.\r\n",
     "SYSTEM_ABORTED"},
    {toValue(SystemError::DeviceNotConnected), "The device is not connected.\r\n",
     "Das Gerät ist nicht angeschlossen.\r\n", "SYSTEM_NOT_CONNECTED"},
    {toValue(SystemError::NoSystemResources), "Not enough system resources to complete the request.\r\n",
     "Nicht genügend Systemressourcen für die Anforderung.\r\n", "SYSTEM_NO_RESOURCES"},
    {toValue(SystemError::InvalidUserBuffer), "The buffer passed is not valid for the request.\r\n",
     "Der übergebene Puffer ist für die Anforderung ungültig.\r\n", "SYSTEM_INVALID_BUFFER"},
};

} // namespace

// Several errnos share one value, so the mapping cannot be reversed; errnoError keeps the exact
// cause in its reason text.
SystemError systemErrorFromErrno(int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return SystemError::Success;
    case ENOENT:
    // Part of the path is not a folder, so the named object cannot exist either.
    case ENOTDIR:
        return SystemError::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP: // a link where the named object should be: refused rather than followed
        return SystemError::AccessDenied;
    case ENOMEM:
        return SystemError::NotEnoughMemory;
    case EADDRINUSE:
    case EBUSY:
        return SystemError::InUse;
    case EINVAL:
    case ENAMETOOLONG:
        return SystemError::InvalidParameter;
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case ENOBUFS:
        return SystemError::NoSystemResources;
    // EIO, for example, ends here as GeneralFailure (31).
    default:
        return SystemError::GeneralFailure;
    }
}

Error errnoError(std::string_view what)
{
    // Copied first, since building the strings below may change errno. On entry it must still be
    // that of the failed call, or one the caller set, as SharedMemory.cpp does with EPERM.
    const int e = errno;
    return Error(systemErrorFromErrno(e), std::string(what) + ": " + std::strerror(e));
}

std::span<const MessageEntry> systemMessageTable()
{
    // The span points into a constant with static storage, so it stays valid for the whole run.
    return kSystemMessages;
}

std::ostream& operator<<(std::ostream& out, SystemError error)
{
    return out << toValue(error);
}

std::string Error::text() const
{
    if (!reason_.empty())
        return reason_;
    // Some SystemError values have no entry: Timeout (1460) is not found here and ends as "error
    // 1460".
    const auto* entry = std::find_if(std::begin(kSystemMessages), std::end(kSystemMessages),
                                     [this](const MessageEntry& m) { return m.id == value(); });
    if (entry != std::end(kSystemMessages)) {
        // The line end is trimmed from a copy, as the table keeps its own: "Access denied.\r\n"
        // gives "Access denied."
        std::string text = entry->english;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // The longest result, such as "error 0xE0070005", takes 16 characters and the NUL.
    char number[32];
    // Driver statuses read best in hex, as their message tables list them.
    std::snprintf(number, sizeof number, value() > 0xFFFF ? "error 0x%08X" : "error %u", unsigned(value()));
    return number;
}

} // namespace platform
