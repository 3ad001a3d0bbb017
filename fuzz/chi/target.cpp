// CHI texts come from users and files: any bytes must give a command list or an error with a
// position inside the text. The buffers a parsed text describes go into an E-Ray's message buffer
// manager, whose layout must stay sound whatever the text says.
#include "cardapi/core/ChiParser.h"
#include "cardapi/tests/ERayTestController.h"
#include "fuzz/common/ParseErrorInvariant.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace {

// An E-Ray whose registers are plain memory; the extraction itself reads none.
tvtest::ERayTestController& Controller()
{
    static std::uint32_t registers[0x800 / 4] = {};
    static tvtest::ERayTestController controller(
        {[](std::uint32_t offset) { return registers[(offset / 4) % (0x800 / 4)]; },
         [](std::uint32_t offset, std::uint32_t value) { registers[(offset / 4) % (0x800 / 4)] = value; }},
        "CCFlexRayFuzz", 1);
    return controller;
}

void ExtractBuffers(const Chi::ActionImpl& action, std::size_t size)
{
    tvtest::ERayTestController& controller = Controller();
    tvb::MessageBufferManager& manager = *controller.GetMessageBufferManager(0);
    manager.ResetToDefault();
    // The static segment as the text configures it, else a common one.
    std::uint32_t index = 0;
    const auto last = [&](std::uint32_t reg, std::uint32_t fallback) {
        return action.FindLastWrite(reg, index) ? action.GetCommand(index).value : fallback;
    };
    manager.SetNumberOfStaticSlots(controller.GetNumberOfStaticSlots(last(0xB8, 60u << 16)));
    manager.SetStaticPayloadLength(controller.GetStaticPayloadLength(last(0x98, 8)));
    controller.SetMsgBufCfgMode(std::uint32_t(size % 8));
    if (controller.ExtractMsgCfg(0, action) != 0)
        __builtin_trap();

    const auto& items = manager.GetItems();
    if (items.size() > tvb::MessageBufferManager::kMaxBuffers)
        __builtin_trap();
    std::set<std::uint32_t> ids;
    for (const tvb::MessageBufferManagerItem& item : items) {
        if (item.BufferId == 0 || !ids.insert(item.BufferId).second)
            __builtin_trap();
        const std::uint32_t words = tvb::RoundUpTo4(tvb::GetMsgBufMaxDataBytes(item.Config)) / 4;
        if (item.DataPointer < 4 * items.size() || item.DataPointer + words > 2048)
            __builtin_trap();
    }
}

} // namespace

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

    ExtractBuffers(action, size);
    return 0;
}
