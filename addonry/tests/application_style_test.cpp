/*
 * Selects styles by name and checks what that does to the application: the current style, its
 * style sheet, and which of two real plug-in libraries stays loaded. The environment copies both
 * libraries into a temporary folder and sets the plug-in path, which has to happen before the
 * style manager is first asked for. Manager and application are shared by the tests, so a style
 * chosen in one is still chosen in the next; counts are therefore compared with a reading taken at
 * the start of the test.
 */
#include "addonry/Addonry.h"
#include "addonry/ApplicationStyle.h"
#include "addonry/tests/AddonryFixtures.h"
#include "addonry/tests/QtTestApplication.h"

#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace addonrytest;

namespace {

// The style plug-ins lie in a folder of their own, the only one searched when the style manager
// is built.
QTemporaryDir* styleFolder()
{
    static QTemporaryDir* dir = new QTemporaryDir;
    return dir;
}

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication([] {
    EXPECT_TRUE(copyFixture("style_test.so", styleFolder()->path()));
    EXPECT_TRUE(copyFixture("style_sheet.so", styleFolder()->path()));
    Addonry::getInstance()->setPluginPath({QDir(styleFolder()->path())});
}));

int applied(const char* style)
{
    // A property that was never set converts to 0, so a style not applied yet needs no special
    // case.
    return qApp->property((QByteArray("applied:") + style).constData()).toInt();
}

bool loaded(const char* file)
{
    return isLoaded(styleFolder()->path() + "/" + file);
}

ApplicationStyle* styles()
{
    return ApplicationStyle::getInstance();
}

TEST(ApplicationStyleTest, ListsStylePluginsBeforeThePlatformStyles)
{
    EXPECT_EQ(styles()->getStyles(), QStringList({"NuVel StyleSheet", "TestStyle"}) + QStyleFactory::keys());
}

TEST(ApplicationStyleTest, UnknownNameFallsBackToTheStyleSheetPlugin)
{
    const int before = applied("NuVel StyleSheet");
    styles()->changeStyle("nonsense");
    EXPECT_EQ(styles()->getStyle(), "NuVel StyleSheet");
    EXPECT_EQ(applied("NuVel StyleSheet"), before + 1);
    EXPECT_EQ(qApp->property("lastStyleArgument").toString(), "");
    EXPECT_TRUE(loaded("style_sheet.so"));
}

TEST(ApplicationStyleTest, PluginStyleIsLoadedAgainOnReselectionAndStaysForAPlatformStyle)
{
    const int before = applied("TestStyle");
    styles()->changeStyle("TestStyle");
    // Choosing the style already in use must apply it again: a count of 3 has to become 5, not 4.
    styles()->changeStyle("TestStyle");
    EXPECT_EQ(applied("TestStyle"), before + 2);
    EXPECT_EQ(styles()->getStyle(), "TestStyle");
    EXPECT_TRUE(loaded("style_test.so"));

    styles()->changeStyle("Windows");
    EXPECT_EQ(styles()->getStyle(), "Windows");
    EXPECT_EQ(QApplication::style()->name(), "windows");
    EXPECT_TRUE(loaded("style_test.so")) << "a platform style unloads nothing";
}

TEST(ApplicationStyleTest, SwitchBetweenPluginStylesUnloadsThePreviousOne)
{
    // Whatever style an earlier test left, TestStyle is loaded from here on; without that the
    // check for its unloading would prove nothing.
    styles()->changeStyle("TestStyle");
    ASSERT_TRUE(loaded("style_test.so"));
    styles()->changeStyle("NuVel StyleSheet");
    EXPECT_EQ(styles()->getStyle(), "NuVel StyleSheet");
    EXPECT_FALSE(loaded("style_test.so"));
    styles()->changeStyle("TestStyle");
    EXPECT_TRUE(loaded("style_test.so"));
    EXPECT_FALSE(loaded("style_sheet.so"));
}

TEST(ApplicationStyleTest, EverySelectionClearsTheStyleSheet)
{
    for (const char* style : {"Fusion", "TestStyle", "nonsense", "", "Windows"}) {
        // The sheet is set anew for each name, so one cleared in an earlier round cannot hide a
        // selection that leaves it alone.
        qApp->setStyleSheet("QWidget { color: red; }");
        styles()->changeStyle(style);
        EXPECT_EQ(qApp->styleSheet(), "") << style;
    }
}

} // namespace
