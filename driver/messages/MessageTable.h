#pragma once

#include <cstdint>
#include <span>

namespace tvd {

// One message of the driver's table: its full 32-bit id (severity, customer and facility bits
// included) and its texts exactly as the table holds them, line endings included.
struct MessageEntry {
    uint32_t id;
    const char* english;
    const char* german;
    const char* name; // the driver's symbol for the id, e.g. "TVD_MSG_TIMEOUT"
};

// Every message of the table, in id order.
std::span<const MessageEntry> messageTable();

// The entry with this id, or nullptr.
const MessageEntry* findMessage(uint32_t id);

// Language ids under which the table is offered to text lookups.
inline constexpr uint16_t kLanguageEnglish = 1033;
inline constexpr uint16_t kLanguageGerman = 1031;

// The text of id in that language (German for 1031, English for 1033); nullptr when the id is
// not in the table or the language is neither.
const char* messageText(uint32_t id, uint16_t languageId);

// Fields of a message id.
constexpr uint32_t messageSeverity(uint32_t id) { return id >> 30; }
constexpr bool messageCustomerBit(uint32_t id) { return (id >> 29) & 1u; }
constexpr uint32_t messageFacility(uint32_t id) { return (id >> 16) & 0xFFFu; }
constexpr uint32_t messageCode(uint32_t id) { return id & 0xFFFFu; }

} // namespace tvd
