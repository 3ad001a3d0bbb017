// Configuration of a FlexRay controller by CHI and register-description texts through the card
// table: parse errors ahead of the handle, the checks and refusals, the order of the register
// writes, and a CHI text of a whole node configuring the simulated PMC II card, whose message RAM
// then holds the manager's layout; and the self-synchronisation buffers of the simulated Vorudar II
// card, written after the record configured its controller.

#include "cardapi/controllers/CCFlexRay_BoschERay.h"
#include "cardapi/controllers/ERayMsgBufHeader.h"
#include "cardapi/controllers/FRCcConfiguration.h"
#include "cardapi/tests/ApiTestSupport.h"
#include "cardapi/tests/PciTestSupport.h"
#include "cardapi/tests/SimERayFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tvb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Call = FakeFlexRay::Call;

// The initialiser runs before main, which registers the simulated cards in time for the test run.
// GoogleTest takes ownership of the environment, sets it up ahead of the first test and deletes it
// itself, so the pointer must not be deleted here; it exists to give the call a place at namespace
// scope.
const auto* const gCards = ::testing::AddGlobalTestEnvironment(new tvtest::SimulatedPciCards);

// Register offsets as the card API takes them. In a CHI text they are the second argument:
// WRITE32(0x00280004, 0xB8) puts the value 0x00280004 into kGtuc7.
constexpr uint32_t kGtuc2 = 0xA4, kGtuc7 = 0xB8, kGtuc10 = 0xC4, kEir = 0x20, kMrc = 0x300;

// Formats a value the way the expected log lines spell it: 0x and eight upper-case digits, padded
// with zeros. That is ten characters and the terminator, so the 16-byte buffer has room to spare.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%.8X", value);
    return text;
}

// ---- on fake cards ------------------------------------------------------------------------------

class ApiConfiguration : public ApiFixture {};

// Pins which check answers when both the text and the handle are bad. The FRSet forms reject a
// null or empty text first (101, 102), and a good text then meets the handle check (104).
TEST_F(ApiConfiguration, TextChecksWinOverAnInvalidHandle)
{
    const tvHandle h = kInvalidHandle;
    // The API calls sit in the initialisers, so they have all run, in table order, before the loop
    // starts. That order is what lets the collected messages be compared as one sequence; a new
    // row must list its own log lines.
    const struct {
        const char* name;
        tvErrorValue result;
        uint32_t code;
        std::vector<std::string> log;
    } cases[] = {
        {"CHI null",
         common.FRSetCcConfigurationChi(h, 0, nullptr),
         101,
         {"[Common::FRSetCcConfigurationChi] Parameter szChi (0x00000000) isn't valid."}},
        {"CHI empty",
         common.FRSetCcConfigurationChi(h, 0, ""),
         102,
         {"[Common::FRSetCcConfigurationChi] Configuration string contains no information."}},
        {"CANdb null",
         common.FRSetCcConfigurationCANdb(h, 0, nullptr),
         101,
         {"[Common::FRSetCcConfigurationCANdb] Parameter szCANdb (0x00000000) isn't valid."}},
        {"CANdb empty",
         common.FRSetCcConfigurationCANdb(h, 0, ""),
         102,
         {"[Common::FRSetCcConfigurationCANdb] Configuration string contains no information."}},
        // The classic forms look the handle up first.
        {"classic CHI null", common.ChiCcConfiguration(h, nullptr), 104, {}},
        {"classic CANdb empty", common.CANdbConfiguration(h, ""), 104, {}},
        {"CHI valid", common.FRSetCcConfigurationChi(h, 0, "WRITE32(1, 0x80);"), 104, {}},
    };
    // The rows' messages are joined and compared with the complete log, so a row with an empty
    // list also proves that its call logged nothing.
    std::vector<std::string> all;
    for (const auto& c : cases) {
        EXPECT_EQ(tv::ErrorCode(c.result), c.code) << c.name;
        all.insert(all.end(), c.log.begin(), c.log.end());
    }
    EXPECT_EQ(Log(), all);
}

TEST_F(ApiConfiguration, AChiSyntaxErrorAnswers115WithLineAndColumnBeforeTheHandle)
{
    // Lines and columns count from 1, and the column is the one just after the offending token. In
    // "WRITE32(2 0x84);" the number 0x84, found where a comma belongs, fills columns 11 to 14,
    // which gives column 15.
    const tvErrorValue result =
        common.FRSetCcConfigurationChi(kInvalidHandle, 0, "WRITE32(1, 0x80);\nWRITE32(2 0x84);");
    EXPECT_EQ(tv::ErrorCode(result), 115u);
    const std::string text = tvtest::DetailText(result);
    EXPECT_THAT(text, ::testing::StartsWith("Error while parsing string. "));
    EXPECT_THAT(text, ::testing::EndsWith(" at Line 2 Column 15."));
    EXPECT_THAT(Log(), ElementsAre("[Common::FRSetCcConfigurationChi] " + text));
    // The classic form answers 104 for an unfinished command too, so it reaches the handle check
    // before any syntax error is reported.
    EXPECT_EQ(tv::ErrorCode(common.ChiCcConfiguration(kInvalidHandle, "WRITE32(")), 104u);
}

// Names are ordered as strings, not by number or offset: EIR, then GTUC10, then GTUC2, because '1'
// sorts before '2'. The text lists them in another order to make the sorting visible.
TEST_F(ApiConfiguration, TheRegisterDescriptionIsWrittenInNameOrder)
{
    const tvHandle h = Open(ApiDescriptor(2));
    // Three registers named out of order, and MRC, which no text writes directly.
    const char* text = "FlexRay {\n VERSION { eray11 }\n GTUC2 { 0x000F0FA0 }\n GTUC10 { 0x02590179 }\n"
                       " MRC { 0x00808080 }\n EIR { 0xFFFFFFFF }\n}";
    EXPECT_EQ(common.FRSetCcConfigurationCANdb(h, 1, text), 0u);
    const auto writes = flexRay().CallsOf("SetCcRegister");
    // EIR is given as 0xFFFFFFFF but reaches the controller as 0x07070FFF, so the value is masked
    // before the write. MRC is absent from the list although the text sets it.
    EXPECT_THAT(writes,
                ElementsAre(Call{"SetCcRegister", 1, kEir, 0x07070FFF}, Call{"SetCcRegister", 1, kGtuc10, 0x02590179},
                            Call{"SetCcRegister", 1, kGtuc2, 0x000F0FA0}));
    // The controller ends with the default layout.
    EXPECT_EQ(flexRay().Calls.back().name, "SetCcMessageBuffer");
    EXPECT_EQ(flexRay().CallsOf("WriteMsgBufLayout").size(), 1u);

    // A refused write names the register and the value as the text gave it.
    flexRay().SetRegisterResult = tv::MakeError(107);
    log.Clear();
    // The classic form logs under the name FRSetCcConfigurationCANdb, which the last check relies
    // on.
    const tvErrorValue failed = common.CANdbConfiguration(h, text);
    EXPECT_EQ(tv::ErrorCode(failed), 117u);
    const std::string detail = "Configuration failed. Could not set the register 0x00000020 with value 0xFFFFFFFF";
    EXPECT_EQ(tvtest::DetailText(failed), detail);
    EXPECT_EQ(Log().back(), "[Common::FRSetCcConfigurationCANdb] " + detail);
}

TEST_F(ApiConfiguration, ARegisterDescriptionSyntaxErrorAnswers115UnderTheLock)
{
    const tvHandle h = Open(ApiDescriptor(1));
    // The register name is looked up as written, in lower case, and is unknown. The column again
    // lies one past what was read: the entry's closing brace is in column 13 of the second line,
    // so the message says 14.
    const tvErrorValue result = common.FRSetCcConfigurationCANdb(h, 0, "FlexRay {\n  succ1 { 1 } }");
    EXPECT_EQ(tv::ErrorCode(result), 115u);
    const std::string text = "Error while parsing string. Unknown register \"succ1\" was found at Line 2 Column 14.";
    EXPECT_EQ(tvtest::DetailText(result), text);
    EXPECT_THAT(Log(), ElementsAre("[Common::FRSetCcConfigurationCANdb] " + text));
    // A syntax error must be found before the first access to the controller; neither a register
    // write nor a layout call may have been recorded.
    EXPECT_THAT(flexRay().Calls, IsEmpty());
}

// Takes both text forms through the refusals in turn: controller index, monitoring, compatibility,
// and the index lookup of the classic forms. Each condition is set alone, so the code returned
// belongs to that condition.
TEST_F(ApiConfiguration, ChecksOnTheCardAndMonitoring)
{
    const tvHandle h = Open(ApiDescriptor(2));
    const char* chi = "WRITE32(0x00280004, 0xB8);";
    const char* description = "FlexRay { VERSION { ERAY11 } GTUC7 { 0x00280004 } }";
    // The card has two controllers, so the valid indices are 0 and 1, and 2 is the first one
    // refused.
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationChi(h, 2, chi)), 129u);
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationCANdb(h, 2, description)), 129u);
    log.Clear();

    flexRay().Monitoring[1] = true;
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationChi(h, 1, chi)), 108u);
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationCANdb(h, 1, description)), 108u);
    // The CHI message names the controller and the CANdb message does not. The number is the
    // zero-based index here: index 1 appears as tvCC1.
    EXPECT_THAT(Log(),
                ElementsAre("[Common::FRSetCcConfigurationChi] tvCC1: During Monitoring configuration isn't "
                            "allowed.",
                            "[Common::FRSetCcConfigurationCANdb] During Monitoring configuration isn't allowed."));
    // Monitoring has to be off again, or the following calls could still be refused for it instead
    // of for compatibility.
    flexRay().Monitoring[1] = false;

    flexRay().Compatible = false;
    log.Clear();
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationChi(h, 1, chi)), 116u);
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationCANdb(h, 1, description)), 116u);
    EXPECT_THAT(Log(), ElementsAre("[Common::FRSetCcConfigurationChi] The configuration string isn't compatible.",
                                   "[Common::FRSetCcConfigurationCANdb] The configuration string isn't compatible."));
    // The recorded calls were never cleared in this test, so this one check covers all the
    // refusals above.
    EXPECT_THAT(flexRay().Calls, IsEmpty());

    // The classic forms take no controller index and ask the card for it. When that fails, the
    // card's error is handed back whole, which is why the full value is compared and not just its
    // code.
    card().IndexResult = tv::MakeError(107);
    log.Clear();
    EXPECT_EQ(common.ChiCcConfiguration(h, chi), tv::MakeError(107));
    EXPECT_EQ(common.CANdbConfiguration(h, description), tv::MakeError(107));
    EXPECT_THAT(Log(),
                ElementsAre("[Common::ChiCcConfiguration] GetFRCcIndex return with error=" + Hex(tv::MakeError(107)),
                            "[Common::CANdbConfiguration] GetFRCcIndex return with error=" + Hex(tv::MakeError(107))));
}

TEST_F(ApiConfiguration, ACardClosedWhileTheCallWaitedIsLoggedInEachFormsWords)
{
    for (const bool chi : {true, false}) {
        const tvHandle h = Open(ApiDescriptor(1));
        // The hook closes the card after the call has looked up its handle and before it goes on,
        // which reproduces a close by another thread without needing one. Both texts are valid, so
        // the 104 can come only from the closed card.
        common.SetAfterLookup([&] { EXPECT_EQ(common.Close(h, 0), 0u); });
        const tvErrorValue result = chi ? common.FRSetCcConfigurationChi(h, 0, "WRITE32(1, 0x80);")
                                        : common.FRSetCcConfigurationCANdb(h, 0, "FlexRay { }");
        // The hook must go before the next round: it holds a reference to this round's h, and it
        // would otherwise fire in later calls.
        common.SetAfterLookup({});
        EXPECT_EQ(tv::ErrorCode(result), 104u);
        const std::string handle = Hex(Common::HandleValue(h));
        // The two forms punctuate this message differently, and the strings are compared whole, so
        // a change to either wording shows up here.
        EXPECT_EQ(Log().back(), chi ? "[Common::FRSetCcConfigurationChi] Object handle isn't valid. hTarvic=" + handle
                                    : "[Common::FRSetCcConfigurationCANdb] Object handle isn't validhTarvic=" + handle);
    }
}

// ---- on the simulated PMC II card ---------------------------------------------------------------

// A CHI text of a whole node as configuration tools write it: the configuration registers of the
// standard cluster, the message RAM layout, and one header transfer per buffer.
struct ChiBuffer {
    uint32_t buffer, frameId, channels; // channels: 1 A, 2 B
    bool transmit;
    uint32_t payloadWords;
};

// One table feeds both the CHI text and the expected contents of the manager. Those are compared
// as sets, so every entry must differ in frame id, channel, direction or payload; two equal
// entries would merge into one.
const ChiBuffer kNodeBuffers[] = {
    {0, 1, 1, true, 8},   // static transmit
    {1, 2, 1, false, 8},  // static receive
    {2, 10, 2, false, 8}, // static receive on B
    {3, 70, 1, true, 20}, // dynamic transmit
};

// Builds the text in the order the commands are to run: configuration mode first, then the cluster
// registers, the message RAM layout, the buffer headers, and the completing command last.
std::string NodeChiText(const tvFRCcConfiguration& configuration)
{
    std::string text = "/* Node A of the standard cluster, generated for the E-Ray */\nCHECK_CTRL_TYPE(0x1000);\n"
                       "SET_CONFIGMODE();\n";
    char line[160];
    // The values come from the same encoder that the test later uses to check the registers, so
    // text and expectation cannot drift apart.
    for (uint32_t reg : BoschERay::kConfigurationRegisters) {
        std::snprintf(line, sizeof line, "WRITE32(0x%.8X, 0x%.4X);\n",
                      BoschERay::EncodeConfigurationRegister(configuration, reg), reg);
        text += line;
    }
    text += "// message RAM: buffers 0 to 63, the FIFO behind them\nWRITE32(0x007F4000, 0x0300);\n";
    text += "WRITE32(0x00000000, 0x0304);\nWRITE32(0x00000000, 0x0308);\n";
    for (const ChiBuffer& b : kNodeBuffers) {
        // For the last table entry, frame id 70 on channel A for transmission, this gives 0x46 +
        // 0x00010000 + 0x01000000 + 0x04000000 = 0x05010046.
        const uint32_t word1 = b.frameId | (1u << 16) | (b.channels << 24) | (b.transmit ? 1u << 26 : 0);
        // Each of the five commands is 29 characters with its line break, 145 in all and 146 with
        // the terminator, against a buffer of 160. A sixth command would be cut off silently, so
        // the buffer has to grow with the format. The buffer number comes last, after the header
        // words that belong to it.
        std::snprintf(line, sizeof line,
                      "WRITE32(0x%.8X, 0x0500);\nWRITE32(0x%.8X, 0x0504);\nWRITE32(0x00000200, 0x0508);\n"
                      "WRITE32(0x00000001, 0x0510);\nWRITE32(0x%.8X, 0x0514);\n",
                      word1, b.payloadWords << 16, b.buffer);
        text += line;
    }
    return text + "WAIT_TIMEOUT(100);\nCONFIG_COMPLETE();\n";
}

// One simulated card of the given type, found by enumeration and opened.
class ApiConfigurationPci : public ::testing::Test {
protected:
    // The card type is a parameter so that a derived fixture can run the same set-up on another
    // card.
    explicit ApiConfigurationPci(uint8_t cardType = kCardTypePMC2) : cardType_(cardType) {}

    void SetUp() override
    {
        TV_REQUIRE_DRIVER_COMMAND(tvd::IOCTL_TVD_OPEN);
        tvCardInfo* list = nullptr;
        ASSERT_EQ(common.GetEnumTarvicsV3(&list, true), 0u);
        uint32_t cardId = 0;
        // There is no early exit, so the last matching card wins. An id of 0 stands for not found.
        for (const tvCardInfo* record = list; record != nullptr; record = record->Next)
            if (record->CardType == cardType_)
                cardId = record->CardId;
        // The list belongs to the API and goes back through FreeMemory. The id is copied out
        // first, and the list is released ahead of the next assertion, so a failed one leaks
        // nothing.
        FreeMemory(tvMemoryCardInfoList, list);
        ASSERT_NE(cardId, 0u);
        ASSERT_EQ(common.Open(&handle, cardId), 0u);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so the handle
        // may still be null.
        if (handle != nullptr) {
            EXPECT_EQ(common.Close(handle, 0), 0u);
        }
    }

    CCFlexRay& FlexRay()
    {
        // The global lock covers just the lookup and is released on return. The reference is
        // therefore good only while the test keeps the handle open.
        tvThreading::ScopedLock global(common.GlobalLock());
        return *common.FindCard(handle)->GetFlexRayController();
    }
    uint32_t Register(uint32_t offset, uint32_t cc = 0)
    {
        uint32_t value = 0;
        // A failed read is reported with its offset but does not stop the test; the caller then
        // sees 0.
        EXPECT_EQ(common.FRGetCcRegister(handle, cc, offset, &value), 0u) << offset;
        return value;
    }
    // A buffer's header section as the simulated message RAM holds it, through the output buffer.
    std::array<uint32_t, 3> Header(uint32_t index)
    {
        // Reading a header takes a fixed sequence: select the header section, request the buffer,
        // wait until the transfer is over, switch the result into view, and only then read the
        // words. Controller 0 is used throughout.
        CCFlexRay& flexRay = FlexRay();
        EXPECT_EQ(flexRay.SetCcRegister(0, 0x710, 1), 0u);                 // OBCM: header only
        EXPECT_EQ(flexRay.SetCcRegister(0, 0x714, (1u << 9) | index), 0u); // OBCR: request the buffer
        // Bit 15 stays set while the transfer runs. A failed register read counts as not finished,
        // so the polling goes on instead of accepting a stale 0.
        EXPECT_TRUE(tvtest::AskUntil([&] {
            uint32_t obcr = 0;
            return flexRay.GetCcRegister(0, 0x714, &obcr) == 0 && (obcr & (1u << 15)) == 0;
        }));
        EXPECT_EQ(flexRay.SetCcRegister(0, 0x714, 1u << 8), 0u); // OBCR: view it
        std::array<uint32_t, 3> words{};
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(flexRay.GetCcRegister(0, 0x700 + 4 * i, &words[i]), 0u);
        return words;
    }

    Common common{nullptr};
    tvHandle handle = nullptr;
    tvtest::TraceCapture log{GetCommonTracer(), tv::LevelError};

private:
    uint8_t cardType_;
};

TEST_F(ApiConfigurationPci, ANodesChiTextConfiguresTheControllerAndItsMessageRam)
{
    const tvFRCcConfiguration configuration = tvtest::StandardClusterConfiguration();
    // The temporary string lives until the end of the full statement, so its c_str() stays valid
    // for the whole call.
    ASSERT_EQ(common.FRSetCcConfigurationChi(handle, 0, NodeChiText(configuration).c_str()), 0u);
    EXPECT_THAT(log.Messages(), ElementsAre("[Common::checkIsSelfSyncAvailable] SelfSync Feature isn't available.",
                                            "[Common::checkIsSelfSyncAvailable] SelfSync Feature isn't available.",
                                            "[Common::checkIsSelfSyncAvailable] SelfSync Feature isn't available."))
        << "the card has no self-synchronisation: MHDC, GTUC7 and the layout each reset it";

    // The registers, read back from the card, and the record they make.
    for (uint32_t reg : BoschERay::kConfigurationRegisters) {
        if (reg != 0x80) { // SUCC1 also holds the controller's state
            EXPECT_EQ(Register(reg), BoschERay::EncodeConfigurationRegister(configuration, reg)) << reg;
        }
    }
    tvFRCcConfiguration back{};
    ASSERT_EQ(common.FRGetCcConfiguration(handle, 0, &back), 0u);
    EXPECT_TRUE(tvtest::SameBytes(back, configuration));

    // The manager holds the text's buffers with the cluster's static segment.
    MessageBufferManager& manager = *FlexRay().GetMessageBufferManager(0);
    EXPECT_EQ(manager.GetNumberOfStaticSlots(), configuration.gNumberOfStaticSlots);
    EXPECT_EQ(manager.GetStaticPayloadLength(), configuration.gPayloadLengthStatic);
    // Sets make the comparison independent of order: the manager may place the buffers at other
    // indices than the text did, and the index is deliberately not part of the tuple.
    std::set<std::tuple<uint32_t, uint32_t, bool, uint32_t>> expected, held; // frame id, channels, transmit, payload
    for (const ChiBuffer& b : kNodeBuffers)
        expected.insert({b.frameId, b.channels, b.transmit, b.payloadWords});
    for (const MessageBufferManagerItem& item : manager.GetItems())
        if (IsMsgBufRxOrTx(item.Config))
            held.insert({GetMsgBufFrameId(item.Config), item.Config.ChannelFilter, item.Config.Type == tvMsgBufTx,
                         GetMsgBufPayloadLengthMax(item.Config)});
    EXPECT_EQ(held, expected);

    // The card's message RAM is laid out as the manager says: MRC from its counts, and every
    // buffer's header at its index with its data pointer.
    uint32_t fifo = 0, staticCount = 0, dynamicCount = 0;
    manager.GetUsage(fifo, staticCount, dynamicCount);
    // The expected value is computed from the manager's own counts, not from the MRC value in the
    // text, because the layout on the card has to follow the manager.
    EXPECT_EQ(Register(kMrc),
              BoschERay::MessageRamConfiguration(fifo, staticCount, dynamicCount, manager.CountSyncFrames()));
    for (const MessageBufferManagerItem& item : manager.GetItems()) {
        if (!IsMsgBufRxOrTx(item.Config))
            continue;
        const auto expectedWords = BoschERay::MsgBufCfgToHeader(item).words;
        const auto words = Header(item.Index);
        EXPECT_EQ(words[0], expectedWords[0]) << item.Index;
        // Only the CRC and payload length fields are compared in the second word, and only the
        // data pointer in the third; the remaining bits are ignored.
        EXPECT_EQ(words[1] & (BoschERay::Header2::Crc | BoschERay::Header2::Plc),
                  expectedWords[1] & (BoschERay::Header2::Crc | BoschERay::Header2::Plc))
            << item.Index;
        EXPECT_EQ(words[2] & BoschERay::Header3::Dp, item.DataPointer) << item.Index;
    }
}

// The record form beside the texts: the same cluster on the second controller, and a record the
// controller refuses.
TEST_F(ApiConfigurationPci, TheConfigurationRecordRoundTrips)
{
    tvFRCcConfiguration configuration = tvtest::StandardClusterConfiguration();
    ASSERT_EQ(common.FRSetCcConfiguration(handle, 1, configuration), 0u);
    tvFRCcConfiguration back{};
    ASSERT_EQ(common.FRGetCcConfiguration(handle, 1, &back), 0u);
    EXPECT_TRUE(tvtest::SameBytes(back, configuration));
    EXPECT_EQ(FlexRay().GetMessageBufferManager(1)->GetNumberOfStaticSlots(), configuration.gNumberOfStaticSlots);

    // The FlexRay protocol lets this parameter start at 2, so 1 is just outside the range while
    // the rest of the record stays valid.
    configuration.gColdStartAttempts = 1;
    log.Clear();
    const tvErrorValue refused = common.FRSetCcConfiguration(handle, 1, configuration);
    EXPECT_EQ(tv::ErrorCode(refused), 141u);
    // The record form counts controllers from 1 in its message, so index 1 appears as tvCC2. The
    // literal already ends in 0x, hence substr(2) drops the prefix that Hex adds.
    EXPECT_EQ(log.Messages().back(), "[Common::FRSetCcConfiguration] Failed to configure the FlexRay tvCC2 (0x"
                                         + Hex(refused).substr(2) + ").");
}

TEST_F(ApiConfigurationPci, WhatTheControllerRefusesIsRefusedBeforeOrAtTheWrite)
{
    // The value before the refused calls is the reference, so the test does not depend on what the
    // card holds after opening.
    const uint32_t gtuc7 = Register(kGtuc7);
    // The E-Ray takes no 16-bit commands: nothing is written.
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationChi(handle, 0, "WRITE32(0x00280004, 0xB8);\nWRITE16(1, 0x84);")),
              116u);
    EXPECT_EQ(Register(kGtuc7), gtuc7);
    EXPECT_EQ(tv::ErrorCode(common.FRSetCcConfigurationCANdb(handle, 0, "FlexRay { VERSION { ERAY10 } GTUC7 { 5 } }")),
              116u);
    EXPECT_EQ(Register(kGtuc7), gtuc7);

    // An unaligned register fails its write: the two-blank text names it.
    const tvErrorValue unaligned = common.ChiCcConfiguration(handle, "WRITE32(0x00280004, 0xB8);\nWRITE32(1, 0x82);");
    EXPECT_EQ(tv::ErrorCode(unaligned), 117u);
    EXPECT_EQ(tvtest::DetailText(unaligned),
              "Configuration failed. Could not  set the register 0x00000082 with value 0x00000001.");
    EXPECT_EQ(Register(kGtuc7), 0x00280004u) << "what was written before the failure stays";

    // Only registers beyond the direct ones: nothing written, the buffers still set up.
    const uint32_t gtuc7Second = Register(kGtuc7, 1);
    EXPECT_EQ(common.FRSetCcConfigurationChi(handle, 1, "WRITE32(0x00808080, 0x300);\nWRITE32(5, 0x400);"), 0u);
    EXPECT_EQ(Register(kGtuc7, 1), gtuc7Second);
    EXPECT_EQ(Register(kMrc, 1) & 0xFF, 0x80u) << "the default layout: all buffers in the FIFO";
}

// ---- self-synchronisation on the simulated Vorudar II card, which has the feature --------------

class ApiSelfSyncPci : public ApiConfigurationPci {
protected:
    ApiSelfSyncPci() : ApiConfigurationPci(kCardTypeVorudar) {}
};

TEST_F(ApiSelfSyncPci, TheCardsBuffersHoldTheList)
{
    // The controller is configured before any self-synchronisation buffer is set up on it.
    ASSERT_EQ(common.FRSetCcConfiguration(handle, 0, tvtest::StandardClusterConfiguration()), 0u);
    uint32_t first = 0, second = 0;
    // The same frame id is used on both channels, so the two buffers differ only in their channel
    // filter and a mix-up of the ids would show in the read-back.
    const tvMsgBufCfg onA = SyncFrame(3, tvChannelA), onB = SyncFrame(3, tvChannelB);
    ASSERT_EQ(common.ConfigureMessageBufferSelfSync(handle, &first, onA), 0u);
    ASSERT_EQ(common.ConfigureMessageBufferSelfSync(handle, &second, onB), 0u);
    for (const auto& [id, cfg] : {std::pair{first, onA}, std::pair{second, onB}}) {
        tvMsgBufCfg back{};
        ASSERT_EQ(common.GetCcMessageBufferSelfSync(handle, id, &back), 0u);
        EXPECT_EQ(back.Type, tvMsgBufTx) << id;
        EXPECT_EQ(back.ChannelFilter, cfg.ChannelFilter) << id;
        EXPECT_EQ(GetMsgBufFrameId(back), 3u) << id;
        EXPECT_EQ(GetMsgBufPayloadLength(back), 8u) << id;
    }
    // Eight 16-bit words, matching the payload length of 8 read back above.
    const uint16_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(common.TransmitSelfSync(handle, first, payload, 8), 0u);

    // After the reset the list is empty: the id is gone.
    EXPECT_EQ(common.ResetCcMessageBufferSelfSync(handle), 0u);
    tvMsgBufCfg back{};
    // Here 102 reports an id that is no longer in the list; in the text forms the same code stands
    // for an empty string.
    EXPECT_EQ(tv::ErrorCode(common.GetCcMessageBufferSelfSync(handle, first, &back)), 102u);
}

} // namespace
} // namespace tvb::test
