// Configuration of a FlexRay controller from a CHI or register-description text: the text is
// parsed, checked against the controller, written register by register and followed by the
// message buffer layout.

#include "cardapi/api/Common.h"

#include "cardapi/controllers/BoschERayRegisterMap.h"
#include "cardapi/controllers/CCFlexRay.h"
#include "cardapi/core/CANdbParser.h"
#include "cardapi/core/ChiParser.h"

#include <cstdio>
#include <string>

namespace tvb {

namespace {

// Both entry points for a kind of text share its name: a text that fails under ChiCcConfiguration
// is also logged as FRSetCcConfigurationChi, because the parsing and configuring steps use these
// constants.
constexpr const char* kChiMethod = "FRSetCcConfigurationChi";
constexpr const char* kCANdbMethod = "FRSetCcConfigurationCANdb";

// A null or empty text answers 101 or 102.
tvErrorValue CheckText(Common& common, const char* method, const char* text, const char* nullFormat)
{
    // This test has to precede the next one, which dereferences the text. The pointer is known to
    // be null here, so a plain 0 fills the format's placeholder.
    if (text == nullptr) {
        common.LogMethod(method, nullFormat, 0u);
        return tv::MakeError(101);
    }
    // Only a text of length zero is caught here; one made of blanks goes on to the parser.
    if (*text == '\0') {
        common.LogMethod(method, "Configuration string contains no information.");
        return tv::MakeError(102);
    }
    return 0;
}

// 0 when the parse went through; else 115 with the parser's message, line and column.
tvErrorValue ParseFailure(Common& common, const char* method, const Lexer::ParseResult& parsed)
{
    if (parsed.ok)
        return 0;
    char text[1024];
    // snprintf cuts the message to 1023 characters plus the terminator, so a long parser message
    // cannot overrun the buffer.
    std::snprintf(text, sizeof text, "Error while parsing string. %s at Line %d Column %d.",
                  parsed.error.message().c_str(), int(parsed.error.line()), int(parsed.error.column()));
    // The finished text is passed as an argument, not as the format, so a percent sign in the
    // parser's message is not taken for a placeholder.
    common.LogMethod(method, "%s", text);
    return tv::MakeErrorText(115, text);
}

// 117 with the text naming the register and the value that could not be written.
tvErrorValue WriteFailure(Common& common, const char* method, const char* format, uint32_t offset, uint32_t value)
{
    char text[1024];
    // The format must take exactly two 32-bit unsigned values, first the offset and then the
    // value. Offset 0x80 with value 1 appears as 0x00000080 and 0x00000001.
    std::snprintf(text, sizeof text, format, offset, value);
    common.LogMethod(method, "%s", text);
    return tv::MakeErrorText(117, text);
}

void Progress(const char* method, const char* text)
{
    tv::TraceDebug(GetCommonTracer(), "[Common::%s] %s", method, text);
}

} // namespace

// --- CHI texts ---------------------------------------------------------------------------------

namespace {

tvErrorValue ParseChi(Common& common, const char* text, Chi::ActionImpl& commands)
{
    if (tvErrorValue result = CheckText(common, kChiMethod, text, "Parameter szChi (0x%.8X) isn't valid."); result != 0)
        return result;
    Lexer::ParseResult parsed;
    // The parser fills the caller's command list through this pointer. Both callers return on an
    // error, so a partly filled list is never used.
    Chi::Parsing(&commands).Parse(parsed, text);
    return ParseFailure(common, kChiMethod, parsed);
}

} // namespace

tvErrorValue Common::FRSetCcConfigurationChi(tvHandle handle, uint32_t cc, const char* chi)
{
    // The text is parsed before the card is looked up, and the card's lock is not held meanwhile.
    Chi::ActionImpl commands;
    // A bad text therefore wins over a bad handle: a null text answers 101 whatever the handle is.
    if (tvErrorValue result = ParseChi(*this, chi, commands); result != 0)
        return result;
    // The callback holds the parsed commands by reference, so it has to run before this function
    // returns.
    return RunFrame(
        kChiMethod, handle, Firmware::NotRequired,
        [&](CardBase& card, CommonHelper&) { return ConfigureFromChi(card, cc, commands); },
        "Object handle isn't valid. hTarvic=0x%.8X");
}

tvErrorValue Common::ChiCcConfiguration(tvHandle handle, const char* chi)
{
    // The controller index comes from the frame instead of the caller. Parsing happens inside the
    // callback, so the text is not looked at if the frame fails before calling it.
    return RunClassicFrame("ChiCcConfiguration", handle, [&](CardBase& card, uint32_t cc) {
        Chi::ActionImpl commands;
        if (tvErrorValue result = ParseChi(*this, chi, commands); result != 0)
            return result;
        return ConfigureFromChi(card, cc, commands);
    });
}

// Works in two passes over the same commands: first the direct registers, then the message
// buffers. Every error ends the work at once, and registers written up to then are not restored.
tvErrorValue Common::ConfigureFromChi(CardBase& card, uint32_t cc, const Chi::ActionImpl& commands)
{
    const char* method = kChiMethod;
    // The controller pointer is dereferenced below without a test of its own, so this check must
    // stay ahead of it.
    if (tvErrorValue result = CheckFlexRayController(method, card, cc); result != 0)
        return result;
    CCFlexRay& flexRay = *card.GetFlexRayController();
    if (flexRay.IsMonitoringStarted(cc)) {
        LogMethod(method, "tvCC%d: During Monitoring configuration isn't allowed.", int(cc));
        return tv::MakeError(108);
    }
    // The whole command list is judged before the first write, so an incompatible text changes no
    // register.
    if (!flexRay.IsCompatible(commands)) {
        LogMethod(method, "The configuration string isn't compatible.");
        return tv::MakeError(116);
    }
    Progress(method, "Configuration of the normal CC register started");
    // Only the register writes run; waits, set and clear commands and markers were checked above.
    for (uint32_t i = 0; i < commands.GetCommandCount(); ++i) {
        const Chi::Command& command = commands.GetCommand(i);
        // A command needs both a direct register offset and a write kind to pass. A WRITE32 to any
        // other address is skipped here but stays in the list, which ExtractMsgCfg receives in
        // full.
        if (!flexRay.IsDirectRegisterOffset(command.address)
            || (command.kind != Chi::WRITE16 && command.kind != Chi::WRITE32))
            continue;
        // Writes follow the order of the list, so if an address occurs twice the later value is
        // written last. The error code of a failed write is replaced by 117.
        if (FRSetCcRegister(card, cc, command.address, command.value) != 0)
            return WriteFailure(*this, method,
                                "Configuration failed. Could not  set the register 0x%.8X with value 0x%.8X.",
                                command.address, command.value);
    }
    Progress(method, "Configuration of the normal CC register finished.");
    Progress(method, "Configuration of the message buffer started.");
    // Both resets come before the extraction; run after it, they would act on the new layout
    // instead of the old one.
    ResetCcMessageBufferSelfSync(card);
    if (tvErrorValue result = ResetMessageBuffersInner(card, cc); result != 0) {
        LogMethod(method, "An error was detected while resetting the cc message buffer (Errorcode=%.8X).", result);
        return result;
    }
    if (tvErrorValue result = flexRay.ExtractMsgCfg(cc, commands); result != 0) {
        LogMethod(method,
                  "An error was detected while extracting the cc message buffer from chi string. Errorcode=%.8X",
                  result);
        return result;
    }
    // No layout is passed along, so this step relies on the extraction above having succeeded for
    // the same controller.
    return ConfigureAllMessageBuffers(cc, card);
}

// --- Register-description texts ------------------------------------------------------------------

namespace {

tvErrorValue CheckDescription(Common& common, const char* description)
{
    return CheckText(common, kCANdbMethod, description, "Parameter szCANdb (0x%.8X) isn't valid.");
}

} // namespace

tvErrorValue Common::FRSetCcConfigurationCANdb(tvHandle handle, uint32_t cc, const char* description)
{
    // Only null and empty texts are refused before the card is looked up. Syntax errors show up
    // later, once the controller is at hand.
    if (tvErrorValue result = CheckDescription(*this, description); result != 0)
        return result;
    return RunFrame(
        kCANdbMethod, handle, Firmware::NotRequired,
        [&](CardBase& card, CommonHelper&) { return ConfigureFromDescription(card, cc, description); },
        "Object handle isn't validhTarvic=0x%.8X");
}

tvErrorValue Common::CANdbConfiguration(tvHandle handle, const char* description)
{
    return RunClassicFrame("CANdbConfiguration", handle, [&](CardBase& card, uint32_t cc) {
        if (tvErrorValue result = CheckDescription(*this, description); result != 0)
            return result;
        return ConfigureFromDescription(card, cc, description);
    });
}

// Unlike the CHI path, this one takes no message buffer layout from the text: it writes the
// registers and ends with the buffers reset.
tvErrorValue Common::ConfigureFromDescription(CardBase& card, uint32_t cc, const char* description)
{
    const char* method = kCANdbMethod;
    if (tvErrorValue result = CheckFlexRayController(method, card, cc); result != 0)
        return result;
    CCFlexRay& flexRay = *card.GetFlexRayController();
    if (flexRay.IsMonitoringStarted(cc)) {
        LogMethod(method, "During Monitoring configuration isn't allowed.");
        return tv::MakeError(108);
    }
    // The text is parsed here, under the card's lock: its register names come from the controller.
    BoschERay::RegisterMap map;
    // The map is declared before the values and so is destroyed after them, which keeps it valid
    // for as long as they may refer to it.
    CANdb::ActionImpl values(flexRay.BuildRegisterMap(map));
    Lexer::ParseResult parsed;
    CANdb::Parsing(&values).Parse(parsed, description);
    if (tvErrorValue result = ParseFailure(*this, method, parsed); result != 0)
        return result;
    // This check needs the parsed values, so it can only follow the parse, but it still precedes
    // the first register write.
    if (!flexRay.IsEray11(values)) {
        LogMethod(method, "The configuration string isn't compatible.");
        return tv::MakeError(116);
    }
    // The map is ordered by register name, and that is the order of the writes.
    for (const auto& [name, entry] : values.GetRegisterMap()) {
        // The map can also hold entries that are not marked as assigned; their registers are left
        // alone by this loop.
        if (!entry.Assigned || !flexRay.IsDirectRegisterOffset(entry.Offset))
            continue;
        if (FRSetCcRegister(card, cc, entry.Offset, entry.writeValue()) != 0)
            return WriteFailure(*this, method,
                                "Configuration failed. Could not set the register 0x%.8X with value 0x%.8X",
                                entry.Offset, entry.Value);
    }
    Progress(method, "Configuration of the normal CCregister finished");
    ResetCcMessageBufferSelfSync(card);
    return ResetMessageBuffersInner(card, cc);
}

} // namespace tvb
