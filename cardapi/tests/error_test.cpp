/*
 * Checks how a 32-bit error value is put together and how the registry finds a text for it. Values
 * made by MakeError resolve through a fixed table by code alone, while MakeErrorText stores a
 * message under an index carried in the value, and that message is what GetText then returns. Most
 * tests go through lookUp, which copies the text and frees the block. The registry is one shared
 * instance, so messages from one test still occupy indexes in the next.
 */
#include "cardapi/core/Error.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The text the registry gives for a value, or the failure value when it gives none.
struct Lookup {
    tvErrorValue status;
    std::string text;
    // Tells "no text" apart from a registered empty text, as both leave the string above empty.
    bool textIsNull;
};

Lookup lookUp(tvErrorValue value)
{
    char* text = reinterpret_cast<char*>(0x1); // must be overwritten
    // Braced initialisers run left to right, so GetText has written the pointer before the last
    // member compares it with null.
    Lookup result{tv::Error::Instance().GetText(value, &text), {}, text == nullptr};
    if (text) {
        result.text = text;
        EXPECT_EQ(tv::FreeBlock(text), 0u);
    }
    return result;
}

TEST(ErrorValue, ComposesCodeOriginAndType)
{
    const tvErrorValue v = tv::MakeError(104);
    // 104 is 0x68, type 3 from bit 26 gives 0x0C000000 and origin 1 from bit 29 gives 0x20000000;
    // together 0x2C000068.
    EXPECT_EQ(v, 0x2C000068u);
    EXPECT_EQ(tv::ErrorCode(v), 104u);
    EXPECT_EQ(tv::ErrorType(v), 3u);
    EXPECT_EQ(tv::ErrorOrigin(v), 1u);
    EXPECT_FALSE(tv::HasDetailedMessage(v));
    EXPECT_EQ(tv::ErrorCode(tv::MakeError(0x12345)), 0x2345u); // low 16 bits kept
    EXPECT_EQ(tv::MakeError(0, 0, 0), 0u);
}

TEST(ErrorRegistry, StaticTableHoldsEveryCodeInBuildOrder)
{
    auto table = tv::Error::Instance().StaticTable();
    // Codes 0 and 99, then the 52 codes from 100 to 151 without 145, make 53.
    ASSERT_EQ(table.size(), 53u);
    std::vector<int32_t> codes;
    for (const auto& row : table)
        codes.push_back(row.key);
    std::vector<int32_t> expected{0, 99};
    for (int32_t c = 100; c <= 151; ++c)
        if (c != 137 && c != 145)
            expected.push_back(c);
    // Row 137 stands directly before 131, so sorting the table by code would fail this test.
    expected.insert(std::find(expected.begin(), expected.end(), 131), 137);
    EXPECT_EQ(codes, expected);
}

TEST(ErrorRegistry, LooksUpStaticTexts)
{
    struct Case {
        tvErrorValue value;
        const char* text;
    } const cases[] = {
        {0, "No error."},
        {tv::MakeError(104), "Invalid Tarvic handle."},
        {tv::MakeError(99), "Internal Error."},
        {tv::MakeError(137), "This function is only available for Tarvic Vorudar II (SE)."},
        {tv::MakeError(151),
         "This message buffer is locked for transmit FIFO and cannot be used for another buffer configuration."},
        {tv::MakeError(108, 5, 6), "This operation is during monitoring not allowed."}, // type and origin play no part
        {104, "Invalid Tarvic handle."},
    };
    for (const auto& c : cases) {
        auto r = lookUp(c.value);
        EXPECT_EQ(r.status, 0u) << std::hex << c.value;
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(ErrorRegistry, CodesWithoutTextGiveNoTextDefined)
{
    // 98 and 152 lie just outside the run of codes with texts, and 145 is the gap inside it.
    for (int32_t code : {1, 89, 98, 145, 152, 0xFFFF}) {
        auto r = lookUp(tv::MakeError(code));
        EXPECT_EQ(r.status, tv::MakeError(109)) << code;
        EXPECT_TRUE(r.textIsNull) << code;
    }
}

TEST(ErrorRegistry, NullOutputFailsWith101)
{
    // The null output is refused even for value 0, which has a text.
    EXPECT_EQ(tv::Error::Instance().GetText(0, nullptr), tv::MakeError(101));
    EXPECT_EQ(tv::FreeBlock(nullptr), tv::MakeError(101));
}

TEST(ErrorRegistry, DetailedMessageWinsOverTheStaticText)
{
    // 89 has no static text, so what comes back can only be the message.
    const tvErrorValue detailed = tv::MakeErrorText(89, "Card is in use by another application.");
    EXPECT_TRUE(tv::HasDetailedMessage(detailed));
    EXPECT_EQ(tv::ErrorCode(detailed), 89u);
    EXPECT_EQ(tv::ErrorType(detailed), 3u);
    EXPECT_EQ(lookUp(detailed).text, "Card is in use by another application.");

    const tvErrorValue withOwnText = tv::MakeErrorText(104, std::string("handle 7 is closed"));
    EXPECT_EQ(lookUp(withOwnText).text, "handle 7 is closed");
    // The message belongs to the value returned for it, so a plain 104 keeps its static text.
    EXPECT_EQ(lookUp(tv::MakeError(104)).text, "Invalid Tarvic handle.");
}

TEST(ErrorRegistry, NullTextIsRegisteredAsEmpty)
{
    const tvErrorValue v = tv::MakeErrorText(107, static_cast<const char*>(nullptr));
    auto r = lookUp(v);
    // Status 0 is what sets an empty message apart from a code without text, which gives 109.
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.text, "");
}

TEST(ErrorRegistry, IndexWrapsAfter511AndTheOldestMessageMakesRoom)
{
    // Start from a message at index 1 whatever ran before in this process.
    tvErrorValue first = tv::MakeErrorText(107, "probe");
    while (tv::MessageIndex(first) != 1)
        first = tv::MakeErrorText(107, "message 1");
    ASSERT_EQ(lookUp(first).text, "message 1");

    std::vector<tvErrorValue> values{first};
    // values[n - 1] holds message n at index n mod 512, so 513 lands on index 1 again.
    for (int n = 2; n <= 513; ++n)
        values.push_back(tv::MakeErrorText(107, "message " + std::to_string(n)));

    EXPECT_EQ(tv::MessageIndex(values[510]), 511u); // the 511th
    EXPECT_EQ(tv::MessageIndex(values[511]), 0u);   // the 512th wraps
    EXPECT_EQ(tv::MessageIndex(values[512]), 1u);   // the 513th takes the first's index
    // The old value carries only the index, so it now reads the text of the message that took its
    // place.
    EXPECT_EQ(lookUp(first).text, "message 513");   // the first one is gone
    EXPECT_EQ(lookUp(values[1]).text, "message 2"); // the second is still there
    EXPECT_EQ(lookUp(values[511]).text, "message 512");
}

TEST(ErrorRegistry, ConcurrentMessagesGetDistinctIndexes)
{
    constexpr int kThreads = 4, kEach = 100; // 400 < 512: no index is reused
    // Sized before the threads start; each thread then appends to its own inner vector only, so
    // the test needs no lock.
    std::vector<std::vector<tvErrorValue>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &made] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                made[t].push_back(tv::MakeErrorText(107, text));
                char* copy = nullptr;
                // Reading back at once makes lookups overlap with the other threads'
                // registrations.
                tv::Error::Instance().GetText(made[t].back(), &copy);
                tv::FreeBlock(copy);
            }
        });
    for (auto& th : threads)
        th.join();
    std::set<uint32_t> indexes;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            // Checked after the joins, when all 400 messages must still be held, each under its
            // own index.
            indexes.insert(tv::MessageIndex(made[t][i]));
            EXPECT_EQ(lookUp(made[t][i]).text, std::to_string(t) + ":" + std::to_string(i));
        }
    EXPECT_EQ(indexes.size(), size_t(kThreads * kEach));
}

} // namespace
