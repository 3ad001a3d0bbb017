// The analyser started with its plug-ins where somebody else could change them: first the whole
// plug-in folder open to others, then the card plug-in alone. Nothing refused is loaded, and the
// log dock (without a log view) or the log view says what was refused, with the path and the
// reason, beside the lines that name the plug-ins then missing.
//
// One test in a process of its own: the plug-in manager keeps what it found and what it refused
// for the life of a process.
#include "addonry/Addonry.h"
#include "addonry/tests/QtTestApplication.h"
#include "appservices/Configuration.h"
#include "apps/vantrix/tests/AnalyserRunTest.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "interfaces/DiarexIF.h"
#include "testsupport/TestTime.h"

#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

const char kSection[] = "<VantrixMainWin><ConfigurationModel><HardwareConfigurations>"
                        "<Hardware factory=\"Vantrix-Tarvic\" name=\"Tarvic PMCII 100001\"/>"
                        "</HardwareConfigurations></ConfigurationModel></VantrixMainWin>";

class RefusedPlugins : public AnalyserRunTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folders.isValid());
        Configuration::Instance()->setConfigName("VantrixV2");
    }
    // The warnings the log object holds: "source: message".
    static QStringList Warnings()
    {
        QStringList lines;
        iDiarex::DiarexIF* log = Vantrix::logObject();
        for (int row = 0; log && row < log->rowCount(); ++row)
            if (log->index(row, 4).data().toInt() == 2)
                lines.append(QString("%1: %2").arg(log->index(row, 1).data().toString(),
                                                   log->index(row, 2).data().toString()));
        return lines;
    }
    static QString MissingCard(const QString& folder)
    {
        return QString("HardwareList: No hardware plugin 'Vantrix-Tarvic' found in the plugin folders %1: "
                       "'Tarvic PMCII 100001' is kept as saved until the plugin is back")
            .arg(folder);
    }

    QTemporaryDir folders;
};

TEST_F(RefusedPlugins, AreToldWithTheReasonWhereTheUserLooks)
{
    const QString built = Addonry::getInstance()->getLibraryDirectory().filePath("plugins");
    const QString open = folders.path() + "/plugins";
    ASSERT_TRUE(QDir().mkpath(open));
    for (const char* plugin : {"Diarex.so", "VantrixHw_Tarvic.so"})
        ASSERT_TRUE(QFile::copy(built + "/" + plugin, open + "/" + plugin)) << plugin;
    const QFile::Permissions closed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(open, closed | QFile::WriteGroup | QFile::WriteOther));

    // The folder open to others: not searched, so no log view either; its dock says why.
    const QString folderRefused = "Addonry: " + open + ": not searched, " + open
                                  + " is writable by group or others (mode 0777)";
    WriteConfiguration(open, kSection);
    VantrixV2& bare = Start();
    ASSERT_EQ(Vantrix::logObject(), nullptr);
    auto* label = bare.findChild<QDockWidget*>("DiarexWidget")->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    const QString listed = "no Log plugin found\n" + folderRefused + "\n" + MissingCard(open);
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == listed; }, tvtest::guardMs(std::chrono::seconds(30))))
        << label->text().toStdString();
    Quit();

    // The folder closed, the card plug-in in it open to others: the log view loads and says why
    // the card plug-in did not (after the refusal the process met before).
    ASSERT_TRUE(QFile::setPermissions(open, closed));
    const QString card = open + "/VantrixHw_Tarvic.so";
    ASSERT_TRUE(QFile::setPermissions(card, closed | QFile::WriteOther));
    WriteConfiguration(open, kSection);
    Start();
    ASSERT_NE(Vantrix::logObject(), nullptr);
    EXPECT_EQ(Warnings(), QStringList({folderRefused,
                                       "Addonry: " + card + ": not loaded, " + card
                                           + " is writable by group or others (mode 0757)",
                                       MissingCard(open)}));
    Quit();
}

} // namespace
