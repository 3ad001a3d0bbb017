/*
 * Checks the three ways to a list of simulated cards: the built-in pair, a JSON text given to
 * parse, and load, which reads the file an environment variable names or, with it unset, yields
 * two cards. The traffic test holds a parsed card against the built-in one, so a change to the
 * built-in hardware can show up there too. Parse and load return a value or an error, and the
 * tests establish which before they read from it.
 */
#include "sim/card/HardwareDescription.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace sim {
namespace {

TEST(HardwareDescription, BuiltInHasAPciAndAUsbCardWithTrafficOnEveryBus)
{
    const HardwareDescription hw = HardwareDescription::builtIn();
    ASSERT_EQ(hw.cards.size(), 2u);
    const CardDescription& pci = hw.cards[0];
    EXPECT_EQ(pci.family, CardFamily::Pci);
    EXPECT_EQ(pci.type, 9u);
    EXPECT_EQ(pci.flexray, 2u);
    EXPECT_EQ(pci.can, 4u);
    EXPECT_GE(pci.firmwareVersion, 0x00060301u);
    EXPECT_EQ(pci.flexrayBuses.size(), 2u);
    EXPECT_EQ(pci.canBuses.size(), 4u);
    const CardDescription& usb = hw.cards[1];
    EXPECT_EQ(usb.family, CardFamily::Usb);
    EXPECT_EQ(usb.type, 14u);
    // The firmware word splits as on PCI cards (first part bits 16-23, second 8-15, build 0-7); the
    // packed version must be above 6.3.0.16 for a 64-bit library.
    const uint32_t w = usb.firmwareVersion;
    EXPECT_GT(((w >> 16 & 0xFF) << 24) | ((w >> 8 & 0xFF) << 16) | (w & 0xFF), 0x06030010u);
    EXPECT_EQ(usb.flexray, 1u);
    EXPECT_EQ(usb.can, 3u);
    EXPECT_EQ(usb.slots.slots, 3u);
    for (const auto& card : hw.cards) {
        for (const auto& bus : card.flexrayBuses)
            EXPECT_FALSE(bus.frames.empty());
        for (const auto& bus : card.canBuses)
            EXPECT_FALSE(bus.frames.empty());
    }
}

// A described card may take the built-in cards' traffic: the same buses as the built-in card of
// its family, for as many controllers as it has.
TEST(HardwareDescription, ACardMayTakeTheBuiltInTraffic)
{
    // The first card names neither family nor controller counts, so the test also relies on the
    // defaults matching the built-in PCI card. The second has fewer controllers and must get one
    // FlexRay and two CAN buses.
    const auto hw = HardwareDescription::parse(
        R"({"cards":[{"serial":"7","traffic":"built-in"},{"serial":"8","flexray":1,"can":2,"traffic":"built-in"}]})");
    ASSERT_TRUE(hw) << hw.error().reason();
    // Kept in a named variable because builtIn refers into its card list; a reference taken from a
    // temporary would dangle.
    const HardwareDescription builtInHardware = HardwareDescription::builtIn();
    const CardDescription& builtIn = builtInHardware.cards[0];
    const CardDescription& same = hw->cards[0];
    ASSERT_EQ(same.flexrayBuses.size(), builtIn.flexrayBuses.size());
    ASSERT_EQ(same.canBuses.size(), builtIn.canBuses.size());
    for (size_t i = 0; i < same.flexrayBuses.size(); ++i) {
        ASSERT_EQ(same.flexrayBuses[i].frames.size(), builtIn.flexrayBuses[i].frames.size());
        for (size_t f = 0; f < same.flexrayBuses[i].frames.size(); ++f)
            EXPECT_EQ(same.flexrayBuses[i].frames[f].id, builtIn.flexrayBuses[i].frames[f].id);
    }
    for (size_t i = 0; i < same.canBuses.size(); ++i) {
        ASSERT_EQ(same.canBuses[i].frames.size(), builtIn.canBuses[i].frames.size());
        EXPECT_EQ(same.canBuses[i].frames[0].frame.id, builtIn.canBuses[i].frames[0].frame.id);
    }
    EXPECT_EQ(hw->cards[1].flexrayBuses.size(), 1u);
    EXPECT_EQ(hw->cards[1].canBuses.size(), 2u);
}

// An image's type word holds the controllers it drives (FlexRay bits 0-3, CAN bits 4-7): each
// built-in image and an image described without a type word carry those of their card.
TEST(HardwareDescription, ImagesCarryTheControllerCountsOfTheirCard)
{
    // The card has one FlexRay and two CAN controllers, so the image without a type gets 1 | 2 <<
    // 4 = 0x21. The type given for the other, 0x19, does not fit these counts and is kept as
    // written.
    const auto parsed = HardwareDescription::parse(
        R"({"cards":[{"type":7,"flexray":1,"can":2,"images":[{"slot":1},{"slot":2,"type":"0x19"}]}]})");
    ASSERT_TRUE(parsed) << parsed.error().text();
    const HardwareDescription builtIn = HardwareDescription::builtIn();
    struct Case {
        const char* what;
        // Refers into parsed or builtIn, so both must outlive the table.
        const ImageDescription& image;
        uint32_t typeWord;
    };
    const Case cases[] = {
        {"PMC II factory image", builtIn.cards.at(0).images.at(0), 0x42},
        {"PMC II running image", builtIn.cards.at(0).images.at(1), 0x42},
        {"USB factory image", builtIn.cards.at(1).images.at(0), 0x31},
        {"USB running image", builtIn.cards.at(1).images.at(1), 0x31},
        {"described without a type word", parsed->cards.at(0).images.at(0), 0x21},
        {"described with one", parsed->cards.at(0).images.at(1), 0x19},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.image.typeWord, c.typeWord) << c.what;
}

TEST(HardwareDescription, ParsesCardsFramesAndPatterns)
{
    // Numbers come both plain and as text, decimal or with 0x, even mixed inside one byte list.
    const char* text = R"({"cards":[{
        "family":"pci","type":7,"serial":"123456789012","firmwareVersion":"0x00060302","flexray":1,"can":2,
        "images":[{"slot":2,"type":"0x19","version":"0x00060400"}],
        "flexrayBuses":[{"cycleUs":1000,"staticSlots":10,"minislots":50,"payloadLengthStatic":5,"frames":[
            {"id":3,"channels":"B","base":4,"offset":1,"lengthWords":5,"sync":true,"pattern":{"bytes":[1,"0x2"]}}]}],
        "canBuses":[{},{"bitrate":"250000","frames":[{"id":"0x1FFFFFFF","extended":true,"dlc":2,"periodUs":500,
            "pattern":{"constant":7}}]}]}]})";
    const auto hw = HardwareDescription::parse(text);
    ASSERT_TRUE(hw) << hw.error().text();
    const CardDescription& c = hw->cards.at(0);
    EXPECT_EQ(c.type, 7u);
    // Twelve digits do not fit in 32 bits, so this also shows that the serial number is converted
    // at 64-bit width.
    EXPECT_EQ(c.serialNumber(), 123456789012ull);
    EXPECT_EQ(c.firmwareVersion, 0x00060302u);
    // Derived, as the text does not give it: one bit per CAN controller, two controllers giving
    // binary 11.
    EXPECT_EQ(c.canPresentMask, 0x3u);
    ASSERT_EQ(c.images.size(), 1u);
    EXPECT_EQ(c.images[0].versionWord, 0x00060400u);
    const FlexRayTiming& t = c.flexrayBuses.at(0).timing;
    EXPECT_EQ(t.cycleNs, 1'000'000u);
    EXPECT_EQ(t.macroticks, 1000u); // a cycle given alone has 1 µs macroticks
    EXPECT_EQ(t.staticSlots, 10u);
    EXPECT_EQ(t.staticSlotMt, kStandardFlexRayCluster.staticSlotMt);
    EXPECT_EQ(t.payloadLengthStatic, 5u);
    // Here the slot values stay at their defaults, 60 × 50 = 3000 macroticks for a cycle of 1000.
    // The bus above passes since it cuts the static slots to 10, or 500 macroticks.
    EXPECT_FALSE(HardwareDescription::parse(R"({"cards":[{"flexrayBuses":[{"cycleUs":1000}]}]})"))
        << "60 static slots of 50 macroticks do not fit into 1000";
    const RemoteFlexRayFrame& f = c.flexrayBuses.at(0).frames.at(0);
    EXPECT_EQ(f.id, 3u);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.base, 4u);
    EXPECT_EQ(f.offset, 1u);
    EXPECT_TRUE(f.sync);
    EXPECT_EQ(f.pattern.kind, PayloadPattern::Kind::Bytes);
    EXPECT_EQ(f.pattern.bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(c.canBuses.at(0).frames.size(), 0u);
    const RemoteCanFrame& can = c.canBuses.at(1).frames.at(0);
    EXPECT_EQ(c.canBuses.at(1).bitrate, 250000u);
    EXPECT_EQ(can.frame.id, 0x1FFFFFFFu);
    EXPECT_EQ(can.periodNs, 500'000u);
    EXPECT_EQ(can.pattern.value, 7);
}

// A 4 MB flash holds the factory image only: such a card starts it unless told otherwise.
TEST(HardwareDescription, SmallFlashStartsTheFactoryImage)
{
    // 0x400000 is 4 MB, which leaves slot 0 alone; the boot slot then becomes 0 without being
    // named.
    const auto hw = HardwareDescription::parse(R"({"cards":[{"type":7,"flexray":1,"can":2,"flashBytes":"0x400000"}]})");
    ASSERT_TRUE(hw) << hw.error().text();
    EXPECT_EQ(hw->cards.at(0).slots.slots, 1u);
    EXPECT_EQ(hw->cards.at(0).bootSlot, 0u);
    // An explicit boot slot is not corrected to one that exists: slot 1 is refused, and the error
    // gives the path to the field.
    const auto refused = HardwareDescription::parse(R"({"cards":[{"type":7,"flashBytes":"0x400000","bootSlot":1}]})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason(), "cards[0].bootSlot: names no image slot");
}

TEST(HardwareDescription, RefusesBadInputWithTheReason)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    // Several texts go just past a limit: identifier 2048 over 2047, 128 words over 127, offset 2
    // with base 2. The family is PCI where it is not named, which is why type 14, used by the
    // built-in USB card, is refused. Reasons are matched as substrings, so some entries hold only
    // the tail of the message, without its path.
    const Case cases[] = {
        {"", "not a valid JSON text"},
        {"[]", "description: must be an object"},
        {R"({"cards":{}})", "description.cards: must be a list"},
        {R"({"cards":[{"family":"isa"}]})", "cards[0].family: must be \"pci\" or \"usb\""},
        {R"({"cards":[{"type":14}]})", "cards[0].type: must be 5, 7, 8 or 9"},
        {R"({"cards":[{"family":"usb","can":4}]})", "cards[0].can: is above 3"},
        {R"({"cards":[{"flexray":-1}]})", "cards[0].flexray: must not be negative"},
        {R"({"cards":[{"firmwareVersion":"6.3"}]})", "cards[0].firmwareVersion: is not a number"},
        {R"({"cards":[{"serial":"../../etc/passwd_too_long"}]})",
         "cards[0].serial: must be a text of 1 to 15 characters"},
        {R"({"cards":[{"flexray":1,"flexrayBuses":[{},{}]}]})",
         "cards[0].flexrayBuses: more buses than FlexRay controllers"},
        {R"({"cards":[{"flexrayBuses":[{"frames":[{"id":0}]}]}]})",
         "cards[0].flexrayBuses[0].frames[0].id: must be 1 to 2047"},
        {R"({"cards":[{"flexrayBuses":[{"frames":[{"id":1,"base":3}]}]}]})", "base: must be 1, 2, 4, 8, 16, 32 or 64"},
        {R"({"cards":[{"flexrayBuses":[{"frames":[{"id":1,"base":2,"offset":2}]}]}]})", "offset: must be below base"},
        {R"({"cards":[{"flexrayBuses":[{"frames":[{"id":1,"lengthWords":128}]}]}]})", "lengthWords: is above 127"},
        {R"({"cards":[{"flexrayBuses":[{"frames":[{"id":1,"channels":"C"}]}]}]})", "channels: must be"},
        {R"({"cards":[{"canBuses":[{"frames":[{"id":2048}]}]}]})", "frames[0].id: is above 2047"},
        {R"({"cards":[{"canBuses":[{"frames":[{"id":1,"pattern":"noise"}]}]}]})", "unknown pattern \"noise\""},
        {R"({"cards":[{"canBuses":[{"frames":[{"id":1,"pattern":{"bytes":[]}}]}]}]})", "must hold 1 to 254 bytes"},
        {R"({"cards":[{"images":[{"slot":9}]}]})", "cards[0].images[0].slot: is above 8"},
        {R"({"cards":[{"flashBytes":1000}]})", "cards[0].flashBytes: must be a multiple of 128 KiB"},
        {R"({"cards":[{"traffic":"busy"}]})", "cards[0].traffic: must be \"built-in\""},
        {R"({"cards":[{"traffic":"built-in","canBuses":[{}]}]})", "cards[0].traffic: names the buses' traffic beside"},
    };
    for (const Case& c : cases) {
        const auto hw = HardwareDescription::parse(c.text);
        ASSERT_FALSE(hw) << c.text;
        const std::string& error = hw.error().reason();
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(HardwareDescription, FileStemIsSafeForFileNames)
{
    CardDescription d;
    // The family is left at its default, PCI. Each dot, slash and space becomes one underscore, so
    // the three leading characters give three and the blank before y one more.
    d.serial = "../x y";
    EXPECT_EQ(d.fileStem(), "pci-___x_y");
    d.family = CardFamily::Usb;
    d.serial = "2042A";
    EXPECT_EQ(d.fileStem(), "usb-2042A");
}

TEST(HardwareDescription, LoadsTheFileNamedByTheEnvironment)
{
    const std::string path = "/tmp/simcard-hw-" + std::to_string(getpid()) + ".json";
    {
        // The inner scope ends the stream, which writes out and closes the file before load reads
        // it.
        std::ofstream out(path);
        out << R"({"cards":[{"family":"usb","serial":"77"}]})";
    }
    setenv("TARVIC_SIM_HARDWARE", path.c_str(), 1);
    auto hw = HardwareDescription::load();
    ASSERT_TRUE(hw) << hw.error().text();
    EXPECT_EQ(hw->cards.at(0).serial, "77");
    // A named file that cannot be read is an error that names the path; the built-in cards do not
    // step in for it.
    setenv("TARVIC_SIM_HARDWARE", "/nonexistent/hw.json", 1);
    const auto missing = HardwareDescription::load();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().reason().find("/nonexistent/hw.json"), std::string::npos);
    // With the variable gone, load succeeds with two cards, the number the built-in hardware has.
    // This also keeps the missing path from later loads in this process.
    unsetenv("TARVIC_SIM_HARDWARE");
    hw = HardwareDescription::load();
    ASSERT_TRUE(hw);
    EXPECT_EQ(hw->cards.size(), 2u);
    std::remove(path.c_str());
}

} // namespace
} // namespace sim
