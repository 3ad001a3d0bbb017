// Prints the card API's error codes with their texts, or explains the values named on the command
// line: their fields, their text, and their text as a driver or system status.
//
//   error_texts                 the table of codes
//   error_texts 0x2C000068 ...  what these values mean
#include "cardapi/core/Error.h"
#include "cardapi/core/SystemSupport.h"

#include "platform/MessageEntry.h"
#include "protocol/DriverMessages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Base 0 lets the prefix choose the radix, so 010 is 8. Trailing characters and values above 32
// bits give nullopt.
std::optional<uint32_t> parseValue(const char* text)
{
    // strtoull sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // The sign needs its own test because strtoull negates instead of failing:
    // -18446744073709551615 would come back as 1.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFFull)
        return std::nullopt;
    return uint32_t(value);
}

// An empty result can also mean that the lookup set no text; status tells the caller how it ended.
std::string textOf(tvErrorValue value, tvErrorValue* status = nullptr)
{
    char* text = nullptr;
    const tvErrorValue result = tv::Error::Instance().GetText(value, &text);
    if (status)
        *status = result;
    // The copy must come before FreeBlock, which releases the characters.
    std::string copy = text ? text : "";
    tv::FreeBlock(text);
    return copy;
}

void printTable()
{
    std::printf("Error values of the card API library (0 is success)\n"
                "  bits 0-15 code | 16-24 message index | 25 detailed message | 26-28 type | 29-31 origin\n\n"
                "  code  value       text\n");
    for (const auto& row : tv::Error::Instance().StaticTable()) {
        const tvErrorValue value = row.key == 0 ? 0 : tv::MakeError(row.key);
        std::printf("  %4" PRId32 "  0x%08" PRIX32 "  %s\n", row.key, value, row.text.c_str());
    }
    std::printf("\nName values on the command line to have them explained, for example:\n"
                "  error_texts 0x2C000068 0xE0070031\n");
}

// Splits the value into fields, then looks it up in two ways. 0x2C000068 gives code 104 (0x68),
// type 3 and origin 1; bit 25 is clear, so no message index is printed.
void explain(uint32_t value, tvb::ModuleHandle driverMessages)
{
    std::printf("0x%08" PRIX32 "\n", value);
    std::printf("  code %" PRIu32 ", type %" PRIu32 ", origin %" PRIu32, tv::ErrorCode(value), tv::ErrorType(value),
                tv::ErrorOrigin(value));
    if (tv::HasDetailedMessage(value))
        std::printf(", detailed message %" PRIu32 " (only the process that made it knows its text)",
                    tv::MessageIndex(value));
    std::printf("\n");

    tvErrorValue status = 0;
    const std::string text = textOf(value, &status);
    // A failed lookup returns an error value itself, so a second textOf call explains why there is
    // no text.
    if (status == 0)
        std::printf("  card API text:   %s\n", text.c_str());
    else
        std::printf("  card API text:   none (%s)\n", textOf(status).c_str());

    const std::string description = tvb::GetErrorDescription(driverMessages, value);
    std::printf("  as a status:     %s\n", description.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printTable();
        return 0;
    }
    const platform::MessageModule driverMessages(tvd::driverMessages<platform::MessageEntry>());
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        if (auto value = parseValue(argv[i])) {
            explain(*value, &driverMessages);
        } else {
            std::fprintf(stderr, "error_texts: '%s' is not a 32-bit number (decimal, 0x hex or 0 octal)\n", argv[i]);
            // A bad argument does not end the loop: later values are still explained, and the exit
            // status stays 2.
            status = 2;
        }
    }
    return status;
}
