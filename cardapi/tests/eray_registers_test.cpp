// The E-Ray register logic both card families share: protocol state, symbol, register predicates,
// SUCC1 merge, description and CHI checks, timer 0 and macrotick offsets, over the simulated E-Ray.

#include "cardapi/controllers/CCFlexRay_BoschERay.h"
#include "cardapi/core/CANdbParser.h"
#include "cardapi/core/ChiParser.h"
#include "cardapi/tests/SimERayFixture.h"
#include "cardapi/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tvtest;

class ERayRegisters : public SimERayFixture {};

TEST(ERayState, EveryPocsMapsToTheCardApiState)
{
    // 64 values cover the whole six-bit POCS field. Codes outside the listed ones, such as 0x06 or
    // 0x14, must come out as 0, the same as 0x00.
    for (uint32_t pocs = 0; pocs < 64; ++pocs) {
        int32_t expected = 0;
        if (pocs == 0x01)
            expected = 5;
        else if (pocs == 0x02)
            expected = 2;
        else if (pocs == 0x03)
            expected = 3;
        else if (pocs == 0x04)
            expected = 4;
        else if (pocs == 0x05)
            expected = 8;
        else if (pocs == 0x0F)
            expected = 1;
        else if (pocs >= 0x10 && pocs <= 0x13)
            expected = 7;
        else if (pocs >= 0x20 && pocs <= 0x2A)
            expected = 6;
        EXPECT_EQ(BoschERay::CcStateFromPocs(pocs), expected) << pocs;
    }
}

TEST_F(ERayRegisters, StateFollowsTheControllerThroughItsCommands)
{
    int32_t state = -1;
    ASSERT_EQ(controller.GetCcState(0, &state), 0u);
    EXPECT_EQ(state, 0);
    Command(1); // CONFIG
    ASSERT_EQ(controller.GetCcState(0, &state), 0u);
    EXPECT_EQ(state, 1);
    Command(11); // MONITOR_MODE
    ASSERT_EQ(controller.GetCcState(0, &state), 0u);
    EXPECT_EQ(state, 8);
    Command(1);
    Command(2); // READY
    ASSERT_EQ(controller.GetCcState(0, &state), 0u);
    EXPECT_EQ(state, 5);
    Command(6); // HALT
    ASSERT_EQ(controller.GetCcState(0, &state), 0u);
    EXPECT_EQ(state, 4);
    // Five queries have succeeded so far, and each cost one read of 0x100 and nothing else.
    EXPECT_EQ(controller.reads, std::vector<uint32_t>(5, 0x100u));

    // A failed read returns its error and leaves the caller's variable as it was, so 77 survives.
    state = 77;
    controller.FailRead(1);
    EXPECT_EQ(controller.GetCcState(0, &state), ERayTestController::kAccessFailed);
    EXPECT_EQ(state, 77);
}

TEST_F(ERayRegisters, SymbolOnlyOnChannelA)
{
    // The channel is a bit mask in which 1 is A and 2 is B. Mask 3 is refused as well, although it
    // contains A, and the check comes before any write.
    for (const uint32_t channel : {0u, 2u, 3u}) {
        EXPECT_EQ(tv::ErrorCode(controller.TransmitSymbol(0, channel)), 106u) << channel;
        EXPECT_TRUE(controller.writes.empty());
    }
    // SEND_MTS is a command of NORMAL_ACTIVE; the write itself is what the controller gets.
    controller.FailWrite(1);
    // The failed attempt is not recorded, so the single entry in writes belongs to the second
    // call. It is a plain 8 to SUCC1, with no configuration bits merged in.
    EXPECT_EQ(controller.TransmitSymbol(0, 1), ERayTestController::kAccessFailed);
    EXPECT_EQ(controller.TransmitSymbol(0, 1), 0u);
    EXPECT_EQ(controller.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x80, 8}}));
}

TEST_F(ERayRegisters, OffsetPredicates)
{
    struct Case {
        uint32_t offset;
        bool cc, config, writable, direct;
    };
    // The rows pin four rules. A controller register is a multiple of 4 from 16 to 1020, and a
    // configuration register one from 32 to 252. Writable drops 128 to 196 from the configuration
    // range. Direct asks merely for an offset below 0x300 and ignores alignment, so 34 and 18
    // count as direct though they are no registers.
    for (const Case& k :
         {Case{16, true, false, false, true}, Case{1020, true, false, false, false},
          Case{12, false, false, false, true}, Case{1024, false, false, false, false},
          Case{18, false, false, false, true}, Case{32, true, true, true, true}, Case{252, true, true, true, true},
          Case{256, true, false, false, true}, Case{124, true, true, true, true}, Case{200, true, true, true, true},
          Case{128, true, true, false, true}, Case{196, true, true, false, true}, Case{34, false, false, false, true},
          Case{0x2FC, true, false, false, true}, Case{0x300, true, false, false, false}}) {
        EXPECT_EQ(controller.IsCcRegisterOffset(k.offset), k.cc) << k.offset;
        EXPECT_EQ(controller.IsConfigRegisterOffset(k.offset), k.config) << k.offset;
        EXPECT_EQ(controller.IsWritableConfigRegister(k.offset), k.writable) << k.offset;
        EXPECT_EQ(controller.IsDirectRegisterOffset(k.offset), k.direct) << k.offset;
        EXPECT_FALSE(controller.IsThirdLimitRegister(k.offset));
    }
    EXPECT_TRUE(controller.IsStaticSlotRegister(0xB8));
    EXPECT_FALSE(controller.IsStaticSlotRegister(0x98));
    EXPECT_TRUE(controller.IsStaticPayloadRegister(0x98));
    EXPECT_FALSE(controller.IsStaticPayloadRegister(0xB8));
    // With every bit set the result shows the width of the field: ten bits for the slot count,
    // seven for the payload. 0x003C0032 has 0x3C, or 60, in its upper half, and 0x005A0008 has 8
    // in its low bits.
    EXPECT_EQ(controller.GetNumberOfStaticSlots(0xFFFFFFFF), 1023u);
    EXPECT_EQ(controller.GetNumberOfStaticSlots(0x003C0032), 60u);
    EXPECT_EQ(controller.GetStaticPayloadLength(0xFFFFFFFF), 127u);
    EXPECT_EQ(controller.GetStaticPayloadLength(0x005A0008), 8u);
    EXPECT_EQ(controller.GetThirdLimit(0xFFFFFFFF), 0u);
    EXPECT_TRUE(controller.writes.empty());
    EXPECT_TRUE(controller.reads.empty());
}

// While monitoring the simulated E-Ray ignores writes to SUCC2 .. GTUC10 as the predicates say, and
// takes the interrupt, timer and GTUC11 registers.
TEST_F(ERayRegisters, WhatMayBeWrittenWhileMonitoringIsWhatTheControllerTakes)
{
    Command(1);
    Command(11);
    ASSERT_EQ(eray.poc(), sim::Poc::MonitorMode);
    for (const uint32_t offset : {0x84u, 0x98u, 0xA0u, 0xB8u, 0xC4u}) {
        ASSERT_FALSE(controller.IsWritableConfigRegister(offset));
        const uint32_t before = eray.peek(offset);
        // The inverted value differs in every bit, so even a partly accepted write would show.
        eray.write(offset, ~before);
        EXPECT_EQ(eray.peek(offset), before) << std::hex << offset;
    }
    for (const uint32_t offset : {0x28u, 0x40u, 0x48u, 0xC8u}) {
        ASSERT_TRUE(controller.IsWritableConfigRegister(offset));
        eray.write(offset, 1);
        EXPECT_EQ(eray.peek(offset), 1u) << std::hex << offset;
    }
}

TEST_F(ERayRegisters, MergeKeepsCommandAndKeySlotBitsOfSucc1)
{
    // 0x30F is dropped from the caller's value: the four command bits and the key slot bits 8 and
    // 9. SUCC1 has neither key slot bit set yet, so 0xFFFFFFFF becomes 0xFFFFFCF0.
    EXPECT_EQ(controller.MergeRegisterValue(0, 0x80, 0xFFFFFFFF), 0xFFFFFCF0u);
    eray.write(0x80, (1u << 8) | (8u << 11));
    // Bit 8 now comes back from the register, giving 0xFFFFFDF0. Merging 0 yields just 0x100, so
    // the 8u << 11 written along with it is not carried over.
    EXPECT_EQ(controller.MergeRegisterValue(0, 0x80, 0xFFFFFFFF), 0xFFFFFDF0u);
    EXPECT_EQ(controller.MergeRegisterValue(0, 0x80, 0), 0x100u);
    // A failed read merges with 0.
    controller.FailRead(1);
    // 0x301 consists of nothing but bits that the merge drops from the caller's value, and with 0
    // in place of the register nothing is left.
    EXPECT_EQ(controller.MergeRegisterValue(0, 0x80, 0x301), 0u);
    // Other registers pass unchanged without a read.
    controller.reads.clear();
    EXPECT_EQ(controller.MergeRegisterValue(0, 0x84, 0xFFFFFFFF), 0xFFFFFFFFu);
    // 0x30F is exactly the set of bits the SUCC1 merge would remove.
    EXPECT_EQ(controller.MergeRegisterValue(0, 0x44, 0x30F), 0x30Fu);
    EXPECT_TRUE(controller.reads.empty());
}

TEST_F(ERayRegisters, DescriptionMustNameEray11)
{
    // The comparison ignores case but takes the whole text, so a shorter, a longer or a space-led
    // name fails.
    for (const auto& [version, expected] : std::vector<std::pair<std::string, bool>>{{"ERAY11", true},
                                                                                     {"eray11", true},
                                                                                     {"Eray11", true},
                                                                                     {"ERAY1", false},
                                                                                     {"ERAY110", false},
                                                                                     {"", false},
                                                                                     {"ERAY12", false},
                                                                                     {" ERAY11", false}}) {
        BoschERay::RegisterMap map;
        CANdb::ActionImpl description(map);
        description.OnVersion(version);
        EXPECT_EQ(controller.IsEray11(description), expected) << version;
    }
}

TEST_F(ERayRegisters, ChiTextsWithSixteenBitCommandsOrForeignVersionsAreIncompatible)
{
    {
        Chi::ActionImpl empty;
        EXPECT_TRUE(controller.IsCompatible(empty));
    }
    {
        Chi::ActionImpl writes;
        writes.OnWrite32(1, 0x80);
        writes.OnWrite32(2, 0x84);
        writes.OnSet32(1, 0x80);
        EXPECT_TRUE(controller.IsCompatible(writes));
    }
    using Adder = bool (Chi::ActionImpl::*)(uint32_t, uint32_t);
    // Each row pairs a 16-bit command's method with the command number the error text must show,
    // so one loop can add them all through the member pointer.
    const std::vector<std::pair<uint32_t, Adder>> sixteen{
        {516, &Chi::ActionImpl::OnWrite16},           {518, &Chi::ActionImpl::OnSet16},
        {520, &Chi::ActionImpl::OnWaitTillSet16},     {522, &Chi::ActionImpl::OnClear16},
        {524, &Chi::ActionImpl::OnWaitTillCleared16}, {528, &Chi::ActionImpl::OnUnset16}};
    for (const auto& [kind, add] : sixteen) {
        Chi::ActionImpl commands;
        // A valid command comes first, so the check has to look past the start of the list.
        commands.OnWrite32(1, 0x80);
        (commands.*add)(1, 0x80);
        TraceCapture trace(controller.GetTracer());
        EXPECT_FALSE(controller.IsCompatible(commands)) << kind;
        EXPECT_EQ(trace.Lines(),
                  (std::vector<TraceLine>{{"ERROR", "[CCFlexRayPCI_BoschERay::IsCompatible] Invalid command "
                                                    "detected.Command ("
                                                        + std::to_string(kind) + ") is not supported."}}));
    }
    {
        Chi::ActionImpl mvr;
        // 0x1000 passes as a controller type below, yet the same number in an MVR check makes the
        // text incompatible.
        mvr.OnCheckMvr(0x1000);
        EXPECT_FALSE(controller.IsCompatible(mvr));
    }
    for (const auto& [version, expected] :
         std::vector<std::pair<uint32_t, bool>>{{0x1000, true}, {0x2000, true}, {0xFFF, false}, {0x2001, false}}) {
        Chi::ActionImpl commands;
        commands.OnCheckCtrlType(version);
        TraceCapture trace(controller.GetTracer());
        EXPECT_EQ(controller.IsCompatible(commands), expected) << version;
        if (!expected) {
            char line[96];
            std::snprintf(line, sizeof line, "[CCFlexRayPCI_BoschERay::IsCompatible] Invalid version detected 0x%.8X.",
                          version);
            EXPECT_EQ(trace.Messages(), std::vector<std::string>{line});
        }
    }
}

TEST_F(ERayRegisters, TimerWordRoundTripsThroughT0C)
{
    for (const uint32_t word : {0u, 1u, 0xFEu, 0x3FFF00u, 0x3FFFFFu, 0x123457u}) {
        eray.write(0x44, 0); // a running timer takes only its run bit
        eray.write(0x44, BoschERay::Timer0Control(word, true));
        EXPECT_EQ(eray.peek(0x44) & 1, 1u);
        // The ten bits above the 22-bit timer word are set beforehand. GetCcTimerConfig replaces
        // the lower 22 and must leave these alone.
        uint32_t back = 0xFFC00000u;
        ASSERT_EQ(controller.GetCcTimerConfig(0, &back), 0u);
        EXPECT_EQ(back, word | 0xFFC00000u) << std::hex << word;
    }
    // The 22 bits of the word land in three places: bit 1, bits 8 to 14 and bits 16 to 29, which
    // is 1 + 7 + 14. Bit 0 is the run bit, clear here.
    EXPECT_EQ(BoschERay::Timer0Control(0x3FFFFF, false), 0x3FFF7F02u);
    EXPECT_EQ(BoschERay::Timer0Control(0, true), 1u);
    uint32_t word = 0x55;
    controller.FailRead(1);
    EXPECT_EQ(controller.GetCcTimerConfig(0, &word), ERayTestController::kAccessFailed);
    EXPECT_EQ(word, 0x55u);
}

class MacrotickOffset : public SimERayFixture {
protected:
    // CalculateMacrotickOffset takes its cluster values from the controller, so the configuration
    // must be in place first. If the assertion fails, GoogleTest does not run the test body.
    void SetUp() override { ASSERT_EQ(controller.SetCcConfiguration(0, StandardClusterConfiguration()), 0u); }
};

TEST_F(MacrotickOffset, PositionsOfTheStandardCycle)
{
    // 60 static slots of 50, action points 3 and 2, 100 minislots of 5, NIT from 5000 - 20 - 1.
    struct Case {
        uint32_t position, slot, expected;
    };
    // Static slot 60 starts at 59 * 50 = 2950. The dynamic segment starts at 60 * 50 = 3000, and
    // minislot 1 is shifted by the action point difference 3 - 2 to 3001; minislot 100 lies 99 * 5
    // further, at 3496. The end of the minislots is 3001 + 100 * 5 = 3501. Positions 3 to 8 do not
    // check the slot, so 0 and even 999 pass.
    for (const Case& k : {Case{1, 1, 0}, Case{1, 60, 2950}, Case{2, 1, 3001}, Case{2, 100, 3496}, Case{3, 0, 3000},
                          Case{4, 999, 3000}, Case{5, 0, 3501}, Case{6, 0, 3501}, Case{7, 0, 4979}, Case{8, 0, 4979}}) {
        uint32_t macrotick = 0;
        EXPECT_EQ(controller.CalculateMacrotickOffset(0, k.position, k.slot, &macrotick), 0u) << k.position;
        EXPECT_EQ(macrotick, k.expected) << k.position << " " << k.slot;
    }
}

TEST_F(MacrotickOffset, RefusedPositionsAndSlots)
{
    struct Case {
        uint32_t position, slot;
        const char* text;
    };
    const char* staticText = "StaticSlotId doesn't match with the CC configuration.";
    const char* dynamicText = "DynamicMiniSlotId doesn't match with the CC configuration.";
    const char* unknown = "Unknown cycle position.";
    for (const Case& k : {Case{1, 0, staticText}, Case{1, 61, staticText}, Case{2, 0, dynamicText},
                          Case{2, 101, dynamicText}, Case{0, 1, unknown}, Case{9, 1, unknown}}) {
        uint32_t macrotick = 123;
        const tvErrorValue result = controller.CalculateMacrotickOffset(0, k.position, k.slot, &macrotick);
        EXPECT_EQ(tv::ErrorCode(result), 102u);
        EXPECT_EQ(DetailText(result), k.text);
        EXPECT_EQ(macrotick, 123u);
        // The checks come before the null pointer.
        EXPECT_EQ(DetailText(controller.CalculateMacrotickOffset(0, k.position, k.slot, nullptr)), k.text);
    }
    EXPECT_EQ(controller.CalculateMacrotickOffset(0, 7, 0, nullptr), tv::MakeError(101));
    // FailRead(k) lets the k-th read from now fail. That all four rounds give 107 shows that the
    // calculation makes at least four reads and checks each of these.
    for (uint32_t k = 1; k <= 4; ++k) {
        controller.FailRead(k);
        uint32_t macrotick = 0;
        EXPECT_EQ(controller.CalculateMacrotickOffset(0, 7, 0, &macrotick), tv::MakeError(107)) << k;
    }
}

TEST_F(MacrotickOffset, NoActionPointShiftWhenTheMinislotPointIsLater)
{
    tvFRCcConfiguration c = StandardClusterConfiguration();
    c.gdActionPointOffset = 2;
    c.gdMinislotActionPointOffset = 4;
    ASSERT_EQ(controller.SetCcConfiguration(0, c), 0u);
    uint32_t macrotick = 0;
    // The difference 2 - 4 is negative and is left out, so minislot 1 starts at 60 * 50 = 3000 and
    // not at 2998.
    ASSERT_EQ(controller.CalculateMacrotickOffset(0, 2, 1, &macrotick), 0u);
    EXPECT_EQ(macrotick, 3000u);
    ASSERT_EQ(controller.CalculateMacrotickOffset(0, 5, 0, &macrotick), 0u);
    EXPECT_EQ(macrotick, 3500u);
}

TEST_F(ERayRegisters, RegisterMapIsTheControllersDictionary)
{
    BoschERay::RegisterMap map{{"STALE", {}}};
    // The caller's own map is refilled and returned by reference, so STALE disappears and the
    // result is the same object.
    BoschERay::RegisterMap& result = controller.BuildRegisterMap(map);
    EXPECT_EQ(&result, &map);
    EXPECT_EQ(map.size(), 225u);
    EXPECT_EQ(map.count("STALE"), 0u);
    EXPECT_EQ(map.at("GTUC7").Offset, 0xB8u);
}

} // namespace
