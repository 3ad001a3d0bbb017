// The wrapper on the card API library of the build tree (lib/tarvic/libtvBase.so, found through
// the system folder) and the built-in simulated cards: a PMC II card and a USB card.
#include "plugins/mantlet/Mantlet.h"

#include "platform/FileVersion.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// A single wrapper serves the whole suite, so the state of the simulated cards carries over from
// test to test. Each test that opens a card therefore closes it again: an open card makes a later
// version check answer 110 instead of 0.
class MantletOnTheCardApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wrapper_ = new Mantlet; }
    static void TearDownTestSuite()
    {
        delete wrapper_;
        wrapper_ = nullptr;
    }

    // The card of a device type.
    static TarvicInfo card(int type)
    {
        // The helper returns a value, and ASSERT macros work only in functions returning void. A
        // missing type is therefore recorded as a failure and a default record is returned, so the
        // calling test runs on.
        iMantlet::CardMap cards;
        EXPECT_EQ(wrapper_->getEnumTarvics(cards), 0u);
        for (const TarvicInfo& info : std::as_const(cards))
            if (info.getDeviceId() == type)
                return info;
        ADD_FAILURE() << "no card of type " << type;
        return TarvicInfo();
    }

    static Mantlet* wrapper_;
};

Mantlet* MantletOnTheCardApi::wrapper_ = nullptr;

TEST_F(MantletOnTheCardApi, LibraryAndDriverFiles)
{
    // The remaining checks need the library, so a failed load ends the test here and prints the
    // wrapper's own error.
    ASSERT_TRUE(wrapper_->isLoaded()) << wrapper_->getLastError().toStdString();
    EXPECT_TRUE(wrapper_->getLibraryFileName().endsWith("/lib/tarvic/libtvBase.so"));
    EXPECT_EQ(VersionNumber(wrapper_->getDllVersion()), VersionNumber(6, 3, 0, 0));
    EXPECT_TRUE(wrapper_->getSysFileName().endsWith("/lib/tarvic/libTVK310Host.so"));
    // The expected driver version is read from the file itself, not written down as a constant, so
    // a rebuilt driver with another version still passes.
    const auto driver = platform::readFileVersion(wrapper_->getSysFileName().toStdString());
    // Stops before the optional is dereferenced below.
    ASSERT_TRUE(driver.has_value());
    EXPECT_EQ(VersionNumber(wrapper_->getSysVersion()),
              VersionNumber(unsigned(driver->parts[0]), unsigned(driver->parts[1]), unsigned(driver->parts[2]),
                            unsigned(driver->parts[3])));
    // The library has none of the three never-exported functions.
    EXPECT_EQ(wrapper_->tvbWaitForEvent(0, 0, 0), 0x4C00007Fu);
    EXPECT_EQ(wrapper_->entryPoints().tvbSetEventHandleSemaphore, nullptr);
    // An entry that is present shows that the null above belongs to that one function and not to
    // an unfilled table.
    EXPECT_NE(wrapper_->entryPoints().tvbReconfigureWriteV2, nullptr);
}

TEST_F(MantletOnTheCardApi, EnumerationOfBothCards)
{
    const TarvicInfo pmc2 = card(9);
    EXPECT_EQ(pmc2.getIdentifier(), "Tarvic PMCII 100001");
    EXPECT_EQ(pmc2.getFlexRayCcCount(), 2u);
    EXPECT_EQ(pmc2.getCanCcCount(), 4u);
    EXPECT_EQ(pmc2.getSelfSyncCcCount(), 0u);
    EXPECT_EQ(pmc2.getFlexRayCcCountHw(), 2u);
    // One version per controller: 2 FlexRay, 4 CAN and 0 self-sync controllers make 6.
    EXPECT_EQ(pmc2.getCcVersions().size(), 6);
    EXPECT_EQ(pmc2.getApiDllVersion(), VersionNumber(6, 3, 0, 0));
    EXPECT_EQ(pmc2.getDriverVersion(), VersionNumber(wrapper_->getSysVersion()));
    EXPECT_NE(pmc2.getFirmwareVersion(), VersionNumber());

    const TarvicInfo usb = card(14);
    EXPECT_EQ(usb.getIdentifier(), "Tarvic USB 200001");
    EXPECT_EQ(usb.getFlexRayCcCount(), 1u);
    EXPECT_EQ(usb.getCanCcCount(), 3u);

    // The older generations list the same cards under the same ids.
    iMantlet::CardMap newest, second, first;
    // The three lists are fetched under ASSERT, because comparing the maps means nothing once one
    // of the calls has failed.
    ASSERT_EQ(wrapper_->getEnumTarvicsV3(newest, true), 0u);
    ASSERT_EQ(wrapper_->getEnumTarvicsV2(second), 0u);
    ASSERT_EQ(wrapper_->getEnumTarvicsV1(first), 0u);
    // The keys are compared before the records, since operator[] on a non-const Qt map inserts a
    // default record for a missing id and would blur which card is absent.
    EXPECT_EQ(second.keys(), newest.keys());
    EXPECT_EQ(first.keys(), newest.keys());
    for (uint32_t id : newest.keys()) {
        EXPECT_EQ(second[id].getIdentifier(), newest[id].getIdentifier());
        EXPECT_EQ(first[id].getCanCcCount(), newest[id].getCanCcCount());
    }
}

TEST_F(MantletOnTheCardApi, LookupsAndTheRecordOfAnOpenCard)
{
    const TarvicInfo usb = card(14);
    TarvicInfo found;
    EXPECT_EQ(wrapper_->getInfoByIdentifier(found, usb.getIdentifier()), 0u);
    EXPECT_EQ(found.getCardId(), usb.getCardId());
    // The same record is reused on purpose. It held the USB card, so type 9 afterwards proves that
    // the lookup by serial number replaced it.
    EXPECT_EQ(wrapper_->getInfoBySerialNumber(found, 100001), 0u);
    EXPECT_EQ(found.getDeviceId().getType(), 9);
    // Must run while the card is closed; the same check answers code 110 once the card is open.
    EXPECT_EQ(wrapper_->checkVersionByCardId(usb.getCardId()), 0u);

    tvHandle handle = nullptr;
    ASSERT_EQ(wrapper_->tvbOpen(&handle, usb.getCardId()), 0u);
    TarvicInfo open;
    EXPECT_EQ(wrapper_->getInfo(open, handle), 0u);
    EXPECT_EQ(open.getIdentifier(), usb.getIdentifier());
    EXPECT_EQ(wrapper_->tvGetErrorCode(wrapper_->checkVersionByCardId(usb.getCardId())), 110u);
    EXPECT_EQ(wrapper_->tvbClose(handle), 0u);
}

TEST_F(MantletOnTheCardApi, TerminationRoundTrip)
{
    const TarvicInfo pmc2 = card(9);
    tvHandle handle = nullptr;
    ASSERT_EQ(wrapper_->tvbOpen(&handle, pmc2.getCardId()), 0u);
    // On comes first and off second, so the second pass has a set state to clear and leaves these
    // controllers switched off.
    for (const bool on : {true, false}) {
        // Both channels of a FlexRay controller; the card reads them one by one.
        EXPECT_EQ(wrapper_->setTermination(handle, 0, 1, on), 0u);
        for (const int32_t channel : {1, 2}) {
            // 7 is neither answer, so a call that succeeds without writing the state still fails
            // the comparison.
            uint8_t state = 7;
            EXPECT_EQ(wrapper_->tvbGetBusTerminationCc(handle, 0, 1, channel, &state), 0u);
            EXPECT_EQ(state, on ? 1 : 0) << "channel " << channel;
        }
        // The wrapper reads the controller back, FlexRay and CAN alike.
        uint8_t state = 7;
        EXPECT_EQ(wrapper_->getTermination(handle, 0, 1, &state), 0u);
        EXPECT_EQ(state, on ? 1 : 0);
        EXPECT_EQ(wrapper_->setTermination(handle, 1, 3, on), 0u);
        state = 7;
        EXPECT_EQ(wrapper_->getTermination(handle, 1, 3, &state), 0u);
        EXPECT_EQ(state, on ? 1 : 0);
    }
    // Channel A alone: the controller reads as channel B's state.
    EXPECT_EQ(wrapper_->tvbSetBusTerminationCc(handle, 0, 0, 1, true), 0u);
    uint8_t state = 7;
    EXPECT_EQ(wrapper_->getTermination(handle, 0, 0, &state), 0u);
    // Channel 1 is on and channel 2 is still off, so a reading of 0 shows that the result is not
    // channel 1's state, nor the two combined by OR.
    EXPECT_EQ(state, 0);
    EXPECT_EQ(wrapper_->tvbSetBusTerminationCc(handle, 0, 0, 1, false), 0u);
    EXPECT_EQ(wrapper_->setFRBaudRate(handle, 0, 3), 0u);
    // Starts with all of the low 16 bits set, so the two masked bits can only read as zero if the
    // register value was really written here.
    uint32_t prtc1 = 0xFFFF;
    EXPECT_EQ(wrapper_->tvbFRGetCcRegister(handle, 0, 0x90, &prtc1), 0u);
    EXPECT_EQ(prtc1 & 0xC000, 0u);
    EXPECT_EQ(wrapper_->tvbClose(handle), 0u);
}

// A USB card has no switchable termination: its answer passes unchanged, the state untouched.
TEST_F(MantletOnTheCardApi, TerminationOfAUsbCardIsNotSupported)
{
    const TarvicInfo usb = card(14);
    tvHandle handle = nullptr;
    ASSERT_EQ(wrapper_->tvbOpen(&handle, usb.getCardId()), 0u);
    for (const uint32_t busType : {0u, 1u}) {
        SCOPED_TRACE(busType);
        EXPECT_EQ(wrapper_->tvGetErrorCode(wrapper_->setTermination(handle, busType, 0, true)), 147u);
        uint8_t state = 7;
        EXPECT_EQ(wrapper_->tvGetErrorCode(wrapper_->getTermination(handle, busType, 0, &state)), 147u);
        EXPECT_EQ(state, 7);
    }
    EXPECT_EQ(wrapper_->tvbClose(handle), 0u);
}

// The controller counts as the cards write them: 5 bytes of the PCI-family card, all 8 of the USB
// card, which zeroes the record first.
TEST_F(MantletOnTheCardApi, ControllerCountsOfBothCards)
{
    const struct {
        int type;
        std::array<uint8_t, 8> counts;
    } cases[] = {
        {9, {2, 4, 0, 0, 0, 0xEE, 0xEE, 0xEE}},
        {14, {1, 3, 0, 0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        tvHandle handle = nullptr;
        ASSERT_EQ(wrapper_->tvbOpen(&handle, card(c.type).getCardId()), 0u);
        std::array<uint8_t, 8> counts;
        // The filler marks bytes the card leaves alone: for type 9 bytes 5 to 7 stay 0xEE, while
        // for type 14 they become 0.
        counts.fill(0xEE);
        EXPECT_EQ(wrapper_->tvbGetNumberCcs(handle, counts.data()), 0u);
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(wrapper_->tvbClose(handle), 0u);
    }
}

TEST_F(MantletOnTheCardApi, ErrorTextOfAnUnknownCard)
{
    tvHandle handle = nullptr;
    const tvErrorValue unknown = wrapper_->tvbOpen(&handle, 99);
    EXPECT_EQ(wrapper_->tvGetErrorCode(unknown), 111u);
    EXPECT_TRUE(wrapper_->getErrorText(unknown).contains("Unknown Tarvic id."))
        << wrapper_->getErrorText(unknown).toStdString();
    TarvicInfo info;
    // Here the bare code 111 comes back, so it is compared directly; the value from tvbOpen goes
    // through tvGetErrorCode first.
    EXPECT_EQ(wrapper_->getInfoByCardId(info, 99), 111u);
}

} // namespace
