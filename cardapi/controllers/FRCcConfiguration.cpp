/*
 * Checks, encodes and decodes the controller configuration by walking one table,
 * kConfigurationParameters, which ties each record field to its register bits, range and coding.
 * The codings in EncodeConfigurationRegister and DecodeConfigurationRegister mirror each other and
 * have to be changed together. Encoding does no range check, so CheckConfiguration has to pass
 * first.
 */
#include "cardapi/controllers/FRCcConfiguration.h"

#include "cardapi/core/Field.h"
#include "cardapi/controllers/RecordField.h"

namespace BoschERay {
namespace {

uint32_t fieldOf(const tvFRCcConfiguration& configuration, const ConfigurationParameter& p)
{
    return tvb::GetRecordWord(configuration, p.recordOffset);
}

constexpr bool inRange(uint32_t value, uint32_t min, uint32_t max)
{
    return value >= min && value <= max;
}

} // namespace

ConfigurationCheck CheckConfiguration(const tvFRCcConfiguration& configuration)
{
    for (const ConfigurationParameter& p : kConfigurationParameters) {
        if (p.coding == FieldCoding::ReadOnly)
            continue;
        if (!inRange(fieldOf(configuration, p), p.min, p.max))
            return {false, p.label, p.name, p.min, p.max};
        // Two values that are valid alone can still clash: gMacroPerCycle 10 and gdNIT 5 leave 4,
        // below the minimum of 7.
        if (p.coding == FieldCoding::RestOfCycle) {
            // Unsigned: a gdNIT at or above gMacroPerCycle wraps far out of range.
            const uint32_t rest = configuration.gMacroPerCycle - configuration.gdNIT - 1;
            if (!inRange(rest, kRestOfCycleMin, kRestOfCycleMax))
                return {false, "nit", "(gMacroPerCycle - gdNIT - 1)", kRestOfCycleMin, kRestOfCycleMax};
        }
    }
    return {};
}

uint32_t EncodeConfigurationRegister(const tvFRCcConfiguration& configuration, uint32_t reg)
{
    uint32_t word = 0;
    for (const ConfigurationParameter& p : kConfigurationParameters) {
        if (p.reg != reg)
            continue;
        const uint32_t value = fieldOf(configuration, p);
        uint32_t field = value;
        switch (p.coding) {
        case FieldCoding::AsIs:
            break;
        case FieldCoding::MinusOne:
        case FieldCoding::WakeupChannel:
            // A gListenNoise of 16 is stored as 15, which just fits its four bits.
            field = value - 1;
            break;
        case FieldCoding::BaudRate:
            field = 3 - value;
            break;
        case FieldCoding::RestOfCycle:
            field = configuration.gMacroPerCycle - value - 1;
            break;
        case FieldCoding::ReadOnly:
            // Continues the loop, skipping SetField, so the key-slot bits stay 0 in the word.
            continue;
        }
        word = tv::SetField(word, field, p.mask);
    }
    return word;
}

void DecodeConfigurationRegister(tvFRCcConfiguration& configuration, uint32_t reg, uint32_t value)
{
    for (const ConfigurationParameter& p : kConfigurationParameters) {
        if (p.reg != reg)
            continue;
        const uint32_t field = tv::GetField(value, p.mask);
        uint32_t decoded = field;
        switch (p.coding) {
        case FieldCoding::AsIs:
        case FieldCoding::ReadOnly:
            break;
        case FieldCoding::MinusOne:
        case FieldCoding::WakeupChannel:
            decoded = field + 1;
            break;
        case FieldCoding::BaudRate:
            // Field values 2 and 3 both decode to 1; plain 3 - field would turn 3 into 0, outside
            // the valid range.
            decoded = field == 0 ? 3 : field == 1 ? 2 : 1;
            break;
        case FieldCoding::RestOfCycle:
            // Works when registers are read in kConfigurationRegisters order, as 0xA4 with
            // gMacroPerCycle precedes 0xAC. With 5000 macroticks, field 4899 gives gdNIT 100.
            decoded = configuration.gMacroPerCycle - field - 1;
            break;
        }
        tvb::SetRecordWord(configuration, p.recordOffset, decoded);
    }
}

} // namespace BoschERay
