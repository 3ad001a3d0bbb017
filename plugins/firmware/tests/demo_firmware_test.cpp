// The demo containers the build writes beside the programs: one image each, for the simulated card
// type of its name, whose first words say what the header says, since a card shows those words in
// its slot table.
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/firmware/codec/ImageBlock.h"
#include "plugins/firmware/tests/FirmwareTestSupport.h"
#include "protocol/FirmwareImageWords.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

struct DemoCase {
    const char* file;
    ImageFacts facts;
};

class DemoFirmware : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoFirmware, HoldsOneImageWhoseWordsSayWhatItsHeaderSays)
{
    const DemoCase& c = GetParam();
    QFile file(QStringLiteral(TV_DEMO_FIRMWARE_DIR "/") + QLatin1String(c.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    FirmwareContainer container;
    ASSERT_EQ(container.read(file.readAll()), FirmwareContainer::Ok) << container.errorString().toStdString();
    ASSERT_EQ(container.images().size(), 1);
    const FirmwareContainer::Image& image = container.images().first();
    EXPECT_EQ(image.facts, c.facts);

    const QByteArray bytes = ImageBlock::unpack(image.block);
    ASSERT_GE(bytes.size(), qsizetype(tv::image::kWordsBytes));
    const ImageFacts& facts = image.facts;
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + tv::image::kTypeWordOffset),
              tv::image::typeWord(uint32_t(facts.flexRayCount), uint32_t(facts.canCount)));
    EXPECT_EQ(facts.version >> 8 & 0xFF, 0u) << "the card's version word has no update part";
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + tv::image::kVersionWordOffset),
              tv::image::versionWord(facts.version >> 24, facts.version >> 16 & 0xFF, facts.version & 0xFF));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, DemoFirmware,
    ::testing::Values(DemoCase{"Tarvic_PMCII_demo.fwf", {0x06040002, 9, 2, 4, QStringLiteral("rbf")}},
                      DemoCase{"Tarvic_USB_demo.fwf", {0x06040011, 14, 1, 3, QStringLiteral("rbf")}}),
    [](const auto& info) { return std::string(info.index == 0 ? "pmcII" : "usb"); });

} // namespace
