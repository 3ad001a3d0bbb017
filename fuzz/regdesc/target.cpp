// Register descriptions come from users and files: any bytes must give assigned registers or an
// error with a position inside the text, and never touch more than Value and Assigned of the map.
#include "cardapi/core/CANdbParser.h"
#include "fuzz/common/ParseErrorInvariant.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const BoschERay::RegisterMap& freshMap()
{
    static const BoschERay::RegisterMap map = [] {
        BoschERay::RegisterMap m;
        BoschERay::buildRegisterMap(m);
        return m;
    }();
    return map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    BoschERay::RegisterMap map = freshMap();
    CANdb::ActionImpl action(map);
    Lexer::ParseResult result;
    CANdb::Parsing(&action).Parse(result, text);

    fuzz::checkParseError(result, text);

    const auto& after = action.GetRegisterMap();
    if (after.size() != freshMap().size())
        __builtin_trap();
    for (auto a = after.begin(), f = freshMap().begin(); a != after.end(); ++a, ++f) {
        if (a->first != f->first || a->second.Offset != f->second.Offset || a->second.ResetValue != f->second.ResetValue
            || a->second.WriteMask != f->second.WriteMask || a->second.Flag != f->second.Flag
            || (!a->second.Assigned && a->second.Value != 0))
            __builtin_trap();
    }
    if (action.GetVersion().size() > size)
        __builtin_trap();
    return 0;
}
