// The device model with the real libRelayo.so against the simulated device on its own thread:
// what each read stores and announces, what the device sees, and how each failure ends.
#include "plugins/renovo_pocklet/Hardware_Pocklet.h"
#include "plugins/renovo_pocklet/Relayo.h"
#include "plugins/renovo_pocklet/tests/PockletNetwork.h"

#include "addonry/Addonry.h"
#include "sim/pocklet/PockletServer.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using sim::pocklet::PockletServer;
using sim::pocklet::ReplyFault;
using sim::pocklet::Repeat;

namespace {

// A copy of the texts the page shows at one moment; later updates of the page do not change it.
struct PageTexts {
    QString address, mac, serial, interface, hardware;
    QStringList slotLines;
};

// Looks the widgets up by object name, so a widget renamed in the form has to be renamed here as
// well: findChild returns null for a name it does not find.
PageTexts read(const QWidget& page)
{
    auto label = [&page](const char* name) { return page.findChild<QLabel*>(name)->text(); };
    return {page.findChild<QLineEdit*>("lineEdit_Address")->text(),
            label("label_MacAddress"),
            page.findChild<QLineEdit*>("lineEdit_Serial")->text(),
            label("label_VersionInterface"),
            label("label_Hardware"),
            {label("label_nubbit_slot1"), label("label_nubbit_slot2"), label("label_nubbit_slot3"),
             label("label_nubbit_slot4")}};
}

// The lines for the module codes 0, 1, 7 and 13 that knownValues() stores; the page counts its
// slots from 1.
const QStringList kKnownSlots{"Slot1: no Nubbit", "Slot2: FlexRay", "Slot3: LIN", "Slot4: RS 232 Iso"};

// The process's client bound to libRelayo.so through its link in the plug-in folder, and a device
// at the test's first address, port 1500, on its own thread.
class DeviceModelTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The search path has to be set before load(),
    // which goes through exactly those folders.
    static void SetUpTestSuite()
    {
        Addonry::getInstance()->setPluginPath({QDir(QStringLiteral(TV_POCKLET_PLUGIN_DIR))});
        bound = Relayo::instance()->load() == 0;
    }
    // The device has to answer and the address property has to be set before a test calls build(),
    // because the model reads the device while it is being constructed.
    void SetUp() override
    {
        ASSERT_TRUE(bound) << Relayo::instance()->errorString().toStdString();
        device = pocklettest::startDevice(pocklettest::deviceAddress(0));
        ASSERT_NE(device, nullptr);
        qApp->setProperty("IpAddress", pocklettest::deviceAddress(0));
    }
    // The model goes before the device it talks to, and the property is cleared so that no address
    // carries over into the next test.
    void TearDown() override
    {
        model.reset();
        device.reset();
        qApp->setProperty("IpAddress", QVariant());
    }
    // The reference stays valid until the next build() or TearDown(), since the fixture owns the
    // model.
    Hardware_Pocklet& build()
    {
        model = std::make_unique<Hardware_Pocklet>();
        return *model;
    }
    // The page is made without a parent, so the returned pointer is its only owner. Held as a
    // local of the test, it is destroyed before TearDown() destroys the model.
    std::unique_ptr<QWidget> pageOf(Hardware_Pocklet& hw) { return std::unique_ptr<QWidget>(hw.createWidget(nullptr)); }

    static inline bool bound = false;
    std::unique_ptr<PockletServer> device;
    std::unique_ptr<Hardware_Pocklet> model;
};

TEST_F(DeviceModelTest, ReadsTheDeviceWhenBuiltAndALaterPageShowsItAtOnce)
{
    Hardware_Pocklet& hw = build();
    // Counted before a page exists: the constructor alone sends the three requests. The page made
    // afterwards has to fill itself from what the model stored.
    EXPECT_EQ(device->requestCount(), 3u);
    const auto page = pageOf(hw);
    const PageTexts shown = read(*page);
    EXPECT_EQ(shown.address, pocklettest::deviceAddress(0));
    EXPECT_EQ(shown.interface, "2.1.0.7");
    EXPECT_EQ(shown.serial, "3.123.456.789.0123");
    EXPECT_EQ(shown.hardware, "1.2.3.4");
    EXPECT_EQ(shown.slotLines, kKnownSlots);
    EXPECT_EQ(shown.mac, "MacAddress: 00-0a-ab-cd-ef-ff");
}

TEST_F(DeviceModelTest, AnnouncesEachChangedValueOnceAndThePageFollows)
{
    Hardware_Pocklet& hw = build();
    const auto page = pageOf(hw);
    // The spies are attached after build(), so the announcements of the first read are not
    // counted.
    QSignalSpy versions(&hw, &Hardware_Pocklet::signalInterfaceVersion);
    QSignalSpy configs(&hw, &Hardware_Pocklet::signalHardwareInfo);
    QSignalSpy macs(&hw, &Hardware_Pocklet::signalMacAddress);
    QSignalSpy addresses(&hw, &Hardware_Pocklet::signalAddress);
    device->withState([](sim::pocklet::PockletState& s) {
        s.version = {3, 0, 1, 2};
        s.serial = 31234567890124ull;
        s.moduleConfig[0] = 2;
        s.mac[5] = 0x01;
    });

    // The whole read runs inside click(), so the counts can be checked right after it without
    // running an event loop.
    page->findChild<QPushButton*>("pushButton_SearchHw")->click();
    ASSERT_EQ(versions.count(), 1);
    // The version travels as one number with a byte for each part, major highest: 3, 0, 1, 2
    // becomes 0x03000102.
    EXPECT_EQ(versions.at(0).at(0).toUInt(), 0x03000102u);
    ASSERT_EQ(configs.count(), 1);
    const COM_HwConfig config = configs.at(0).at(0).value<COM_HwConfig>();
    EXPECT_EQ(config.serialNumber, 31234567890124ull);
    EXPECT_EQ(config.moduleConfig[0], 2u);
    EXPECT_EQ(macs.count(), 1);
    EXPECT_EQ(addresses.count(), 0);
    const PageTexts shown = read(*page);
    EXPECT_EQ(shown.interface, "3.0.1.2");
    EXPECT_EQ(shown.serial, "3.123.456.789.0124");
    EXPECT_EQ(shown.slotLines.at(0), "Slot1: CAN");
    EXPECT_EQ(shown.mac, "MacAddress: 00-0a-ab-cd-ef-01");

    // The same values once more: nothing to announce.
    EXPECT_EQ(hw.update(), 0);
    // Still the three announcements from the click, one each for version, configuration and MAC
    // address; an unchanged value adds none.
    EXPECT_EQ(versions.count() + configs.count() + macs.count() + addresses.count(), 3);
}

// Each update opens a connection object (the library's address probe), then reads version,
// configuration and MAC address, each on a connection of its own, numbered 1, 2, 3.
TEST_F(DeviceModelTest, ReadsWithThreeRequestsOnThreeConnectionsEveryTime)
{
    Hardware_Pocklet& hw = build();
    EXPECT_EQ(hw.update(), 0);
    EXPECT_EQ(hw.update(), 0);
    EXPECT_EQ(device->probeConnections(), 3u);
    const std::vector<sim::pocklet::RecordedRequest> requests = device->requests();
    ASSERT_EQ(requests.size(), 9u);
    std::set<uint64_t> connections;
    // Group and code of the version, configuration and MAC requests, in the order the model sends
    // them. Three reads, one from build() and two from update(), make the nine requests.
    const std::pair<uint8_t, uint8_t> commands[] = {{0, 1}, {3, 1}, {1, 7}};
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].group, commands[i % 3].first);
        EXPECT_EQ(requests[i].code, commands[i % 3].second);
        // The sequence starts again with each read: request index 4 is the configuration request
        // of the second read and carries 4 % 3 + 1 = 2.
        EXPECT_EQ(requests[i].sequence, i % 3 + 1);
        connections.insert(requests[i].connection);
    }
    // Nine distinct connections for nine requests: none is reused, neither within a read nor by a
    // later one.
    EXPECT_EQ(connections.size(), 9u);
}

TEST_F(DeviceModelTest, AMacReadFailingAfterTheConfigurationKeepsWhatCameBefore)
{
    Hardware_Pocklet& hw = build();
    const auto page = pageOf(hw);
    device->withState([](sim::pocklet::PockletState& s) {
        s.version = {2, 2, 0, 0};
        s.hardwareVersion = {1, 3, 0, 0};
        s.mac[5] = 0x02;
    });
    ReplyFault refused;
    refused.status = 0x0B;
    // Refuses only the next MAC request (group 1, code 7). Version and configuration are answered
    // before it, so their new values are already stored and shown when the read fails.
    device->setFault(1, 7, refused, Repeat::Once);

    // The status the device sent comes back unchanged as the result of update().
    EXPECT_EQ(hw.update(), 0x0B);
    const PageTexts shown = read(*page);
    EXPECT_EQ(shown.interface, "2.2.0.0");
    EXPECT_EQ(shown.hardware, "1.3.0.0");
    EXPECT_EQ(shown.mac, "MacAddress: 00-0a-ab-cd-ef-ff") << "the MAC address read before";
    // Three requests from construction and three from the failed update, whose last one was
    // refused.
    EXPECT_EQ(device->requestCount(), 6u);
    // The connection object went with the close: the next read opens a new one and works.
    EXPECT_EQ(hw.update(), 0);
    EXPECT_EQ(read(*page).mac, "MacAddress: 00-0a-ab-cd-ef-02");
}

TEST_F(DeviceModelTest, AVersionReadFailingChangesNothing)
{
    Hardware_Pocklet& hw = build();
    QSignalSpy versions(&hw, &Hardware_Pocklet::signalInterfaceVersion);
    QSignalSpy configs(&hw, &Hardware_Pocklet::signalHardwareInfo);
    QSignalSpy macs(&hw, &Hardware_Pocklet::signalMacAddress);
    device->withState([](sim::pocklet::PockletState& s) {
        s.version = {9, 9, 9, 9};
        // The serial is changed as well, so that a read which wrongly went on after the failed
        // version would show on the page.
        s.serial = 31111111111111ull;
    });
    ReplyFault refused;
    refused.status = 0x22;
    device->setFault(0, 1, refused, Repeat::Once);

    EXPECT_EQ(hw.update(), 0x22);
    EXPECT_EQ(versions.count() + configs.count() + macs.count(), 0);
    // Three requests from construction plus the refused version request.
    EXPECT_EQ(device->requestCount(), 4u) << "nothing asked after the version";
    EXPECT_EQ(read(*pageOf(hw)).serial, "3.123.456.789.0123");
}

// A status reply of success in its short form carries nothing: the configuration read that gets
// one stores zeros, never what an earlier read left behind.
TEST_F(DeviceModelTest, AConfigurationAnsweredWithoutPayloadStoresZeros)
{
    Hardware_Pocklet& hw = build();
    const auto page = pageOf(hw);
    QSignalSpy configs(&hw, &Hardware_Pocklet::signalHardwareInfo);
    ReplyFault bare;
    bare.status = 0;
    bare.statusForm = sim::pocklet::StatusForm::Short;
    device->setFault(3, 1, bare, Repeat::Once);

    // A bare success status still counts as success, so the update goes on to the MAC address,
    // which keeps its value.
    EXPECT_EQ(hw.update(), 0);
    ASSERT_EQ(configs.count(), 1);
    COM_HwConfig zero;
    // memcmp compares padding bytes too, so the expected structure is cleared byte by byte instead
    // of member by member.
    std::memset(&zero, 0, sizeof zero);
    const COM_HwConfig stored = configs.at(0).at(0).value<COM_HwConfig>();
    EXPECT_EQ(std::memcmp(&stored, &zero, sizeof zero), 0);
    const PageTexts shown = read(*page);
    EXPECT_EQ(shown.serial, "0");
    EXPECT_EQ(shown.hardware, "---");
    // Code 0 is the first entry of the page's name table, so zeroed slots read "no Nubbit" and
    // replace the earlier lines.
    EXPECT_EQ(shown.slotLines,
              QStringList({"Slot1: no Nubbit", "Slot2: no Nubbit", "Slot3: no Nubbit", "Slot4: no Nubbit"}));
    EXPECT_EQ(shown.mac, "MacAddress: 00-0a-ab-cd-ef-ff");
}

TEST_F(DeviceModelTest, WithoutAnAddressTheFirstRequestFailsAndNothingIsStored)
{
    // Removes the address that SetUp() stored; this has to happen before build(), whose
    // constructor already tries to read.
    qApp->setProperty("IpAddress", QVariant());
    Hardware_Pocklet& hw = build();
    QSignalSpy addresses(&hw, &Hardware_Pocklet::signalAddress);
    EXPECT_EQ(hw.update(), COM_NO_REPLY);
    // The device is running, so a count of zero shows that no request was sent to it, neither by
    // the constructor nor by update().
    EXPECT_EQ(device->requestCount(), 0u);
    EXPECT_FALSE(qApp->property("IpAddress").isValid()) << "no address was set";
    const PageTexts shown = read(*pageOf(hw));
    EXPECT_EQ(shown.address, "");
    // With nothing stored, the page shows the texts of the model's initial values.
    EXPECT_EQ(shown.interface, "---");
    EXPECT_EQ(shown.serial, "0");
    EXPECT_EQ(shown.hardware, "---");
    EXPECT_EQ(shown.mac, "MacAddress: 00-00-00-00-00-00");
    EXPECT_EQ(addresses.count(), 0);
}

TEST_F(DeviceModelTest, TakesANewAddressWithoutReadingTheDevice)
{
    Hardware_Pocklet& hw = build();
    const auto page = pageOf(hw);
    QSignalSpy addresses(&hw, &Hardware_Pocklet::signalAddress);
    // A marker that is no address: if setAddress() wrote the property even for an unchanged
    // address, the marker would be gone.
    qApp->setProperty("IpAddress", "left alone");
    hw.setAddress(pocklettest::deviceAddress(0));
    EXPECT_EQ(addresses.count(), 0);
    EXPECT_EQ(qApp->property("IpAddress").toString(), "left alone") << "the same address writes nothing";

    hw.setAddress("192.0.2.1");
    ASSERT_EQ(addresses.count(), 1);
    EXPECT_EQ(addresses.at(0).at(0).toString(), "192.0.2.1");
    EXPECT_EQ(qApp->property("IpAddress").toString(), "192.0.2.1");
    EXPECT_EQ(read(*page).address, "192.0.2.1");
    EXPECT_EQ(device->requestCount(), 3u) << "only the read at construction";

    // Typed on the page: each key reaches the model, which echoes it without disturbing the entry.
    auto* entry = page->findChild<QLineEdit*>("lineEdit_Address");
    // clear() does not emit textEdited, which is reserved for user edits, so emptying the entry
    // does not reach the model and adds no announcement.
    entry->clear();
    QTest::keyClicks(entry, "10.2");
    EXPECT_EQ(qApp->property("IpAddress").toString(), "10.2");
    EXPECT_EQ(entry->cursorPosition(), 4);
    // One announcement from the setAddress() call above and one for each of the four typed
    // characters.
    EXPECT_EQ(addresses.count(), 1 + 4);
}

// The read blocks the GUI thread while the device answers on its own; an update asked for during
// the read (a second click, say) is served after it, and the two reads never interleave.
TEST_F(DeviceModelTest, AnUpdateAskedForDuringAReadIsServedAfterIt)
{
    Hardware_Pocklet& hw = build();
    ReplyFault slow;
    // Holds back the version reply long enough for the other thread to ask for its update while
    // this read is still waiting.
    slow.delay = 200ms;
    device->setFault(0, 1, slow, Repeat::Once);
    std::thread asker([this, &hw] {
        // Three requests came from build(), so the fourth is the version request of the update
        // below; once it has arrived, that read is under way.
        if (device->waitForRequests(4, tvtest::guard(30s)))
            QMetaObject::invokeMethod(&hw, &Hardware_Pocklet::update, Qt::QueuedConnection);
    });
    EXPECT_EQ(hw.update(), 0);
    // After the join the queued call has been posted, so the count that follows is not a matter of
    // timing.
    asker.join();
    EXPECT_EQ(device->requestCount(), 6u) << "the queued update waits for the event loop";
    QCoreApplication::processEvents();
    ASSERT_EQ(device->requestCount(), 9u);
    const auto requests = device->requests();
    // Skips the three requests of the construction. The rest has to number 1, 2, 3, 1, 2, 3;
    // interleaved reads would break that pattern.
    for (size_t i = 3; i < 9; ++i)
        EXPECT_EQ(requests[i].sequence, (i % 3) + 1) << i;
}

TEST_F(DeviceModelTest, AnswersTheHostsQuestionsWithFixedValues)
{
    Hardware_Pocklet& hw = build();
    EXPECT_EQ(hw.getHardwareName(), "QuadrelPocklet");
    EXPECT_EQ(hw.getDeviceTypeName(), "QuadrelPocklet");
    EXPECT_EQ(hw.getFirmwareVersion(), "-");
    // The serial number is 0 here although the device has reported one: these answers do not come
    // from what was read.
    EXPECT_EQ(hw.getSerialNumber(), 0u);
    EXPECT_EQ(hw.getDeviceType(), 0);
    QSignalSpy messages(&hw, &Hardware_Pocklet::logMessage);
    EXPECT_EQ(hw.writeFirmware(), FirmwareOk);
    EXPECT_EQ(messages.count(), 0);
    // Still only the construction's three requests; neither the questions nor writeFirmware()
    // contacted the device.
    EXPECT_EQ(device->requestCount(), 3u);
}

TEST_F(DeviceModelTest, RelaysThePagesLogMessages)
{
    Hardware_Pocklet& hw = build();
    auto page = pageOf(hw);
    QSignalSpy messages(&hw, &Hardware_Pocklet::logMessage);
    // The page is held as a plain QWidget, so its signal is emitted by name through the
    // meta-object.
    QMetaObject::invokeMethod(page.get(), "logMessage", Q_ARG(QString, "QuadrelPocklet"), Q_ARG(QString, "note"),
                              Q_ARG(int, 2));
    ASSERT_EQ(messages.count(), 1);
    // Type 2 differs from the signal's default of 1, so a relay that dropped the argument would be
    // noticed.
    EXPECT_EQ(messages.at(0), QVariantList({"QuadrelPocklet", "note", 2}));
}

} // namespace
