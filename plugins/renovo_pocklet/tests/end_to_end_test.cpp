// The update program with the real plug-ins and libRelayo.so, offscreen, against simulated
// devices: the list, the device page, a second address, and the configuration it leaves.
#include "plugins/renovo_pocklet/tests/PockletNetwork.h"

#include "apps/renovo/tests/RenovoTestSupport.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Both tests write a configuration naming one device address, run the program once through the
// probe and compare the texts it printed with fixed expectations; the saved file is read after the
// program has ended. Simulated devices, where a test has them, are started first so that they can
// answer the program's first read. The values set here differ from the first device's in every
// field the page shows, so a page left standing after the change of address cannot pass for the
// second one.
void secondDeviceValues(sim::pocklet::PockletState& s)
{
    s.version = {2, 2, 0, 1};
    s.serial = 39876543210987ull;
    s.hardwareVersion = {1, 3, 0, 0};
    s.moduleConfig = {2, 2, 4, 0};
    s.mac = {0x00, 0x50, 0xc2, 0x7a, 0x10, 0x02};
}

// A configuration folder of the run's own, with the program's file naming the plug-in folder of
// the build and the device address, the terms agreed to.
class RenovoRun {
public:
    // The checks in here are EXPECT_ because googletest's ASSERT_ returns from the function and
    // does not compile in a constructor.
    explicit RenovoRun(const QString& address)
    {
        EXPECT_TRUE(home_.isValid());
        QDir().mkpath(home_.path() + "/config/tarvic");
        // Closed by its destructor when the constructor ends, so the whole text is written before
        // run() starts the program.
        QFile file(configFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<Renovo_config_file><PluginPathList><PluginPath>" TV_POCKLET_PLUGIN_DIR
                   "</PluginPath></PluginPathList><Renovo><IpAddress ip=\""
                   + address.toUtf8() + "\"/><LicenseShowed/></Renovo></Renovo_config_file>\n");
    }
    QString configFile() const { return home_.path() + "/config/tarvic/Renovo.cfg"; }
    QString savedAddress() const
    {
        QFile file(configFile());
        QDomDocument document;
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
            return "(unreadable)";
        // A missing element gives a null QDomElement, whose attribute is empty, so a file without
        // the address fails the comparison instead of crashing.
        return document.documentElement().firstChildElement("Renovo").firstChildElement("IpAddress").attribute("ip");
    }
    // The program with the probe (renovo_probe.cpp), which types `secondAddress` into the page.
    renovotest::ProbeRun run(const QString& secondAddress) const
    {
        // An empty address is still passed on, and the probe then describes the first page alone.
        return renovotest::runProbe(QStringLiteral(TV_POCKLET_PROBE), {secondAddress}, home_.path() + "/config");
    }

private:
    // Deletes the folder with this object, which must therefore outlive both run() and
    // savedAddress().
    QTemporaryDir home_;
};

// Filled by position, and all members are QString, so two swapped texts would still compile:
// serial comes before hardware.
struct PageShown {
    QString address, interface, serial, hardware, slotLines, mac;
};

// The page as the probe described it under `prefix` ("first", "second").
void expectPage(const renovotest::ProbeRun& run, const QString& prefix, const PageShown& page)
{
    auto value = [&](const char* key) { return run.values.value(prefix + "." + key); };
    EXPECT_EQ(value("address"), page.address) << prefix.toStdString();
    EXPECT_EQ(value("interface"), page.interface) << prefix.toStdString();
    EXPECT_EQ(value("serial"), page.serial) << prefix.toStdString();
    EXPECT_EQ(value("hardware"), page.hardware) << prefix.toStdString();
    EXPECT_EQ(value("slots"), page.slotLines) << prefix.toStdString();
    EXPECT_EQ(value("mac"), page.mac) << prefix.toStdString();
}

TEST(RenovoWithPocklet, ShowsTheDeviceAndFollowsItsAddressToAnother)
{
    const QString first = pocklettest::deviceAddress(0);
    const QString second = pocklettest::deviceAddress(1);
    const auto deviceA = pocklettest::startDevice(first);
    const auto deviceB = pocklettest::startDevice(second, secondDeviceValues);
    ASSERT_TRUE(deviceA && deviceB);
    const RenovoRun renovo(first);

    const renovotest::ProbeRun run = renovo.run(second);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_TRUE(run.values["rows"].split(";").contains("QuadrelPocklet|-")) << run.values["rows"].toStdString();
    expectPage(run, "first",
               {first, "2.1.0.7", "3.123.456.789.0123", "1.2.3.4",
                "Slot1: no Nubbit;Slot2: FlexRay;Slot3: LIN;Slot4: RS 232 Iso", "MacAddress: 00-0a-ab-cd-ef-ff"});
    // The serial 39876543210987 is shown in groups of 1, 3, 3, 3 and 4 digits, and the module
    // codes 2, 2, 4, 0 as CAN, CAN, RS 232 and no Nubbit.
    expectPage(run, "second",
               {second, "2.2.0.1", "3.987.654.321.0987", "1.3.0.0",
                "Slot1: CAN;Slot2: CAN;Slot3: RS 232;Slot4: no Nubbit", "MacAddress: 00-50-c2-7a-10-02"});
    EXPECT_EQ(run.values["property"], second);
    EXPECT_EQ(run.values["exit"], "0");
    EXPECT_EQ(renovo.savedAddress(), second);
    // Version, configuration and MAC address take one request each, so 3 is a single read; another
    // one when the typed address became complete would make it 6.
    EXPECT_EQ(deviceB->requestCount(), 3u) << "one read, on Update";
}

TEST(RenovoWithPocklet, ListsTheDeviceWhenNothingAnswersAtItsAddress)
{
    const QString nobody = pocklettest::deviceAddress(2);
    const RenovoRun renovo(nobody);

    const renovotest::ProbeRun run = renovo.run(QString());
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_TRUE(run.values["rows"].split(";").contains("QuadrelPocklet|-")) << run.values["rows"].toStdString();
    expectPage(run, "first",
               {nobody, "---", "0", "---", "Slot1: no Nubbit;Slot2: no Nubbit;Slot3: no Nubbit;Slot4: no Nubbit",
                "MacAddress: 00-00-00-00-00-00"});
    EXPECT_FALSE(run.values.contains("second.address"));
    // An address that did not answer is kept in the configuration, not cleared.
    EXPECT_EQ(renovo.savedAddress(), nobody);
}

} // namespace
