// The analyser started as a user meets it when its plug-ins are gone: the plug-in folder moved
// aside, then only the log view back, then every plug-in back. The user's cards, traces, transmit
// buffers and filters pass through each start unchanged, the log (or, without a log view, its
// dock) names every missing plug-in and the folders searched, and with the plug-ins back the
// configuration is whole again.
//
// One test in a process of its own: the plug-in manager keeps the plug-ins it found for the life
// of a process, so the starts without plug-ins come first.
#include "addonry/Addonry.h"
#include "addonry/tests/QtTestApplication.h"
#include "appservices/Configuration.h"
#include "apps/vantrix/ConfigurationTreeItem.h"
#include "apps/vantrix/ConfigurationTreeModel.h"
#include "apps/vantrix/tests/AnalyserRunTest.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "interfaces/DiarexIF.h"
#include "plugins/vantrixhw/tests/support/XmlText.h"
#include "testsupport/TestTime.h"

#include <QDockWidget>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// The user's configuration: two cards with a trace each, a transmit buffer on the first card, a
// filter on its trace, the log view's column settings.
const char kUsersSection[] =
    "<VantrixMainWin>"
    "<DiarexConfig><Source visible=\"1\" size=\"77\"/></DiarexConfig>"
    "<MainWindow state=\"0\" width=\"900\" height=\"700\" x=\"0\" y=\"0\"/>"
    "<ConfigurationModel><HardwareConfigurations>"
    "<Hardware factory=\"Vantrix-Tarvic\" name=\"Tarvic PMCII 100001\">"
    "<BufferConfiguration><Buffer Bus=\"CAN\" CC=\"0\" Channel=\"0\" Data=\"0102\" Flags=\"0\" Id=\"291\" "
    "Length=\"2\" TimerEnabled=\"0\" TimerValue=\"100\"/></BufferConfiguration>"
    "<Trace factory=\"NuVel Ledgero\" name=\"Trace 1\"><updateRate value=\"100\"/>"
    "<Filter><showCAN value=\"0\"/><FrIdList><FrId>17</FrId></FrIdList></Filter></Trace>"
    "</Hardware>"
    "<Hardware factory=\"Vantrix-Tarvic\" name=\"Tarvic USB 200001\">"
    "<Trace factory=\"NuVel Ledgero\" name=\"Trace 2\"><updateRate value=\"100\"/></Trace>"
    "</Hardware>"
    "</HardwareConfigurations></ConfigurationModel>"
    "</VantrixMainWin>";

QDomElement Section(const QDomDocument& document, const char* tag)
{
    return document.documentElement().firstChildElement("VantrixMainWin").firstChildElement(tag);
}

// The section's "HardwareConfigurations", attributes in name order.
QString Cards(const QDomDocument& document)
{
    return XmlText(Section(document, "ConfigurationModel").firstChildElement("HardwareConfigurations"));
}

QString UsersCards()
{
    QDomDocument users;
    EXPECT_TRUE(users.setContent(QByteArray("<VantrixV2_config_file>") + kUsersSection + "</VantrixV2_config_file>"));
    return Cards(users);
}

class MissingPlugins : public AnalyserRunTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folders.isValid());
        // The program's name, which start-up sets too: the file written before the first start
        // is its file.
        Configuration::Instance()->setConfigName("VantrixV2");
    }

    // The kinds of the items under "Configurations".
    QList<int> ConfiguredKinds() const
    {
        QList<int> kinds;
        ConfigurationTreeItem* configurations = window->model().getConfigurationsGroup();
        for (int i = 0; i < configurations->childCount(); ++i)
            kinds.append(configurations->child(i)->getKind());
        return kinds;
    }
    // The lines the log object holds: "type source: message".
    QStringList LogLines() const
    {
        QStringList lines;
        iDiarex::DiarexIF* log = Vantrix::logObject();
        for (int row = 0; log && row < log->rowCount(); ++row)
            lines.append(QString("%1 %2: %3")
                             .arg(log->index(row, 4).data().toInt())
                             .arg(log->index(row, 1).data().toString(), log->index(row, 2).data().toString()));
        return lines;
    }
    // The lines naming the missing card plug-in, one per card, with the folders searched.
    static QStringList MissingCardLines(const QString& folder)
    {
        QStringList lines;
        for (const char* card : {"Tarvic PMCII 100001", "Tarvic USB 200001"})
            lines.append(QString("HardwareList: No hardware plugin 'Vantrix-Tarvic' found in the plugin folders %1: "
                                 "'%2' is kept as saved until the plugin is back")
                             .arg(folder, QLatin1String(card)));
        return lines;
    }
    QString Folder(const QString& name) const
    {
        const QString path = folders.path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir folders;
};

TEST_F(MissingPlugins, TheUsersConfigurationPassesThroughStartsWithoutThemAndComesBackWithThem)
{
    const QString builtPlugins = Addonry::getInstance()->getLibraryDirectory().filePath("plugins");
    ASSERT_TRUE(QFileInfo::exists(builtPlugins + "/Diarex.so"));

    // The plug-in folder moved aside: no log view either, its dock lists what it would have.
    const QString empty = Folder("moved-aside");
    WriteConfiguration(empty, kUsersSection);
    VantrixV2& bare = Start();
    ASSERT_EQ(Vantrix::logObject(), nullptr);
    EXPECT_EQ(ConfiguredKinds(), QList<int>({ConfigurationTreeItem::KeptItem, ConfigurationTreeItem::KeptItem}));
    auto* label = bare.findChild<QDockWidget*>("DiarexWidget")->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // Lines in quick succession are painted together.
    const QString listed = "no Log plugin found\n" + MissingCardLines(empty).join('\n');
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == listed; }, tvtest::guardMs(std::chrono::seconds(30))))
        << label->text().toStdString();
    Quit();
    QDomDocument saved = ReadConfiguration();
    EXPECT_EQ(Cards(saved), UsersCards());
    EXPECT_EQ(XmlText(Section(saved, "DiarexConfig")),
              "<DiarexConfig><Source size=\"77\" visible=\"1\"/></DiarexConfig>")
        << "the log view's settings wait for it";

    // The log view back, the card plug-in still missing: the log view says what is kept.
    const QString logOnly = Folder("log-view-only");
    ASSERT_TRUE(QFile::copy(builtPlugins + "/Diarex.so", logOnly + "/Diarex.so"));
    WriteConfiguration(logOnly, XmlText(saved.documentElement().firstChildElement("VantrixMainWin")).toUtf8());
    Start();
    ASSERT_NE(Vantrix::logObject(), nullptr);
    QStringList warnings;
    for (const QString& line : LogLines())
        if (line.startsWith("2 "))
            warnings.append(line.mid(2));
    EXPECT_EQ(warnings, MissingCardLines(logOnly));
    EXPECT_TRUE(LogLines().contains("3 HardwareList: No hardware plugins found!"))
        << LogLines().join('\n').toStdString();
    EXPECT_EQ(ConfiguredKinds(), QList<int>({ConfigurationTreeItem::KeptItem, ConfigurationTreeItem::KeptItem}));
    Quit();
    saved = ReadConfiguration();
    EXPECT_EQ(Cards(saved), UsersCards());

    // Every plug-in back (the standard folders): the cards, traces, buffer and filter as the user
    // made them.
    WriteConfiguration(QString(), XmlText(saved.documentElement().firstChildElement("VantrixMainWin")).toUtf8());
    Start();
    EXPECT_EQ(ConfiguredKinds(),
              QList<int>({ConfigurationTreeItem::HardwareItem, ConfigurationTreeItem::HardwareItem}));
    for (const QString& line : LogLines())
        EXPECT_FALSE(line.startsWith("2 ")) << line.toStdString();
    Quit();
    saved = ReadConfiguration();
    const QDomElement cards = Section(saved, "ConfigurationModel").firstChildElement("HardwareConfigurations");
    const QDomElement pmc = cards.firstChildElement("Hardware");
    const QDomElement usb = pmc.nextSiblingElement("Hardware");
    EXPECT_EQ(pmc.attribute("name"), "Tarvic PMCII 100001");
    EXPECT_EQ(usb.attribute("name"), "Tarvic USB 200001");
    const QDomElement buffer = pmc.firstChildElement("BufferConfiguration").firstChildElement("Buffer");
    EXPECT_EQ(buffer.attribute("Id"), "291");
    EXPECT_EQ(buffer.attribute("Data").toUpper(), "0102");
    const QDomElement trace = pmc.firstChildElement("Trace");
    EXPECT_EQ(trace.attribute("name"), "Trace 1");
    const QDomElement filter = trace.firstChildElement("Filter");
    EXPECT_EQ(filter.firstChildElement("showCAN").attribute("value"), "0");
    EXPECT_EQ(filter.firstChildElement("FrIdList").firstChildElement("FrId").text(), "17");
    EXPECT_EQ(usb.firstChildElement("Trace").attribute("name"), "Trace 2");
}

} // namespace
