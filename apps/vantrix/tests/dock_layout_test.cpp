// The dock layout the user made, through a start without the plug-ins: the card and trace docks
// whose plug-ins are missing keep their saved place, so with the plug-ins back the card dock is
// where the user left it, open, a tab beside the other card's below, left of the log view. The
// user's layout is the demo configuration's: the card docks tabbed beside the log view below, the
// trace docks on the right. Each start is a process of its own (this program, started again with
// the start named in TV_VANTRIX_DOCK_STEP), since the plug-in manager keeps what it found for the
// life of a process; they share the configuration folder of the test.
#include "addonry/Addonry.h"
#include "addonry/tests/QtTestApplication.h"
#include "appservices/Configuration.h"
#include "apps/vantrix/tests/AnalyserRunTest.h"
#include "apps/vantrix/Vantrix.h"
#include "apps/vantrix/VantrixV2.h"
#include "examples/ProgramRun.h"
#include "interfaces/DiarexIF.h"
#include "testsupport/TestTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

namespace {

constexpr const char* kStepVariable = "TV_VANTRIX_DOCK_STEP";

const auto* const application = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

const char kCardDock[] = "Tarvic PMCII 100001";
const char kOtherCardDock[] = "Tarvic USB 200001";

// The saved section "VantrixMainWin" as text.
QByteArray SavedSection()
{
    QString text;
    QTextStream out(&text);
    ReadConfiguration().documentElement().firstChildElement("VantrixMainWin").save(out, -1);
    return text.toUtf8();
}

// One start of the program, its window shown, then its quit (AnalyserRunTest).
class DockStep : public AnalyserRunTest {
protected:
    void SetUp() override
    {
        step_ = QString::fromLocal8Bit(qgetenv(kStepVariable));
        if (step_.isEmpty())
            GTEST_SKIP() << "a start of DockLayout, run in a process of its own";
        Configuration::Instance()->setConfigName("VantrixV2");
    }
    VantrixV2& StartShown()
    {
        VantrixV2& shown = Start();
        shown.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown, tvtest::guardMs(std::chrono::seconds(30))));
        return shown;
    }
    QDockWidget* CardDock() const { return window->findChild<QDockWidget*>(kCardDock); }

    QString step_;
};

// With every plug-in: the card dock looked at.
TEST_F(DockStep, WithPlugins)
{
    if (step_ == "first") {
        QDir().mkpath(QFileInfo(ConfigPath()).absolutePath());
        QFile::remove(ConfigPath());
        ASSERT_TRUE(QFile::copy(TV_DEMO_CONFIGURATION, ConfigPath()));
    }
    StartShown();
    QDockWidget* card = CardDock();
    ASSERT_NE(card, nullptr);
    auto* other = window->findChild<QDockWidget*>(kOtherCardDock);
    auto* log = window->findChild<QDockWidget*>("DiarexWidget");
    ASSERT_TRUE(other && log);
    std::printf("card dock: open %d, area %d, tab beside the other card %d, left of the log view %d\n",
                int(!card->isHidden()), int(window->dockWidgetArea(card)),
                int(window->tabifiedDockWidgets(card).contains(other)),
                int(card->geometry().right() < log->geometry().left()));
    Quit();
}

// The plug-in folder moved aside.
TEST_F(DockStep, WithoutPlugins)
{
    const QString empty = QDir(qEnvironmentVariable("TV_VANTRIX_DOCK_EMPTY")).absolutePath();
    QDir().mkpath(empty);
    WriteConfiguration(empty, SavedSection());
    StartShown();
    ASSERT_EQ(CardDock(), nullptr);
    Quit();
    WriteConfiguration(QString(), SavedSection());
}

// --- the starts, each in a process of its own ------------------------------------------------------

std::string CardDockPlace(const examples::Outcome& run)
{
    std::smatch m;
    return std::regex_search(run.output, m, std::regex(R"(card dock: [^\n]*)")) ? m.str() : std::string();
}

examples::Outcome RunStep(const std::string& test, const std::string& step)
{
    ::setenv(kStepVariable, step.c_str(), 1);
    const examples::Outcome run =
        examples::runProgram(QCoreApplication::applicationFilePath().toStdString(), "--gtest_filter=DockStep." + test);
    ::unsetenv(kStepVariable);
    return run;
}

TEST(DockLayout, ADockWhosePluginIsMissingKeepsItsSavedPlace)
{
    const QString empty = QDir::temp().filePath(QString("vantrix-no-plugins-%1").arg(::getpid()));
    ::setenv("TV_VANTRIX_DOCK_EMPTY", QFile::encodeName(empty).constData(), 1);
    const examples::Outcome first = RunStep("WithPlugins", "first");
    ASSERT_NE(first.output.find("[  PASSED  ] 1 test"), std::string::npos) << first.output;
    // The demo's layout as laid out for 1280 x 1024: the card dock open below, the left one of the
    // card docks' tabs beside the log view.
    const std::string placed = CardDockPlace(first);
    ASSERT_EQ(placed, "card dock: open 1, area 8, tab beside the other card 1, left of the log view 1") << first.output;

    const examples::Outcome without = RunStep("WithoutPlugins", "without");
    ASSERT_NE(without.output.find("[  PASSED  ] 1 test"), std::string::npos) << without.output;

    const examples::Outcome back = RunStep("WithPlugins", "back");
    ASSERT_NE(back.output.find("[  PASSED  ] 1 test"), std::string::npos) << back.output;
    EXPECT_EQ(CardDockPlace(back), placed) << "where the user left it";
    QDir(empty).removeRecursively();
}

} // namespace
