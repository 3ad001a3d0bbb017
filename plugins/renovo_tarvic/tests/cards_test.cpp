#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "apps/renovo/Scoutar.h"
#include "examples/ProgramRun.h"
#include "interfaces/MantletIF.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/Hardware.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

// The built plug-in in the update program's hardware browser, with the real card API wrapper,
// card API library and firmware container plug-in, on the simulated PMC II and USB cards hosted in
// this process, each with its built-in flash: the factory image in slot 0 and the card's running
// image in slot 1, from which it starts.
namespace {

const auto* const ownCards = ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("renovo_tarvic_"));

class CardsInRenovo : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = Addonry::getInstance()->getPathList();
        Addonry::getInstance()->setPluginPath({QDir(TV_PLUGIN_FOLDER)});
        browser_ = std::make_unique<Scoutar>();
        browser_->update();
        // The card objects among the devices of every update plug-in of the folder. They are the
        // plug-in's own: this test reads their accessors through the class compiled in here (one
        // source, one layout) and reaches what works on the card through the meta-object, so that
        // the plug-in's code runs it.
        for (int row = 0; row < browser_->rowCount(); ++row) {
            iUpdaterHardware::BrowserHardwareIF* device = browser_->hardwareAt(row);
            if (QByteArrayView(device->metaObject()->className()) == "Hardware")
                cards.append(static_cast<Hardware*>(device));
        }
    }
    void TearDown() override
    {
        browser_.reset();
        Addonry::getInstance()->setPluginPath(saved_);
    }

    QString cell(int row, int column) const
    {
        return browser_->index(browser_->indexOf(cards.at(row)), column).data().toString();
    }

    QList<Hardware*> cards;

private:
    QList<QDir> saved_;
    std::unique_ptr<Scoutar> browser_;
};

TEST_F(CardsInRenovo, ListsBothCardsInCardIdOrderWithTheirNamesAndFirmware)
{
    ASSERT_EQ(cards.size(), 2);
    EXPECT_LT(cards.at(0)->getCardId(), cards.at(1)->getCardId());
    QStringList rows;
    for (int card = 0; card < cards.size(); ++card)
        rows.append(cell(card, 0) + " | " + cell(card, 1));
    EXPECT_EQ(rows, QStringList({"Tarvic PMCII 100001 | 6.3.0.1", "Tarvic USB 200001 | 6.4.0.16"}));
}

TEST_F(CardsInRenovo, ShowsEveryUserSlotWithTheBootSlotMarked)
{
    ASSERT_EQ(cards.size(), 2);
    struct Expected {
        int rows;
        const char* factory;
        QStringList slot1;
    };
    // Slot 1: number, start mark, version, and the FlexRay and CAN controllers its image drives.
    const QList<Expected> expected{{8, "6.1.0.0", {"1", "YES", "6.3.0.1", "2", "4"}},
                                   {2, "6.3.0.0", {"1", "YES", "6.4.0.16", "1", "3"}}};
    for (int card = 0; card < cards.size(); ++card) {
        const FirmwareImageList& table = cards.at(card)->getSlotTable();
        ASSERT_EQ(table.rowCount(), expected.at(card).rows) << card;
        EXPECT_EQ(table.getFactoryVersion(), expected.at(card).factory) << card;
        QStringList slot1;
        for (int column = 0; column < table.columnCount(); ++column)
            slot1.append(table.index(0, column).data().toString());
        EXPECT_EQ(slot1, expected.at(card).slot1) << card;
        EXPECT_EQ(table.headerData(0, Qt::Vertical).toString(), "X") << card;
        EXPECT_EQ(table.index(1, 2).data().toString(), "---") << "slot 2 is empty";
    }
}

TEST_F(CardsInRenovo, AUserCardIdWrittenThroughTheCardApiShowsAfterUpdate)
{
    ASSERT_EQ(cards.size(), 2);
    const QList<Plugin*> wrappers = Addonry::getInstance()->getPlugins("TarvicMantlet", 0x01050000, Addonry::Exact);
    ASSERT_FALSE(wrappers.isEmpty());
    ASSERT_TRUE(wrappers.first()->load(this));
    auto* mantlet = static_cast<iMantlet::MantletIF*>(wrappers.first()->getPluginFactory());
    ASSERT_NE(mantlet, nullptr);

    for (Hardware* card : cards) {
        const uint32_t id = 0xC0DE0000u | card->getCardId();
        tvHandle handle = nullptr;
        ASSERT_EQ(mantlet->tvbOpen(&handle, card->getCardId()), 0u);
        EXPECT_EQ(mantlet->tvbSetUserDefinedCardId(handle, id), 0u);
        EXPECT_EQ(mantlet->tvbClose(handle), 0u);
        EXPECT_NE(card->getCardInfo().getUserCardId(), id) << "not read before the refresh";
        ASSERT_TRUE(QMetaObject::invokeMethod(card, "update"));
        EXPECT_EQ(card->getCardInfo().getUserCardId(), id);
        EXPECT_TRUE(card->errorString().isEmpty()) << card->errorString().toStdString();
    }
}

} // namespace
