// CHI texts come from users and files: any bytes must give a command list or an error with a
// position inside the text.
#include "cardapi/core/ChiParser.h"
#include "fuzz/common/ParseErrorInvariant.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Chi::ActionImpl action;
    Chi::Parsing parsing(&action);
    Lexer::ParseResult result;
    parsing.Parse(result, text);

    fuzz::checkParseError(result, text);
    // Every command stands for at least one character of the text.
    if (action.GetCommandCount() > size)
        __builtin_trap();
    for (std::uint32_t i = 0; i < action.GetCommandCount(); ++i) {
        const Chi::Command& command = action.GetCommand(i);
        std::uint32_t index = 0;
        if ((command.kind == Chi::WRITE16 || command.kind == Chi::WRITE32)
            && (!action.FindLastWrite(command.address, index) || index < i))
            __builtin_trap();
        if (!command.text.empty() && command.kind != Lexer::Comment)
            __builtin_trap();
    }

    // Checking alone must agree with recording.
    Lexer::ParseResult checked;
    Chi::Parsing(nullptr).Parse(checked, text);
    if (checked.ok != result.ok || checked.error.message() != result.error.message()
        || checked.error.line() != result.error.line() || checked.error.column() != result.error.column())
        __builtin_trap();
    return 0;
}
