#pragma once

#include "platform/MessageEntry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

enum class Language { English, German };

// The user's language for messages, from LC_ALL, LC_MESSAGES or LANG ("de..." is German).
Language userLanguage();

// A file loaded only as a source of message texts (a driver's message table).
class MessageModule {
public:
    // Any table, for example one a test builds.
    explicit MessageModule(std::span<const platform::MessageEntry> table) : table_(table) {}

    // The module of a loaded driver named by its system path (see LoadedDrivers.h), with the table
    // the driver brings (empty when it brings none).
    // Null when the path names no loaded driver.
    static std::unique_ptr<MessageModule> load(const std::string& path);

    std::span<const platform::MessageEntry> table() const { return table_; }

private:
    std::span<const platform::MessageEntry> table_;
};

// The text of a status as its table holds it, line end included: from the module's table when a
// module is given, else (or when it has none) from the system's (SystemError.h). std::nullopt when
// neither has it. A text missing in the language falls back to English.
std::optional<std::string> formatMessage(const MessageModule* module, uint32_t status, Language language);

} // namespace platform
