#include "plugins/firmware/codec/ImageFacts.h"
#include "plugins/firmware/tests/FirmwareTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* name;
    ImageFacts facts;
};

TEST(ImageFactsTest, RawFileNameStatesTheFacts)
{
    const QList<NameCase> cases = {
        {"Tarvic_PMCII_1FR_0CAN_S6V1-009.rbf", {0x06010009, 9, 1, 0, "rbf"}},
        // Single-variant cards: the counts are the card's, whatever the name says.
        {"Tarvic_USB_2FR_5CAN_S6V2-F.rbf", {0x06020000, 14, 1, 3, "rbf"}},
        {"Tarvic_VorudarII_3FR_3CAN_S6V0-001.rbf", {0x06000001, 5, 1, 2, "rbf"}},
        {"Tarvic_VorudarII_SE_S6V0-f.bin", {0x06000000, 8, 1, 2, "bin"}},
        // Found ignoring case, but the version text reads with case.
        {"tarvic_pmcii_1fr_0can_s6v1-009.rbf", {0, 9, 1, 0, "rbf"}},
        {"TARVIC_PMCII_1FR_0CAN_S6V1-009.RBF", {0x06010009, 9, 1, 0, "RBF"}},
        // The whole path is searched: the first dot followed by letters gives the type.
        {"C:/fw.new/Tarvic_PMCII_1FR_0CAN_S6V1-009.rbf", {0x06010009, 9, 1, 0, "new"}},
        {"/home/user/Tarvic_PMC2_1FR_0CAN_S6V1-009.rbf", {0x06010009, 9, 1, 0, "rbf"}},
        {"image", {0, 0, 0, 0, ""}},
        {"", {0, 0, 0, 0, ""}},
        {"Tarvic_PXI_99999999999FR_1CAN_S999V1-1234.x86", {0xE7010000 | 123, 6, 0, 1, "x"}},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(ImageFacts::fromRawFileName(QString::fromLatin1(c.name)), c.facts) << c.name;
}

TEST(ImageFactsTest, ExportedNameImportsBack)
{
    const QList<NameCase> cases = {
        {"Tarvic_PMCII_1FR_0CAN_S6V1-009.rbf", {0x06010009, 9, 1, 0, "rbf"}},
        {"Tarvic_USB_1FR_3CAN_S6V2-F.rbf", {0x06020000, 14, 1, 3, "rbf"}},
        // A final build (255) is written "F", which reads as build 0; the update part is not written.
        {"Tarvic_PMCII_1FR_0CAN_S6V1-F.rbf", {0x060103FF, 9, 1, 0, "rbf"}},
        {"unknown:0x3_0FR_0CAN_---.", {0, 3, 0, 0, ""}},
    };
    for (const NameCase& c : cases) {
        const QString name = c.facts.rawFileName();
        EXPECT_EQ(name, QString::fromLatin1(c.name));
        ImageFacts back = c.facts;
        back.version &= 0xFFFF00FF;
        if ((back.version & 0xFF) == 0xFF)
            back.version &= 0xFFFFFF00;
        if (back.deviceType == 3)
            back.deviceType = 0; // no such type: its name names none
        EXPECT_EQ(ImageFacts::fromRawFileName(name), back) << c.name;
    }
}

TEST(ImageFactsTest, CaptionNamesDeviceVersionAndCounts)
{
    EXPECT_EQ((ImageFacts{0x06010009, 9, 1, 0, "rbf"}.caption()), "Tarvic PMCII - 6.1.0.9 - Can:0 FlexRay:1");
    EXPECT_EQ((ImageFacts{0, 0, 0, 0, ""}.caption()), "unknown:0x0 - --- - Can:0 FlexRay:0");
    EXPECT_EQ((ImageFacts{0xFFFFFFFF, 255, 1, 3, ""}.caption()), "unknown:0xff - --- - Can:3 FlexRay:1");
}

} // namespace
