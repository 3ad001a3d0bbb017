// The card object's rules that hold before any request reaches the driver: the answers of the
// operations a card class does not offer, the trigger-form rule, the checks that refuse a call
// without sending, and the model tables. Requests are watched through the request observer.

#include "cardapi/cards/CardPMC.h"
#include "cardapi/cards/CardVorudar.h"
#include "cardapi/cards/DriverRequest.h"
#include "cardapi/cards/PciControllers.h"
#include "cardapi/controllers/CCCAN.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/tests/PciTestSupport.h"
#include "cardapi/tests/TestSupport.h"
#include "protocol/TVK310Protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace tvb;
using namespace tvtest;

// Error values can carry a detail besides the code, so refusals are compared by code alone;
// success is 0 as a whole value and needs no unpacking.
uint32_t Code(tvErrorValue value)
{
    return tv::ErrorCode(value);
}

// The codes of the requests this thread sent.
std::vector<uint32_t> SentCodes(const RequestRecorder& recorder)
{
    std::vector<uint32_t> codes;
    for (const SentRequest& r : recorder.Sent())
        codes.push_back(r.code);
    return codes;
}

TEST(CardBase, PlainPciCardAnswersWhatOnlyModelsOffer)
{
    CardBasePCI card(Descriptor(kCardTypePMC2));
    RequestRecorder requests;
    bool on = false;
    tvFWImageInfo image{};
    EXPECT_EQ(Code(card.Trigger(true, {})), 127u);
    EXPECT_EQ(Code(card.SetBusTerminationCc(1, 0, 0, true)), 127u);
    EXPECT_EQ(Code(card.SetBusTermination(0, 1, true)), 127u);
    EXPECT_EQ(Code(card.GetBusTerminationCc(1, 0, 0, &on)), 127u);
    EXPECT_EQ(Code(card.GetBusTermination(0, 1, &on)), 127u);
    EXPECT_EQ(Code(card.FWGetImageInfo(0, &image)), 127u);
    EXPECT_EQ(Code(card.FWSelectImage(1)), 127u);
    EXPECT_EQ(Code(card.ConfigureTarvicTimeStamp({})), 127u);
    EXPECT_EQ(Code(card.SetCardLock(nullptr)), 127u);
    for (int32_t type = 0; type < 20; ++type) {
        EXPECT_FALSE(card.IsEventTypeSupported(type, true));
        EXPECT_FALSE(card.IsEventTypeSupported(type, false));
    }
    // The recorder stayed empty, so the 127 answers were made in the card object and not by the
    // driver.
    EXPECT_EQ(requests.Sent().size(), 0u);
}

TEST(CardBase, ModelsAnswerTheOtherModelsOperations)
{
    CardVorudar vorudar(Descriptor(kCardTypeVorudar, 1, 2));
    CardPMC pmc(Descriptor(kCardTypePMC2));
    RequestRecorder requests;
    bool on = false;
    tvFWImageInfo image{};
    // An operation that belongs to the other model is answered with a code of its own: 130 from
    // the Vorudar card here, 137 for the PMC card's Trigger. The plain card answers 127 to the
    // same calls.
    EXPECT_EQ(Code(vorudar.SetBusTerminationCc(1, 0, 0, true)), 130u);
    EXPECT_EQ(Code(vorudar.SetBusTermination(0, 1, true)), 130u);
    EXPECT_EQ(Code(vorudar.GetBusTerminationCc(1, 0, 0, &on)), 130u);
    EXPECT_EQ(Code(vorudar.GetBusTermination(0, 1, &on)), 130u);
    EXPECT_EQ(Code(vorudar.FWGetImageInfo(0, &image)), 130u);
    EXPECT_EQ(Code(vorudar.FWSelectImage(1)), 130u);
    EXPECT_EQ(Code(vorudar.ConfigureTarvicTimeStamp({})), 127u);
    EXPECT_EQ(Code(pmc.Trigger(true, {1, 1, 3})), 137u);
    EXPECT_EQ(requests.Sent().size(), 0u);
}

TEST(CardBase, EventTypesByModel)
{
    CardVorudar vorudar(Descriptor(kCardTypeVorudar, 1, 2));
    CardPMC pmc(Descriptor(kCardTypePMC2));
    std::vector<int32_t> vorudarInternal, vorudarCaller, pmcInternal, pmcCaller;
    // Starting at -1 also covers a negative type, which neither model may accept.
    for (int32_t type = -1; type < 20; ++type) {
        if (vorudar.IsEventTypeSupported(type, true))
            vorudarInternal.push_back(type);
        if (vorudar.IsEventTypeSupported(type, false))
            vorudarCaller.push_back(type);
        if (pmc.IsEventTypeSupported(type, true))
            pmcInternal.push_back(type);
        if (pmc.IsEventTypeSupported(type, false))
            pmcCaller.push_back(type);
    }
    // Types 13 and 14 pass only when the second argument is true, so a caller's request for them
    // is refused. Type 13 is further limited to the Vorudar card; the PMC card refuses it in both
    // cases.
    EXPECT_THAT(vorudarInternal, ::testing::ElementsAre(1, 2, 3, 12, 13, 14, 15));
    EXPECT_THAT(vorudarCaller, ::testing::ElementsAre(1, 2, 3, 12, 15));
    EXPECT_THAT(pmcInternal, ::testing::ElementsAre(1, 2, 3, 12, 14, 15));
    EXPECT_THAT(pmcCaller, ::testing::ElementsAre(1, 2, 3, 12, 15));
}

TEST(CardBase, TriggerFormsExcludeEachOtherEvenAfterAFailure)
{
    // Without a device every request fails; the form is taken all the same.
    CardVorudar card(Descriptor(kCardTypeVorudar, 1, 2));
    // 107 means the request went out and failed, 131 that the card refused because the other
    // trigger form was taken first. The form is recorded whatever the request's outcome, so this
    // failed call already shuts out Trigger.
    EXPECT_EQ(Code(card.SetTrigger({})), 107u);
    EXPECT_EQ(card.GetTriggerForm(), CardBase::kTriggerFormConfiguration);
    RequestRecorder requests;
    EXPECT_EQ(Code(card.Trigger(true, {1, 1, 3})), 131u);
    EXPECT_EQ(requests.Sent().size(), 0u);
    EXPECT_EQ(Code(card.SetTrigger({})), 107u) << "the same form again is sent";

    CardVorudar other(Descriptor(kCardTypeVorudar, 1, 2));
    EXPECT_EQ(Code(other.Trigger(true, {1, 1, 3})), 107u);
    // The recorder outlives the first card, so the requests sent since then are dropped before
    // counting those of the refused call.
    requests.Clear();
    EXPECT_EQ(Code(other.SetTrigger({})), 131u);
    EXPECT_EQ(requests.Sent().size(), 0u);
}

TEST(CardBase, VorudarRefusesTimeStampTriggerOutput)
{
    CardVorudar card(Descriptor(kCardTypeVorudar, 1, 2));
    RequestRecorder requests;
    tvTriggerConfigurationEx configuration{};
    configuration.Conditions = kTriggerOutOnTimeStampChanged;
    const tvErrorValue e = card.SetTrigger(configuration);
    EXPECT_EQ(Code(e), 102u);
    EXPECT_EQ(DetailText(e), "Invalid trigger condition: tvTriggerOutOnTimeStampChanged.");
    EXPECT_EQ(requests.Sent().size(), 0u);
}

struct TriggerCase {
    tvTriggerCommand command;
    const char* refusal; // null: sent
};

TEST(CardBase, VorudarTriggerCommandChecks)
{
    // Each row is type, mode, value. For type 1 the mode decides which values pass: mode 1 takes 3
    // and 6 but not 2 or 7, mode 2 takes 1 and 2 but not 0 or 3, and mode 3 is refused. For type 2
    // only mode 2 is refused here. Type 7 goes on to the driver even with mode 9.
    const TriggerCase cases[] = {
        {{1, 1, 2}, "Timer mode isn't supported."},
        {{1, 1, 3}, nullptr},
        {{1, 1, 6}, nullptr},
        {{1, 1, 7}, "Timer mode isn't supported."},
        {{1, 2, 0}, "Timer mode isn't supported."},
        {{1, 2, 1}, nullptr},
        {{1, 2, 2}, nullptr},
        {{1, 2, 3}, "Timer mode isn't supported."},
        {{1, 3, 1}, "Timer mode isn't supported."},
        {{1, 4, 1}, "Unknown mode detected."},
        {{2, 1, 0}, nullptr},
        {{2, 2, 0}, "For SW trigger passive mode can not be used."},
        {{2, 3, 0}, nullptr},
        {{7, 9, 9}, nullptr},
    };
    for (const TriggerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command.Type << "/" << c.command.Mode << "/" << c.command.Value);
        CardVorudar card(Descriptor(kCardTypeVorudar, 1, 2));
        TraceCapture trace(GetCardTracer());
        RequestRecorder requests;
        const tvErrorValue e = card.Trigger(true, c.command);
        if (c.refusal != nullptr) {
            EXPECT_EQ(Code(e), 106u);
            EXPECT_EQ(requests.Sent().size(), 0u);
            // The refusals share code 106, so only the trace line tells which check stopped the
            // command.
            EXPECT_THAT(trace.Messages(), ::testing::ElementsAre(std::string("[CardBase::Trigger] ") + c.refusal));
        } else {
            EXPECT_EQ(Code(e), 107u) << "sent to a card without device";
            EXPECT_THAT(SentCodes(requests), ::testing::ElementsAre(tvd::IOCTL_TVD_TRIGGER));
        }
    }
}

TEST(CardBase, CallsRefusedWithoutARequest)
{
    CardPMC card(Descriptor(kCardTypePMC2));
    TraceCapture trace(GetCardTracer());
    RequestRecorder requests;
    uint32_t word = 0;
    uint8_t block[64] = {};
    // The flash family needs an internal open for flash.
    EXPECT_EQ(Code(card.ReconfigureStart()), 99u);
    EXPECT_EQ(Code(card.ReconfigureStartV2(1)), 99u);
    EXPECT_EQ(Code(card.ReconfigureStop()), 99u);
    EXPECT_EQ(Code(card.ReconfigureRead(0, &word)), 99u);
    EXPECT_EQ(Code(card.ReconfigureReadV2(0, &word, 1)), 99u);
    EXPECT_EQ(Code(card.ReconfigureReadV3(0, block, 1)), 99u);
    EXPECT_EQ(Code(card.ReconfigureWrite(0, 1)), 99u);
    EXPECT_EQ(Code(card.ReconfigureWriteV2(0, block, 1)), 99u);
    card.SetOpenFlags(kOpenMemory);
    EXPECT_EQ(Code(card.ReconfigureStart()), 99u) << "raw memory access alone does not open the flash";
    // Raw memory access needs its flag, a known width, direction and area, and a length that fits.
    card.SetOpenFlags(kOpenFlash);
    MemoryAccessRecord access{4, 0, 1, 0, 0, 1, 0, 4};
    // The record is the starting point for the bad ones below; only the missing memory flag
    // refuses it, and with 99 rather than 102.
    EXPECT_EQ(Code(card.MemoryAccess(access, nullptr, nullptr, &word)), 99u);
    card.SetOpenFlags(kOpenFlashAndMemory);
    // The rows spoil the first, second, third and last field in turn. The last length, 0xFFFFFFE1,
    // is 2^32 minus 31, so adding 31 or more bytes of header to it would wrap a 32-bit size round
    // to a small number.
    for (MemoryAccessRecord bad :
         {MemoryAccessRecord{3, 0, 1, 0, 0, 1, 0, 4}, MemoryAccessRecord{4, 6, 1, 0, 0, 1, 0, 4},
          MemoryAccessRecord{4, 0, 3, 0, 0, 1, 0, 4}, MemoryAccessRecord{4, 0, 2, 0, 0, 1, 0, 0xFFFFFFE1}})
        EXPECT_EQ(Code(card.MemoryAccess(bad, nullptr, block, nullptr)), 102u);
    // Null out pointers.
    uint64_t counter = 0;
    EXPECT_EQ(Code(card.GetCurrentTimeStamp(nullptr, &counter)), 102u);
    EXPECT_EQ(Code(card.GetCurrentHighResTimeStamp(&counter, nullptr)), 102u);
    EXPECT_EQ(Code(card.GetUserDefinedCardId(nullptr)), 102u);
    EXPECT_EQ(Code(card.GetInfoTarvic(nullptr, nullptr)), 102u);
    EXPECT_EQ(Code(card.Receive(nullptr)), 102u);
    // A null count or index pointer answers 101, unlike the 102 of the other null pointers above.
    EXPECT_EQ(Code(card.GetNumberCcs(nullptr)), 101u);
    int32_t index = -1;
    EXPECT_EQ(Code(card.GetFRCcIndex(nullptr)), 101u);
    EXPECT_EQ(card.SetCcIndex(3), 0u);
    EXPECT_EQ(card.GetFRCcIndex(&index), 0u);
    EXPECT_EQ(index, 3);
    // PMC model checks.
    bool on = false;
    tvFWImageInfo image{};
    EXPECT_EQ(Code(card.SetBusTerminationCc(0, 0, 0, true)), 102u);
    EXPECT_EQ(Code(card.GetBusTerminationCc(0, 0, 1, nullptr)), 102u);
    EXPECT_EQ(Code(card.GetBusTerminationCc(0, 0, 3, &on)), 102u);
    // Index 0 is valid for reading image information but not for selecting an image, hence the
    // ranges 0 to 8 and 1 to 8; 9 is the first value outside both.
    EXPECT_EQ(Code(card.FWGetImageInfo(9, &image)), 102u);
    EXPECT_EQ(Code(card.FWSelectImage(0)), 102u);
    EXPECT_EQ(Code(card.FWSelectImage(9)), 102u);
    EXPECT_EQ(requests.Sent().size(), 0u);
    // ElementsAre wants exactly these lines in this order, so it also proves that the refused
    // flash and memory access calls above write no trace line.
    EXPECT_THAT(trace.Messages(),
                ::testing::ElementsAre("[CardBasePCI::GetNumberCcs] Invalid parameter pCountCCs=0x00000000",
                                       "[Common::SetBusTermination] Parameter Channel(0) is not valid.",
                                       "[Common::GetBusTermination] Parameter pbTermination is NULL.",
                                       "[Common::GetBusTermination] Parameter Channel (3) for FlexRay is not valid.",
                                       "[CardBase::FWGetImageInfo] Invalid parameter index. Allowed[0 to 8].",
                                       "[CardBase::FWSelectImage] Invalid parameter index. Allowed[1 to 8].",
                                       "[CardBase::FWSelectImage] Invalid parameter index. Allowed[1 to 8]."));
}

TEST(CardBase, FailureLinesNameClassOperationAndStatusText)
{
    CardPMC card(Descriptor(kCardTypePMC2));
    TraceCapture trace(GetCardTracer());
    // The site gives class, operation, step and text. Access denied is reported under the
    // operation, SetTimer, with code 99; the other status is reported under the step, Init, with
    // the site's own text and code 107.
    const RequestSite site{"CardBasePCI", "SetTimer", "Init", "Cannot initialize timer"};
    EXPECT_EQ(Code(RequestFailure(GetCardTracer(), card.GetDriverModule(), site, kStatusAccessDenied)), 99u);
    EXPECT_EQ(Code(RequestFailure(GetCardTracer(), card.GetDriverModule(), site, 0xE0070015)), 107u);
    const auto lines = trace.Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[CardBasePCI::SetTimer] Access denied.");
    // Only both ends are compared, because the part between them is the status text looked up for
    // the code.
    EXPECT_THAT(lines[1], ::testing::StartsWith("[CardBasePCI::Init] Cannot initialize timer IOCTL failed -> Error: "));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" (0xE0070015)"));
}

// Counts the calls of the maker below. It is a global because the maker is a lambda without
// captures.
int gCanMade = 0;

TEST(CardBase, ControllersOnlyForTheModelsOwnTypes)
{
    PciControllerMakers makers;
    // Returning null keeps real controllers out; the cards are built and destroyed without one.
    makers.can = [](platform::Device*, ModuleHandle) -> std::unique_ptr<CCCAN> {
        ++gCanMade;
        return nullptr;
    };
    // Cards created from here on use these makers, so the previous set is kept and put back at the
    // end for later tests.
    const PciControllerMakers previous = SetPciControllerMakers(makers);
    gCanMade = 0;
    {
        // The last Descriptor argument counts the CAN controllers. With 2 of them the maker still
        // runs once, as one CCCAN object serves both.
        CardVorudar card(Descriptor(kCardTypeVorudar, 1, 2));
    }
    EXPECT_EQ(gCanMade, 1);
    {
        CardVorudar card(Descriptor(kCardTypeVorudar, 1, 0));
    }
    EXPECT_EQ(gCanMade, 1) << "no CAN controllers, no CAN object";
    {
        // The descriptor's type belongs to the other model here and in the next block, so the card
        // is constructed but makes no controller.
        CardVorudar card(Descriptor(kCardTypePMC2));
    }
    {
        CardPMC card(Descriptor(kCardTypeVorudarSE));
    }
    EXPECT_EQ(gCanMade, 1) << "another model's type";
    {
        CardPMC card(Descriptor(kCardTypePMC));
    }
    EXPECT_EQ(gCanMade, 2);
    SetPciControllerMakers(previous);
}

} // namespace
