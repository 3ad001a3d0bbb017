// The flat functions in a program whose folders hold no card API library: every forwarder answers
// 0x4C00007F (the error fields 3 and 127) and the flat records stay zero.
#include "plugins/mantlet/lvMantlet.h"
#include "plugins/mantlet/tests/FlatCalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using flattest::kHandle;

// Each table entry is called once and compared with a fixed answer, so a forwarder that used an
// unresolved function pointer or returned 0 would show up under its own name.
TEST(FlatWithoutLibrary, EveryForwarderAnswersTheFixedValue)
{
    EXPECT_EQ(lv_isValid(), 0);
    for (const flattest::FlatCall& call : flattest::flatForwarders()) {
        const std::string name = call.function;
        // The two getters return parts of the fixed value instead of the whole: the code 127 is
        // its low byte 0x7F.
        const tvErrorValue expected = name == "tvGetErrorType" ? 3 : name == "tvGetErrorCode" ? 127 : 0x4C00007F;
        EXPECT_EQ(call.call(), expected) << name;
    }
}

TEST(FlatWithoutLibrary, TheFlatFunctionsOfTheirOwn)
{
    // The words start nonzero, so the zeros prove a write.
    std::array<uint32_t, 4> version{1, 2, 3, 4};
    lv_getDllVersion(version.data(), 16);
    EXPECT_EQ(version, (std::array<uint32_t, 4>{0, 0, 0, 0}));

    // 7424 bytes are eight records of 928. The 0xAB fill shows that the array is cleared even
    // though the call fails.
    std::vector<uint8_t> cards(7424, 0xAB);
    EXPECT_EQ(lv_tvbGetEnumTarvics(reinterpret_cast<lv_CardInfo*>(cards.data())), 0x4C00007Fu);
    EXPECT_TRUE(std::all_of(cards.begin(), cards.end(), [](uint8_t b) { return b == 0; }));

    tvHandle handle = kHandle;
    EXPECT_EQ(lv_tvbOpen(&handle, 1), 0x4C00007Fu);
    EXPECT_EQ(handle, kHandle);

    char text[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(lv_tvGetErrorText(1, text, 4), 0x4C00007Fu);
    EXPECT_EQ(std::string(text, 4), "xxxx");

    std::vector<uint8_t> packets(304);
    // The marker must survive: a failing receive leaves the count unwritten.
    uint32_t count = 0xEEEE;
    EXPECT_EQ(lv_tvbReceive(kHandle, reinterpret_cast<lv_Packet*>(packets.data()), 304, &count), 0x4C00007Fu);
    EXPECT_EQ(count, 0xEEEEu);
}

} // namespace
