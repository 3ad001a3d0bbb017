/*
 * Checks how TarvicInfo turns a raw card record of one of three generations into counts, versions,
 * an identifier and a text. Controllers supplies a linked list of three controller records,
 * olderRecord and fullRecord hang that list on a card record, and the tests build a TarvicInfo
 * from the record's address and read it through the getters. The list, the count bytes and the
 * card type are made to disagree, so a number shows which rule it came from. The card records
 * point into Controllers, which therefore has to be alive while a TarvicInfo is built.
 */
#include "plugins/mantlet/cardinfo/TarvicInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Taking the array by reference to exactly four elements stops a shorter array or a bare pointer
// from compiling. The order is the one the text shows: {6, 4, 0, 16} reads as 6.4.0.16.
void setVersion(uint32_t (&target)[4], VersionParts parts)
{
    target[0] = parts.major;
    target[1] = parts.minor;
    target[2] = parts.update;
    target[3] = parts.build;
}

// Two FlexRay controllers and one CAN controller, each with versions of its own, so that the
// versions kept show which record was read last.
struct Controllers {
    // The links and the pointer from first() lead into this array, so they hold as long as this
    // object does. The links of a copy would still lead into the source's array.
    std::array<tvCcInfo, 3> records{};

    Controllers()
    {
        const uint32_t kinds[3] = {2, 2, 3};
        for (uint32_t i = 0; i < 3; ++i) {
            records[i].BusType = kinds[i] == 2 ? 0 : 1;
            records[i].Kind = kinds[i];
            setVersion(records[i].CcVersion, {1, i, 0, 0});
            setVersion(records[i].ProtocolVersion, {2, i, 0, 0});
            // The last record gets a null link, which ends the list for whoever walks it.
            records[i].Next = i + 1 < 3 ? &records[i + 1] : nullptr;
        }
    }
    tvCcInfo* first() { return &records[0]; }
};

// The older generations' common part.
template <class Record>
Record olderRecord(Controllers& controllers, VersionParts library, uint32_t type)
{
    // Fields not set below stay zero, Flags of the second generation among them, so such a card
    // counts as not opened until a test sets it.
    Record r{};
    r.CardId = 3;
    setVersion(r.LibraryVersion, library);
    setVersion(r.DriverVersion, {6, 3, 0, 1});
    setVersion(r.FirmwareVersion, {6, 4, 0, 16});
    setVersion(r.HardwareVersion, {3, 0, 0, 0});
    setVersion(r.FlexRayProtocolVersion, {2, 9, 0, 0});
    r.SerialNumber = 1234;
    r.CardType = type;
    r.CcInfo = controllers.first();
    return r;
}

// A full record whose count bytes differ from what the controller records count.
tvCardInfo fullRecord(Controllers& controllers, VersionParts library, uint32_t type, uint8_t hardwareFlexRay)
{
    tvCardInfo r{};
    r.CardId = 4;
    r.UserCardId = 77;
    setVersion(r.LibraryVersion, library);
    setVersion(r.DriverVersion, {6, 3, 0, 1});
    // Needs more than 32 bits: it is 4294967298, and a cut to 32 bits would leave 2.
    r.SerialNumber = 0x1'0000'0002ull;
    r.CardType = type;
    setVersion(r.FirmwareVersion, {6, 4, 0, 16});
    setVersion(r.HardwareVersion, {3, 0, 0, 0});
    // Three sets of counts that differ: 2 FlexRay and 1 CAN in the list, this parameter and 8 on
    // the hardware, 1 and 5 offered.
    r.NumFlexRay = hardwareFlexRay;
    r.NumCan = 8;
    r.NumFlexRayOffered = 1;
    r.NumCanOffered = 5;
    r.SelfSyncOffered = 1;
    r.Flags = 1;
    r.CcInfo = controllers.first();
    return r;
}

// One row holds the input of a card record and the counts and protocol version expected from it.
// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct Counted {
    const char* name;
    int generation; // 1, 2 or 3
    VersionParts library;
    uint32_t type;
    uint8_t hardwareFlexRay; // full records only
    uint32_t flexRay, selfSync, can;
    VersionParts flexRayProtocol;
};

class TarvicInfoCounts : public ::testing::TestWithParam<Counted> {};

// The record's type selects the constructor. Each record ends with its branch, before the checks,
// so the getters have to answer from what TarvicInfo took over while it was built.
TEST_P(TarvicInfoCounts, ComeFromTheRuleOfTheLibraryVersion)
{
    const Counted& c = GetParam();
    Controllers controllers;
    TarvicInfo info;
    if (c.generation == 1) {
        const auto record = olderRecord<tvCardInfoV2>(controllers, c.library, c.type);
        info = TarvicInfo(&record);
    } else if (c.generation == 2) {
        const auto record = olderRecord<tvCardInfoV3>(controllers, c.library, c.type);
        info = TarvicInfo(&record);
    } else {
        const tvCardInfo record = fullRecord(controllers, c.library, c.type, c.hardwareFlexRay);
        info = TarvicInfo(&record);
    }
    EXPECT_EQ(info.getFlexRayCcCount(), c.flexRay);
    EXPECT_EQ(info.getSelfSyncCcCount(), c.selfSync);
    EXPECT_EQ(info.getCanCcCount(), c.can);
    EXPECT_EQ(info.getFlexRayProtocolVersion(), VersionNumber(c.flexRayProtocol));
    EXPECT_EQ(info.getApiDllVersion(), VersionNumber(c.library));
}

// The controller records give FlexRay 2 and CAN 1, the last FlexRay protocol 2.1; a full record's
// count bytes give FlexRay 1, CAN 5 and one self-synchronisation controller.
INSTANTIATE_TEST_SUITE_P(
    Generations, TarvicInfoCounts,
    ::testing::Values(Counted{"V1_3_9_pmc_fixed", 1, {3, 9, 0, 0}, 7, 0, 2, 0, 0, {2, 9, 0, 0}},
                      Counted{"V1_3_9_other_fixed", 1, {3, 9, 0, 0}, 5, 0, 1, 1, 0, {2, 9, 0, 0}},
                      Counted{"V1_4_0_records", 1, {4, 0, 0, 0}, 7, 0, 2, 0, 1, {2, 1, 0, 0}},
                      Counted{"V2_4_0_records", 2, {4, 0, 0, 0}, 9, 0, 2, 0, 1, {2, 1, 0, 0}},
                      Counted{"V3_6_1_records", 3, {6, 1, 0, 0}, 9, 2, 2, 0, 1, {2, 1, 0, 0}},
                      Counted{"V3_6_2_count_bytes", 3, {6, 2, 0, 0}, 9, 2, 1, 1, 5, {2, 1, 0, 0}},
                      // Part by part 7.0.0.0 is not greater than 6.1.0.0 (its minor is smaller).
                      Counted{"V3_7_0_records", 3, {7, 0, 0, 0}, 9, 2, 2, 0, 1, {2, 1, 0, 0}},
                      Counted{"V3_5_1_one_flexray_self_sync", 3, {5, 1, 0, 0}, 14, 1, 2, 1, 1, {2, 1, 0, 0}},
                      Counted{"V3_5_0_one_flexray", 3, {5, 0, 0, 0}, 14, 1, 2, 0, 1, {2, 1, 0, 0}},
                      Counted{"V3_5_1_two_flexray", 3, {5, 1, 0, 0}, 9, 2, 2, 0, 1, {2, 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TarvicInfo, FirstGenerationFields)
{
    Controllers controllers;
    const auto record = olderRecord<tvCardInfoV2>(controllers, {4, 0, 0, 0}, 9);
    const TarvicInfo info(&record);
    EXPECT_EQ(info.getCardId(), 3u);
    EXPECT_FALSE(info.isOpened());
    EXPECT_EQ(info.getUserCardId(), 0u);
    EXPECT_EQ(info.getSerialNumber(), 1234u);
    EXPECT_EQ(info.getDeviceId().getType(), 9);
    EXPECT_EQ(info.getDriverVersion(), VersionNumber(6, 3, 0, 1));
    EXPECT_EQ(info.getFirmwareVersion(), VersionNumber(6, 4, 0, 16));
    EXPECT_EQ(info.getHardwareVersion(), VersionNumber(3, 0, 0, 0));
    EXPECT_EQ(info.getFlexRayCcVersion(), VersionNumber(1, 1, 0, 0));
    EXPECT_EQ(info.getCanCcVersion(), VersionNumber(1, 2, 0, 0));
    EXPECT_EQ(info.getCanProtocolVersion(), VersionNumber(2, 2, 0, 0));
    EXPECT_EQ(info.getFlexRayCcCountHw(), 0u);
    EXPECT_EQ(info.getCanCcCountHw(), 0u);
    // The list was read for the versions above, yet an older record leaves no controller records
    // behind.
    EXPECT_TRUE(info.getCcVersions().isEmpty());

    // A second-generation record, not const, so that its Flags can mark the card as opened.
    auto opened = olderRecord<tvCardInfoV3>(controllers, {4, 0, 0, 0}, 9);
    opened.Flags = 1;
    EXPECT_TRUE(TarvicInfo(&opened).isOpened());
}

TEST(TarvicInfo, FullRecordFields)
{
    Controllers controllers;
    const tvCardInfo record = fullRecord(controllers, {6, 3, 0, 0}, 9, 2);
    const TarvicInfo info(&record);
    EXPECT_EQ(info.getCardId(), 4u);
    EXPECT_EQ(info.getUserCardId(), 77u);
    EXPECT_TRUE(info.isOpened());
    EXPECT_EQ(info.getSerialNumber(), 0x1'0000'0002ull);
    EXPECT_EQ(info.getFlexRayCcCountHw(), 2u);
    EXPECT_EQ(info.getCanCcCountHw(), 8u);
    EXPECT_EQ(info.getBusGuardianVersion(), VersionNumber());
    const QList<VersionCC> ccs = info.getCcVersions();
    ASSERT_EQ(ccs.size(), 3);
    // The list's order is kept: the CAN controller, third in the list, is at index 2.
    EXPECT_EQ(ccs.at(2).data().Kind, 3u);
    // The copies must not keep links into a list that belongs to someone else and may be released
    // before them.
    for (const VersionCC& cc : ccs)
        EXPECT_EQ(cc.data().Next, nullptr);
    // The cast names the record type, which a bare nullptr would not; a null record gives the
    // values of an empty TarvicInfo.
    EXPECT_EQ(TarvicInfo(static_cast<const tvCardInfo*>(nullptr)).getCardId(), 0u);
}

// Type 15 is replaced by 0 and not kept, so the identifier says 0x0; the serial number after it is
// still printed in full.
TEST(TarvicInfo, TypeWithoutANameIsNoDevice)
{
    Controllers controllers;
    const tvCardInfo record = fullRecord(controllers, {6, 3, 0, 0}, 15, 2);
    const TarvicInfo info(&record);
    EXPECT_EQ(info.getDeviceId().getType(), 0);
    EXPECT_EQ(info.getIdentifier(), "unknown:0x0 4294967298");
}

TEST(TarvicInfo, IdentifierRoundTrip)
{
    Controllers controllers;
    auto record = olderRecord<tvCardInfoV2>(controllers, {4, 0, 0, 0}, 9);
    const TarvicInfo card(&record);
    EXPECT_EQ(card.getIdentifier(), "Tarvic PMCII 1234");
    // Starts empty, so the type and serial number found in it were read from the text.
    TarvicInfo found;
    found.setIdentifier(card.getIdentifier());
    EXPECT_EQ(found.getDeviceId().getType(), 9);
    EXPECT_EQ(found.getSerialNumber(), 1234u);

    // Leading zeros are dropped: 0012345 is read as decimal 12345.
    found.setIdentifier("Tarvic USB 0012345");
    EXPECT_EQ(found.getDeviceId().getType(), 14);
    EXPECT_EQ(found.getSerialNumber(), 12345u);
    // Without a run of four digits the serial number stays.
    found.setIdentifier("Tarvic PMC 123");
    // Type and serial number are taken over separately: the type changes to 7 although the digits
    // are refused.
    EXPECT_EQ(found.getDeviceId().getType(), 7);
    EXPECT_EQ(found.getSerialNumber(), 12345u);
    // Twenty digits that do not fit a signed 64-bit number give 0.
    found.setIdentifier("Tarvic PMC 99999999999999999999");
    EXPECT_EQ(found.getSerialNumber(), 0u);
}

TEST(TarvicInfo, TextOfACard)
{
    Controllers controllers;
    tvCardInfo record = fullRecord(controllers, {6, 2, 0, 0}, 9, 2);
    // The S line pads to four digits, 12 giving S0012, while the first line keeps 12; the six
    // digits further down are not cut.
    record.SerialNumber = 12;
    EXPECT_EQ(TarvicInfo(&record).toText().toStdString(),
              "Tarvic PMCII 12\n\nS0012\n"
              "Firmware\t\t: 6.4.0.16\nDriver\t\t: 6.3.0.1\nApiDll\t\t: 6.2.0.0\n\n"
              "FlexRay CCs\t\t: 1\nFlexRay SelfSync CCs\t: 1\n -Protocol\t\t: 2.1.0.0\n"
              "CAN CCs\t\t: 5\n -Protocol\t\t: 2.2.0.0\n");

    // Libraries before 6.2 have no self-synchronisation line; counts of 0 have no protocol line.
    record.SerialNumber = 123456;
    setVersion(record.LibraryVersion, {6, 1, 255, 255});
    record.NumFlexRayOffered = 0;
    record.NumCanOffered = 0;
    record.CardType = 14;
    // A version of four zeros is written as three dashes.
    setVersion(record.DriverVersion, {0, 0, 0, 0});
    EXPECT_EQ(TarvicInfo(&record).toText().toStdString(),
              "Tarvic USB 123456\n\nS123456\n"
              "Firmware\t\t: 6.4.0.16\nDriver\t\t: ---\nApiDll\t\t: 6.1.255.255\n\n"
              "FlexRay CCs\t\t: 0\nCAN CCs\t\t: 0\n");
}

// After a clear the card id, serial number, versions and counts are gone, but the type and the
// controller records are those of the card before. Code that reuses a cleared TarvicInfo must not
// take them for a new card's.
TEST(TarvicInfo, ClearKeepsTheDeviceAndTheControllers)
{
    Controllers controllers;
    const tvCardInfo record = fullRecord(controllers, {6, 3, 0, 0}, 9, 2);
    TarvicInfo info(&record);
    info.clear();
    EXPECT_EQ(info.getCardId(), 0u);
    EXPECT_EQ(info.getUserCardId(), 0u);
    EXPECT_EQ(info.getSerialNumber(), 0u);
    EXPECT_FALSE(info.isOpened());
    EXPECT_EQ(info.getFlexRayCcCount() + info.getSelfSyncCcCount() + info.getCanCcCount(), 0u);
    EXPECT_EQ(info.getFlexRayCcCountHw() + info.getCanCcCountHw(), 0u);
    for (const VersionNumber& v : {info.getApiDllVersion(), info.getDriverVersion(), info.getFirmwareVersion(),
                                   info.getHardwareVersion(), info.getFlexRayProtocolVersion(),
                                   info.getFlexRayCcVersion(), info.getCanProtocolVersion(), info.getCanCcVersion()})
        EXPECT_EQ(v, VersionNumber());
    EXPECT_EQ(info.getDeviceId().getType(), 9);
    EXPECT_EQ(info.getCcVersions().size(), 3);
}

} // namespace
