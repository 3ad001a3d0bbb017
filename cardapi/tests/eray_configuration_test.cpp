// The controller configuration record: every range check in its order with its texts, the register
// images it writes into the simulated E-Ray, the manager following MHDC and GTUC7, failures part
// way through, and the read back.

#include "cardapi/controllers/FRCcConfiguration.h"
#include "cardapi/controllers/RecordField.h"
#include "cardapi/tests/SimERayFixture.h"
#include "cardapi/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cstring>
#include <string>

namespace {

using namespace tvtest;
using BoschERay::kConfigurationParameters;
using BoschERay::kConfigurationRegisters;

// Takes controller configuration records through range checks, register encoding and decoding,
// using a controller whose register accesses can be made to fail. The table
// kConfigurationParameters drives many of the cases: a row gives the name, label, record offset,
// range, register and coding, and the tests loop over the rows. Registers are written and read in
// the order of kConfigurationRegisters, and that order decides what a sequence cut short leaves in
// the hardware, in the record and in the buffer manager. Hand-coded words and texts in some tests
// pin down results that the table alone would not catch.
constexpr size_t kCheckedParameters = 51;

// Reaches a field by its byte offset in the record, so that the loops can go over the table
// without naming struct members.
uint32_t Field(const tvFRCcConfiguration& c, uint32_t offset)
{
    return tvb::GetRecordWord(c, offset);
}
void SetFieldValue(tvFRCcConfiguration& c, uint32_t offset, uint32_t value)
{
    tvb::SetRecordWord(c, offset, value);
}

// Has to match the refusal text character for character. For the derived check, for example, the
// range part reads "[7...15997]".
std::string DetailFor(const std::string& name, uint32_t min, uint32_t max)
{
    return "Invalid communication controller setting. Parameter " + name + " is out of range [" + std::to_string(min)
         + "..." + std::to_string(max) + "].";
}

// The record every range case starts from: gdNIT at its minimum, so that gMacroPerCycle may take
// any value of its range without failing the derived check.
tvFRCcConfiguration RangeBase()
{
    tvFRCcConfiguration c = StandardClusterConfiguration();
    // The derived value is gMacroPerCycle - gdNIT - 1 and must lie in 7...15997. With gdNIT 2, a
    // gMacroPerCycle of 10 gives 7 and one of 16000 gives 15997, so both ends just pass.
    c.gdNIT = 2;
    return c;
}

class ERayConfiguration : public SimERayFixture {
protected:
    // Takes a snapshot straight from the simulated chip and not through the controller, so it
    // shows what really arrived there, also after a failed call.
    std::array<uint32_t, 18> Registers()
    {
        std::array<uint32_t, 18> values{};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = eray.peek(kConfigurationRegisters[i]);
        return values;
    }
};

TEST(ERayConfigurationRecord, HasTheParametersInTableOrder)
{
    // The two rows beyond the 51 checked ones are the key-slot fields, which are read back from
    // SUCC1 but not checked or written on a set.
    EXPECT_EQ(kConfigurationParameters.size(), kCheckedParameters + 2);
    // Every parameter word 0..52 named once; the reserved words by none.
    std::array<int, 53> seen{};
    for (const auto& p : kConfigurationParameters) {
        // Stops the test before an offset past word 52 could index outside the array.
        ASSERT_LT(p.recordOffset / 4, seen.size()) << p.name;
        ++seen[p.recordOffset / 4];
    }
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], 1) << "word " << i;
    // Every range fits its register field once coded.
    for (const auto& p : kConfigurationParameters) {
        // Other codings store a value that differs from the one in the record, so the maximum can
        // be compared directly with the register field only for AsIs rows.
        if (p.coding == BoschERay::FieldCoding::AsIs) {
            // A maximum wider than its mask would lose its upper bits here and come back smaller,
            // which is how a wrong range or mask shows up.
            EXPECT_EQ(tv::SetField(0, p.max, p.mask) >> tv::LowestBit(p.mask, true), p.max) << p.name;
        }
    }
}

TEST_F(ERayConfiguration, StandardClusterWritesTheClusterRegistersTheSimulationExpects)
{
    const tvFRCcConfiguration c = StandardClusterConfiguration();
    ASSERT_EQ(controller.SetCcConfiguration(1, c), 0u);

    // The expected words come from the simulation's own description of the cluster, which makes
    // them independent of the encoder under test.
    const sim::FlexRayClusterRegisters expected = sim::clusterRegisters(sim::kStandardFlexRayCluster);
    EXPECT_EQ(eray.peek(0xA0), expected.gtuc1);
    EXPECT_EQ(eray.peek(0xA4), expected.gtuc2);
    EXPECT_EQ(eray.peek(0xB8), expected.gtuc7);
    EXPECT_EQ(eray.peek(0xBC), expected.gtuc8);
    EXPECT_EQ(eray.peek(0x98) & 0x7F, expected.mhdc);
    EXPECT_EQ((eray.peek(0x90) >> 14) & 3, expected.prtc1Brp);
    EXPECT_TRUE(eray.timing().sameCluster(sim::kStandardFlexRayCluster));

    // The 18 registers in their order, with the bits of no parameter 0.
    ASSERT_EQ(controller.writes.size(), 18u);
    for (size_t i = 0; i < 18; ++i)
        EXPECT_EQ(controller.writes[i].first, kConfigurationRegisters[i]) << i;
    // The key-slot bits 8 and 9 are in this mask as well (0x300), so a set writes them as 0
    // whatever the record says.
    EXPECT_EQ(controller.writes[0].second & 0x30F, 0u);  // SUCC1: CMD, TXST, TXSY
    EXPECT_EQ(controller.writes[4].second & 0x3000, 0u); // PRTC1: SPP

    // Hand-coded words of the standard record.
    EXPECT_EQ(controller.writes[0].second, (8u << 11) | (1u << 23) | (3u << 26));
    EXPECT_EQ(controller.writes[1].second, 401202u | (1u << 24));
    // The low half is the derived value gMacroPerCycle - gdNIT - 1, here 5000 - 20 - 1 = 4979. The
    // upper half is also coded one lower than its setting: 4981 is stored as 4980.
    EXPECT_EQ(controller.writes[10].second, (5000u - 20 - 1) | ((4981u - 1) << 16));
    // The 0 at bit 14 is the coded baud rate: register value 0 stands for BaudRate 3 in the
    // record, as the decoding test at the end shows.
    EXPECT_EQ(controller.writes[4].second, 9u | (87u << 4) | (0u << 14) | (301u << 16) | (33u << 26));

    // The manager of controller 1 follows the static segment.
    EXPECT_EQ(controller.GetMessageBufferManager(1)->GetStaticPayloadLength(), 8u);
    EXPECT_EQ(controller.GetMessageBufferManager(1)->GetNumberOfStaticSlots(), 60u);
    // Controller 0 was not configured here, so its manager must still have no static slots; a set
    // may touch the manager of its own controller only.
    EXPECT_EQ(controller.GetMessageBufferManager(0)->GetNumberOfStaticSlots(), 0u);

    tvFRCcConfiguration back;
    // The fill pattern exposes a word that the read back fails to write, reserved words included,
    // because the comparison covers the whole record.
    std::memset(&back, 0xA5, sizeof back);
    ASSERT_EQ(controller.GetCcConfiguration(1, &back), 0u);
    EXPECT_TRUE(SameBytes(back, c));
}

// Each parameter at its minimum and maximum is accepted and reads back unchanged; one below the
// minimum (wrapping for a minimum of 0) and one above the maximum are refused before any write.
TEST_F(ERayConfiguration, EveryParameterAtAndBeyondItsBounds)
{
    TraceCapture trace(controller.GetTracer());
    for (const auto& p : kConfigurationParameters) {
        if (p.coding == BoschERay::FieldCoding::ReadOnly)
            continue;
        SCOPED_TRACE(std::string(p.name));
        for (const uint32_t value : {p.min, p.max}) {
            // Starts again from the good record for each value, so that a refusal can come from
            // this one parameter only.
            tvFRCcConfiguration c = RangeBase();
            SetFieldValue(c, p.recordOffset, value);
            ASSERT_EQ(controller.SetCcConfiguration(0, c), 0u) << value;
            tvFRCcConfiguration back{};
            ASSERT_EQ(controller.GetCcConfiguration(0, &back), 0u);
            EXPECT_TRUE(SameBytes(back, c)) << value;
        }
        for (const uint32_t value : {p.min - 1, p.max + 1}) {
            tvFRCcConfiguration c = RangeBase();
            SetFieldValue(c, p.recordOffset, value);
            // The accepted calls above, and the previous refusal, have left entries in the write
            // log and the trace; both must be empty for the checks below to speak of this call
            // alone.
            controller.writes.clear();
            trace.Clear();
            const tvErrorValue result = controller.SetCcConfiguration(0, c);
            EXPECT_EQ(tv::ErrorCode(result), 141u) << value;
            // The error text uses the field name while the trace line below uses the label; the
            // two differ for some rows, so they must not be swapped.
            EXPECT_EQ(DetailText(result), DetailFor(std::string(p.name), p.min, p.max));
            EXPECT_TRUE(controller.writes.empty());
            const std::vector<TraceLine> lines = trace.Lines();
            // Fatal on purpose, since the next lines index into the vector.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], (TraceLine{"DEBUG", "[CCFlexRayPCI_BoschERay::SetCcConfiguration] Entered function."}));
            EXPECT_EQ(lines[1], (TraceLine{"DEBUG", "[CCFlexRayPCI_BoschERay::SetCcConfiguration] Invalid parameter: "
                                                        + std::string(p.label) + "."}));
        }
    }
}

// Four of the five are table rows. The derived check has no row of its own: its error text names
// the formula and its trace line says "nit", which TheDerivedCheckFollowsTheFormula covers.
TEST(ERayConfigurationRecord, LogLabelsDifferFromTheFieldNamesForFive)
{
    std::map<std::string, std::string> labels;
    for (const auto& p : kConfigurationParameters)
        if (p.label != p.name)
            labels[std::string(p.name)] = std::string(p.label);
    const std::map<std::string, std::string> expected{{"pWakeupChannel", "WakeupChannel"},
                                                      {"pChannelsMTS", "channelsMTS"},
                                                      {"pChannels", "channels"},
                                                      {"BaudRate", "baudRate"}};
    EXPECT_EQ(labels, expected);
}

// Unlike the one-at-a-time case, this fills the registers from end to end, so a field that spills
// over into its neighbour would show in the read back. The derived check must also hold with both
// of its inputs at the same extreme.
TEST_F(ERayConfiguration, AllAtMinimumAndAllAtMaximumAreAccepted)
{
    for (const bool maximum : {false, true}) {
        tvFRCcConfiguration c{};
        for (const auto& p : kConfigurationParameters)
            if (p.coding != BoschERay::FieldCoding::ReadOnly)
                SetFieldValue(c, p.recordOffset, maximum ? p.max : p.min);
        ASSERT_EQ(controller.SetCcConfiguration(0, c), 0u) << maximum;
        tvFRCcConfiguration back{};
        ASSERT_EQ(controller.GetCcConfiguration(0, &back), 0u);
        EXPECT_TRUE(SameBytes(back, c)) << maximum;
    }
}

// All parameters bad at once; mending them one at a time in the check order reports each next one.
TEST_F(ERayConfiguration, OnlyTheFirstBadParameterInCheckOrderIsReported)
{
    tvFRCcConfiguration c = RangeBase();
    for (const auto& p : kConfigurationParameters)
        if (p.coding != BoschERay::FieldCoding::ReadOnly)
            SetFieldValue(c, p.recordOffset, p.max + 1);
    const tvFRCcConfiguration good = RangeBase();
    std::vector<std::string> reported;
    // 51 parameters need 51 refusals and one accepted call, so 60 rounds are enough; the limit
    // ends the loop if mending a parameter does not help.
    for (size_t guard = 0; guard < 60; ++guard) {
        const tvErrorValue result = controller.SetCcConfiguration(0, c);
        if (result == 0)
            break;
        const std::string text = DetailText(result);
        // Skips the ten characters of "Parameter " so that the name starts right behind them; it
        // ends before " is out".
        const size_t start = text.find("Parameter ") + 10;
        const std::string name = text.substr(start, text.find(" is out") - start);
        reported.push_back(name);
        for (const auto& p : kConfigurationParameters)
            if (p.name == name)
                SetFieldValue(c, p.recordOffset, Field(good, p.recordOffset));
        // This name matches no table row, so the loop above would mend nothing. Restoring gdNIT
        // lets the loop go on, and the extra name then shows up as a difference from the expected
        // list.
        if (name == "(gMacroPerCycle - gdNIT - 1)")
            c.gdNIT = good.gdNIT;
    }
    std::vector<std::string> expected;
    for (const auto& p : kConfigurationParameters) {
        if (p.coding == BoschERay::FieldCoding::ReadOnly)
            continue;
        expected.emplace_back(p.name);
        // gMacroPerCycle and gdNIT mended: the derived check has nothing left to report.
    }
    // The table order is the check order: moving a row changes which parameter a user is told
    // about first, and the three fixed positions below notice such a move.
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(expected.front(), "gColdStartAttempts");
    EXPECT_EQ(expected[14], "BaudRate");
    EXPECT_EQ(expected.back(), "pExternRateCorrection");
}

TEST_F(ERayConfiguration, TheDerivedCheckFollowsTheFormula)
{
    struct Case {
        uint32_t macroPerCycle, nit;
        bool accepted;
    };
    // Worked through, the derived values are 10-2-1 = 7 (accepted), 10-3-1 = 6 (refused),
    // 16000-2-1 = 15997 (accepted), 812-805-1 = 6 (refused) and 813-805-1 = 7 (accepted). For 805
    // and 805 the result is below zero, or 4294967295 in unsigned 32-bit arithmetic, and is
    // refused either way.
    for (const Case& k : {Case{10, 2, true}, Case{10, 3, false}, Case{16000, 2, true}, Case{805, 805, false},
                          Case{812, 805, false}, Case{813, 805, true}}) {
        tvFRCcConfiguration c = RangeBase();
        c.gMacroPerCycle = k.macroPerCycle;
        c.gdNIT = k.nit;
        TraceCapture trace(controller.GetTracer());
        const tvErrorValue result = controller.SetCcConfiguration(0, c);
        if (k.accepted) {
            EXPECT_EQ(result, 0u) << k.macroPerCycle << " " << k.nit;
            continue;
        }
        EXPECT_EQ(tv::ErrorCode(result), 141u) << k.macroPerCycle << " " << k.nit;
        EXPECT_EQ(DetailText(result), "Invalid communication controller setting. Parameter (gMacroPerCycle - gdNIT - "
                                      "1) is out of range [7...15997].");
        EXPECT_EQ(trace.Messages().back(), "[CCFlexRayPCI_BoschERay::SetCcConfiguration] Invalid parameter: nit.");
    }
}

TEST_F(ERayConfiguration, SpecificRefusalsAndAcceptances)
{
    struct Case {
        uint32_t offset;
        uint32_t value;
        bool accepted;
    };
    // The offsets are in bytes, so 120, 124 and 196 are the record words 30, 31 and 49. Zero is a
    // valid value for word 30 but not for the other three fields.
    for (const Case& k : {Case{0, 0, false}, Case{0, 4, false}, Case{124, 0, false}, Case{196, 0, false},
                          Case{196, 3, false}, Case{120, 0, true}}) {
        tvFRCcConfiguration c = RangeBase();
        SetFieldValue(c, k.offset, k.value);
        EXPECT_EQ(controller.SetCcConfiguration(0, c) == 0, k.accepted) << k.offset << " " << k.value;
    }
}

// The k-th of the 18 writes fails: its error comes back, the registers before it hold the new
// values and the others the old, and the manager follows only MHDC and GTUC7 written.
TEST_F(ERayConfiguration, AFailingWriteStopsTheSequence)
{
    const tvFRCcConfiguration first = StandardClusterConfiguration();
    tvFRCcConfiguration second = RangeBase();
    // These values differ from the first record but are in range, so the call gets past the checks
    // and the failure can come only from a register write.
    second.gPayloadLengthStatic = 16;
    second.gNumberOfStaticSlots = 40;
    second.gdStaticSlot = 60;
    second.gColdStartAttempts = 9;
    for (uint32_t k = 1; k <= 18; ++k) {
        SCOPED_TRACE(k);
        // Writes the full first record again, which undoes the partly written second one and puts
        // the manager back to 8 and 60. It also shows that an injected failure is used up once it
        // has struck.
        ASSERT_EQ(controller.SetCcConfiguration(0, first), 0u);
        const std::array<uint32_t, 18> before = Registers();
        controller.FailWrite(k);
        EXPECT_EQ(controller.SetCcConfiguration(0, second), ERayTestController::kAccessFailed);
        const std::array<uint32_t, 18> after = Registers();
        for (uint32_t i = 0; i < 18; ++i) {
            const uint32_t reg = kConfigurationRegisters[i];
            // With k = 3 the registers at index 0 and 1 hold the second record, while the one at
            // index 2, whose write failed, and those after it keep the first.
            const uint32_t expected = i + 1 < k ? BoschERay::EncodeConfigurationRegister(second, reg) : before[i];
            EXPECT_EQ(after[i], expected) << "register " << std::hex << reg;
        }
        const tvb::MessageBufferManager* manager = controller.GetMessageBufferManager(0);
        // MHDC is the 7th register and GTUC7 the 14th, so the payload length changes from k = 8 on
        // and the slot count from k = 15 on. In between, the manager holds the new length with the
        // old count, just like the hardware.
        EXPECT_EQ(manager->GetStaticPayloadLength(), k > 7 ? 16u : 8u);
        EXPECT_EQ(manager->GetNumberOfStaticSlots(), k > 14 ? 40u : 60u);
    }
}

TEST_F(ERayConfiguration, AFailingReadLeavesWhatWasDecodedSoFar)
{
    const tvFRCcConfiguration c = StandardClusterConfiguration();
    ASSERT_EQ(controller.SetCcConfiguration(0, c), 0u);
    for (uint32_t k = 1; k <= 18; ++k) {
        SCOPED_TRACE(k);
        TraceCapture trace(controller.GetTracer());
        controller.FailRead(k);
        tvFRCcConfiguration back;
        std::memset(&back, 0xA5, sizeof back);
        EXPECT_EQ(controller.GetCcConfiguration(0, &back), ERayTestController::kAccessFailed);
        for (const auto& p : kConfigurationParameters) {
            const uint32_t registerIndex =
                uint32_t(std::find(kConfigurationRegisters.begin(), kConfigurationRegisters.end(), p.reg)
                         - kConfigurationRegisters.begin());
            // Parameters of the failed register and of those after it read 0 and not the 0xA5
            // fill, so the record is cleared before the first read. A caller therefore gets a
            // partly filled record along with the error.
            const uint32_t expected =
                registerIndex + 1 < k && p.coding != BoschERay::FieldCoding::ReadOnly ? Field(c, p.recordOffset) : 0;
            EXPECT_EQ(Field(back, p.recordOffset), expected) << p.name;
        }
        const std::vector<std::string> messages = trace.Messages();
        // A failure on the second register returns the error without a trace line; the other 17
        // positions log the same message.
        if (k == 2)
            EXPECT_TRUE(messages.empty());
        else
            EXPECT_EQ(messages, std::vector<std::string>{"[CCFlexRayPCI_BoschERay::GetCcConfiguration] SYS error."});
    }
}

TEST_F(ERayConfiguration, KeySlotAndReservedFieldsAreIgnoredOnSetAndReadBack)
{
    tvFRCcConfiguration c = StandardClusterConfiguration();
    // Neither value could fit a single register bit, yet the set succeeds, because these two
    // fields are left out of the range checks.
    c.pKeySlotUsedForStartup = 7;
    c.pKeySlotUsedForSync = 0xFFFFFFFF;
    for (uint32_t& word : c.Reserved)
        word = 0xDEADBEEF;
    ASSERT_EQ(controller.SetCcConfiguration(0, c), 0u);
    tvFRCcConfiguration back{};
    ASSERT_EQ(controller.GetCcConfiguration(0, &back), 0u);
    EXPECT_EQ(back.pKeySlotUsedForStartup, 0u);
    EXPECT_EQ(back.pKeySlotUsedForSync, 0u);
    for (const uint32_t word : back.Reserved)
        EXPECT_EQ(word, 0u);

    // The key-slot bits SUCC1 holds are reported.
    eray.write(0x80, eray.peek(0x80) | (1u << 8) | (1u << 9));
    // The bits were put into the chip behind the controller's back, so the values reported must
    // come from the register and not from a remembered record.
    ASSERT_EQ(controller.GetCcConfiguration(0, &back), 0u);
    EXPECT_EQ(back.pKeySlotUsedForStartup, 1u);
    EXPECT_EQ(back.pKeySlotUsedForSync, 1u);
}

TEST(ERayConfigurationRecord, BaudRateAndWakeupChannelDecodeEveryRegisterValue)
{
    tvFRCcConfiguration c{};
    // The index is the two-bit register value. Both 2 and 3 decode to BaudRate 1, so decoding a
    // register and encoding it again need not give the same bits.
    const std::array<uint32_t, 4> baud{3, 2, 1, 1};
    for (uint32_t brp = 0; brp < 4; ++brp) {
        BoschERay::DecodeConfigurationRegister(c, 0x90, brp << 14);
        EXPECT_EQ(c.BaudRate, baud[brp]);
    }
    // Bit 21 of SUCC1 selects the channel and the record counts from 1, so a clear bit gives 1 and
    // a set bit gives 2.
    BoschERay::DecodeConfigurationRegister(c, 0x80, 0);
    EXPECT_EQ(c.pWakeupChannel, 1u);
    BoschERay::DecodeConfigurationRegister(c, 0x80, 1u << 21);
    EXPECT_EQ(c.pWakeupChannel, 2u);
}

} // namespace
