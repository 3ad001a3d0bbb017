/*
 * Drives the plug-in manager against small fixture libraries and compares its answers and its HTML
 * log lines with exact expected text. One group of tests works in this process on the single
 * manager instance, whose log, list of active plug-ins and search path are shared by the tests;
 * such a test notes the log's length, acts, and reads the lines added since. The other group
 * starts a probe program inside directory trees made for it and reads the manager's default
 * folders from what the probe prints. Where a test must know whether a library was opened at all,
 * a marker file left by a special library answers.
 */
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "addonry/PluginPathList.h"
#include "addonry/tests/QtTestApplication.h"
#include "addonry/tests/AddonryFixtures.h"
#include "addonry/tests/fixtures/iEcho.h"
#include "platform/TrustedLibrary.h"
#include "testsupport/TestTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace addonrytest;

namespace {

// The log comparisons are literal, so this has to equal the indent of the manager's detail lines
// character by character: five non-breaking spaces as HTML entities.
const QString kIndent = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// Initialising this constant registers the environment before main runs, so the QApplication
// exists when the first test starts. googletest takes over the pointer and deletes it, so nothing
// here may do so.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// Each test searches folders of its own and leaves the cache empty and the search directories as
// it found them.
class AddonryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a valid temporary folder the paths built from tmp_.path() would lead somewhere
        // else, so the test stops here.
        ASSERT_TRUE(tmp_.isValid());
        saved_ = addonry()->getPathList();
        // A plug-in left over from an earlier test could be answered from the cache and hide a
        // search that went wrong, so the test does not start with one.
        ASSERT_TRUE(addonry()->getActivePlugins().isEmpty());
    }
    void TearDown() override
    {
        // Deleting the plug-ins and putting the path back must leave the manager's list empty,
        // since the next SetUp insists on that. Tests therefore do not delete the plug-ins that
        // getPlugins gave them.
        qDeleteAll(addonry()->getActivePlugins());
        addonry()->setPluginPath(saved_);
    }

    static Addonry* addonry() { return Addonry::getInstance(); }
    // Makes the folder when it is missing and returns the same path when it is there already, so a
    // test may call it again just to get the path of a folder that a helper has filled.
    QString folder(const QString& name) const
    {
        const QString path = tmp_.path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }
    void searchOnly(const QStringList& folders)
    {
        QList<QDir> dirs;
        for (const QString& f : folders)
            dirs << QDir(f);
        // The list is replaced, not extended: the standard folders drop out, so a plug-in
        // installed on the machine cannot add finds or log lines to a test.
        addonry()->setPluginPath(dirs);
    }
    // The log is not emptied between tests, so positions in it mean little by themselves. Take the
    // mark right before the action; logSince(mark) then gives what the action wrote. With 40
    // entries the mark is 40, the index of the next line.
    static qsizetype mark() { return addonry()->getMessages().size(); }
    // The complete echo fixture, copied into folder `name`, found there alone and loaded for
    // `user`; null when any step fails.
    Plugin* findAndLoadEcho(const QString& name, int* user)
    {
        const QString dir = folder(name);
        if (!copyFixture("echo_complete.so", dir))
            return nullptr;
        searchOnly({dir});
        const QList<Plugin*> found = addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Exact);
        // The search must give exactly one plug-in before it is loaded. The address `user` stands
        // for the holder, and the same address has to be given to unload() later. The returned
        // pointer is the one the manager keeps in its cache, so the caller does not own it.
        return found.size() == 1 && found.first()->load(user) ? found.first() : nullptr;
    }
    static QStringList logSince(qsizetype mark) { return addonry()->getMessages().mid(mark); }
    static QString overall(const QString& name, const QString& version, const QString& type)
    {
        return QString("<b>Overall result of the search for plugIn %1</b> with interface version <b>%2</b> and match "
                       "type <b>%3</b>:<br>")
            .arg(name, version, type);
    }
    static QString found(const QString& path) { return "<i>" + kIndent + "PlugIn found: " + path + "</i><br>"; }
    static QString invalid(const QString& path) { return kIndent + "File extension invalid: " + path + "<br>"; }
    static QString searching(const QString& name, const QString& version, const QString& path)
    {
        return QString("<b>Search plugIn %1</b> with version <b>%2</b> in path: %3<br>").arg(name, version, path);
    }
    static const QString& notFound()
    {
        static const QString text = "<b><i><div style='color:red'>No appropriate plugIn found!</div></i></b><br>";
        return text;
    }

    QTemporaryDir tmp_;
    QList<QDir> saved_;
};

// Here absolute positions are right: the first two entries come from the start of the manager and
// stay in front of whatever other tests have added.
TEST_F(AddonryTest, StartsItsLogAndAnswersItsVersion)
{
    const QStringList log = addonry()->getMessages();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[0], "<b>Addonry successfully loaded</b><br>");
    EXPECT_TRUE(log[1].startsWith("<b>Searching standard paths...</b>")) << log[1].toStdString();
    EXPECT_EQ(addonry()->getVersion(), 0x02000000u);
    // canonicalPath() yields the folder that holds the library, with symbolic links resolved, so
    // the manager must answer with the real location even when the configured path runs through a
    // link.
    EXPECT_EQ(addonry()->getLibraryDirectory().absolutePath(), QFileInfo(QStringLiteral(TV_ADDONRY_LIBRARY)).canonicalPath());
}

// getPlugin() describes one named file without regard to the search path, and its result belongs
// to the caller, hence the unique_ptr. The three fixtures stand for a library with all exports,
// one where defaults fill the gaps, and one that is refused.
TEST_F(AddonryTest, DescribesALibraryThroughItsExports)
{
    const QString dir = folder("d");
    ASSERT_TRUE(copyFixture("echo_complete.so", dir));
    ASSERT_TRUE(copyFixture("echo_minimal.so", dir));
    ASSERT_TRUE(copyFixture("echo_nocompiler.so", dir));

    std::unique_ptr<Plugin> complete(addonry()->getPlugin(dir + "/echo_complete.so"));
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->getInterfaceName(), "EchoInterface");
    EXPECT_EQ(complete->getInterfaceVersion(), 0x01000000u);
    EXPECT_EQ(complete->getPluginName(), "Echo");
    EXPECT_EQ(complete->getPluginVersion(), 0x01020304u);
    EXPECT_EQ(complete->getRevision(), 7u);
    EXPECT_EQ(complete->getDescription(), "repeats what it is told");
    // The text has the shape of the compiler's __DATE__ and __TIME__ joined by a space. __DATE__
    // pads a one-digit day with a space, which is why the day's first place accepts a space as
    // well as a digit. The pattern is anchored, so extra text before or after fails.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d"))
                    .match(complete->getCreation())
                    .hasMatch())
        << complete->getCreation().toStdString();
    EXPECT_EQ(complete->getCompiler(), "win32-gcc");
    EXPECT_FALSE(complete->getDebug());
    EXPECT_EQ(complete->getFileName(), "echo_complete.so");
    EXPECT_EQ(complete->getFileDirectory(), QDir::cleanPath(dir));
    // A description reads the exports and closes the library again. A factory pointer kept from
    // that moment would point into unmapped code, so it must be null until load() is called.
    EXPECT_EQ(complete->getPluginFactory(), nullptr) << "the description's opening is undone";
    EXPECT_FALSE(isLoaded(dir + "/echo_complete.so"));

    std::unique_ptr<Plugin> minimal(addonry()->getPlugin(dir + "/echo_minimal.so"));
    ASSERT_NE(minimal, nullptr);
    EXPECT_EQ(minimal->getRevision(), 0u);
    EXPECT_EQ(minimal->getCreation(), "---");
    EXPECT_EQ(minimal->getDescription(), "no description available");

    const qsizetype before = mark();
    EXPECT_EQ(addonry()->getPlugin(dir + "/echo_nocompiler.so"), nullptr);
    // The whole list is compared, so this also shows that a library which cannot be described gets
    // one line and no "PlugIn found" line before it. The search relies on the same form in
    // LogsEveryRefusalWithItsLine.
    EXPECT_EQ(logSince(before), QStringList{kIndent + "Plugin is incompatible: " + dir + "/echo_nocompiler.so<br>"});
    EXPECT_FALSE(isLoaded(dir + "/echo_nocompiler.so"));
}

// The description opened and closed the library through Qt's shared per-file state; loading it for
// a user afterwards must still open it.
TEST_F(AddonryTest, FoundPluginLoadsForItsUsers)
{
    int user = 0;
    Plugin* plugin = findAndLoadEcho("use", &user);
    ASSERT_NE(plugin, nullptr);
    auto* factory = static_cast<iEcho::EchoFactoryIF*>(plugin->getPluginFactory());
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<QObject> echo(factory->createEcho(nullptr));
    EXPECT_NE(qobject_cast<iEcho::EchoIF*>(echo.get()), nullptr);
    // The object's code, its destructor included, lies in the library, so it has to be gone before
    // unload() takes the last user away.
    echo.reset();
    plugin->unload(&user);
    EXPECT_FALSE(isLoaded(folder("use") + "/echo_complete.so"));
}

// A later search describes every library of its folders again, also those a user holds: the
// description must leave them loaded, or the user's objects lose their code.
TEST_F(AddonryTest, DescribingAHeldLibraryLeavesItLoaded)
{
    int user = 0;
    Plugin* plugin = findAndLoadEcho("held", &user);
    ASSERT_NE(plugin, nullptr);
    auto* factory = static_cast<iEcho::EchoFactoryIF*>(plugin->getPluginFactory());
    ASSERT_NE(factory, nullptr);
    const QString dir = folder("held");

    // No library here offers this interface, so the answer is empty, but finding that out makes
    // the search describe the held file once more. The getPlugin() call after it does the same by
    // the direct way.
    EXPECT_TRUE(addonry()->getPlugins("OtherInterface", 0x01000000, Addonry::Exact).isEmpty());
    std::unique_ptr<Plugin> described(addonry()->getPlugin(dir + "/echo_complete.so"));
    ASSERT_NE(described, nullptr);
    // This check comes before the factory is used: had a description unloaded the library, the
    // call would jump into unmapped memory and end the whole test program instead of failing one
    // test.
    ASSERT_TRUE(isLoaded(dir + "/echo_complete.so"));
    std::unique_ptr<QObject> echo(factory->createEcho(nullptr));
    EXPECT_NE(qobject_cast<iEcho::EchoIF*>(echo.get()), nullptr);
    echo.reset();

    // `described` is still alive at this point and the library must go all the same, so a mere
    // description may not count as a user.
    plugin->unload(&user);
    EXPECT_FALSE(isLoaded(dir + "/echo_complete.so")) << "the last user still unloads it";
}

// The fixed indexes rest on the entries coming in name order, with "." and ".." first. The 14
// lines are one heading, two for the dot entries, one for Bad.so, two for echo_debug.so, one for
// echo_nocompiler.so, two each for the other compiler and the other interface, one each for
// notes.txt and sub, and the closing line.
TEST_F(AddonryTest, LogsEveryRefusalWithItsLine)
{
    const QString dir = folder("mixed");
    for (const char* name : {"echo_debug.so", "echo_nocompiler.so", "echo_othercompiler.so", "echo_otherinterface.so"})
        ASSERT_TRUE(copyFixture(name, dir));
    QFile text(dir + "/Bad.so");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a library");
    text.close();
    QFile(dir + "/notes.txt").open(QIODevice::WriteOnly);
    QDir(dir).mkdir("sub");
    searchOnly({dir});

    const qsizetype before = mark();
    EXPECT_TRUE(addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Exact).isEmpty());
    const QStringList log = logSince(before);
    ASSERT_EQ(log.size(), 14) << log.join("\n").toStdString();
    EXPECT_EQ(log[0], searching("EchoInterface", "1.0.0.0", dir));
    EXPECT_EQ(log[1], invalid(dir + "/."));
    EXPECT_EQ(log[2], invalid(dir + "/.."));
    // Bad.so has the right ending, so it gets as far as being opened and fails there. The wording
    // of that failure is left open; only the indent, the path and the line end are checked.
    EXPECT_TRUE(log[3].startsWith(kIndent) && log[3].contains(dir + "/Bad.so") && log[3].endsWith("<br>"))
        << log[3].toStdString();
    EXPECT_EQ(log[4], found(dir + "/echo_debug.so"));
    EXPECT_EQ(log[5], kIndent + "Debug/release versions differ (Target: Release Actual: Debug).<br>");
    EXPECT_EQ(log[6], kIndent + "Plugin is incompatible: " + dir + "/echo_nocompiler.so<br>");
    EXPECT_EQ(log[7], found(dir + "/echo_othercompiler.so"));
    EXPECT_EQ(log[8], kIndent + "Compiler types differ (Target: win32-gcc Actual: linux-clang).<br>");
    EXPECT_EQ(log[9], found(dir + "/echo_otherinterface.so"));
    EXPECT_EQ(log[10], kIndent + "Interface names differ (Target: EchoInterface Actual: OtherInterface).<br>");
    EXPECT_EQ(log[11], invalid(dir + "/notes.txt"));
    EXPECT_EQ(log[12], invalid(dir + "/sub"));
    EXPECT_EQ(log[13], overall("EchoInterface", "1.0.0.0", "Exact") + notFound());
    EXPECT_TRUE(addonry()->getActivePlugins().isEmpty());
}

// The request is for 2.1 with the match type Major. Version 1.3 has another major and gets a line
// of refusal; version 2.0 is not returned either but stays in the cache, so an empty answer does
// not mean that nothing was kept.
TEST_F(AddonryTest, RefusesAnOlderInterfaceOfAnotherMajor)
{
    const QString dir = folder("versions");
    ASSERT_TRUE(copyFixture("echo_if_1_3.so", dir));
    ASSERT_TRUE(copyFixture("echo_if_2_0.so", dir));
    searchOnly({dir});
    const qsizetype before = mark();
    EXPECT_TRUE(addonry()->getPlugins("VersionedInterface", 0x02010000, Addonry::Major).isEmpty());
    EXPECT_TRUE(logSince(before).contains(kIndent + "Interface versions differ (Target: 2.1.0.0 Actual: 1.3.0.0).<br>"));
    // 2.0 is of the same major: cached, though older than asked for.
    ASSERT_EQ(addonry()->getActivePlugins().size(), 1);
    EXPECT_EQ(addonry()->getActivePlugins().first()->getInterfaceVersion(), 0x02000000u);
}

TEST_F(AddonryTest, AnswersFromTheCacheWithoutOpeningADirectory)
{
    const QString dir = folder("cache");
    ASSERT_TRUE(copyFixture("echo_complete.so", dir));
    searchOnly({dir});
    // This first search fills the cache; the second one below must be answered from it.
    ASSERT_EQ(addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Exact).size(), 1);

    // A library that a search would open now lies in the directory.
    const QString marker = tmp_.path() + "/opened";
    // The variable tells the marker library which file to leave behind when it is loaded. It
    // belongs to the whole process, so it is removed again as soon as the call under test is over.
    qputenv("TV_ADDONRY_MARKER", QFile::encodeName(marker));
    QLoggingCategory::setFilterRules("tarvic.addonry.warning=false"); // 60 skips to tell of
    ASSERT_TRUE(copyFixture("libmarker.so", dir, "zz_marker.so"));
    const qsizetype before = mark();
    const QList<Plugin*> again = addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Exact);
    qunsetenv("TV_ADDONRY_MARKER");
    ASSERT_EQ(again.size(), 1);
    // One line in all, without a "Search plugIn" heading: no directory was gone through. The
    // missing marker file below confirms it from the other side.
    EXPECT_EQ(logSince(before), QStringList{overall("EchoInterface", "1.0.0.0", "Exact") +
                                            "<b><i>1 appropriate plugIn found in cache</i><b><br><br>"});
    EXPECT_FALSE(QFile::exists(marker));
}

// A request for 1.2 cannot be met by 1.1, yet the library is kept. The later request for exactly
// 1.1 is then met from the cache, again with a single log line, so no second search took place.
TEST_F(AddonryTest, CachesAnOlderMinorAndFindsItLater)
{
    const QString dir = folder("v11");
    ASSERT_TRUE(copyFixture("echo_if_1_1.so", dir));
    searchOnly({dir});
    qsizetype before = mark();
    EXPECT_TRUE(addonry()->getPlugins("VersionedInterface", 0x01020000, Addonry::Exact).isEmpty());
    EXPECT_EQ(logSince(before).last(), overall("VersionedInterface", "1.2.0.0", "Exact") + notFound());
    ASSERT_EQ(addonry()->getActivePlugins().size(), 1);

    before = mark();
    const QList<Plugin*> later = addonry()->getPlugins("VersionedInterface", 0x01010000, Addonry::Exact);
    ASSERT_EQ(later.size(), 1);
    EXPECT_EQ(later.first()->getPluginName(), "Versioned11");
    EXPECT_EQ(logSince(before), QStringList{overall("VersionedInterface", "1.1.0.0", "Exact") +
                                            "<b><i>1 appropriate plugIn found in cache</i><b><br><br>"});
}

TEST_F(AddonryTest, NewerMajorNeverMatchesAnOlderRequest)
{
    const QString dir = folder("v20");
    ASSERT_TRUE(copyFixture("echo_if_2_0.so", dir));
    searchOnly({dir});
    // Each round asks for 1.2 while the folder holds 2.0, and each match type must say no. The
    // number 5 is cast in beside the four named types to show that an unusual value does not
    // loosen the rule.
    for (int type : {int(Addonry::Exact), int(Addonry::Major), int(Addonry::Minor), int(Addonry::Update), 5})
        EXPECT_TRUE(addonry()->getPlugins("VersionedInterface", 0x01020000, static_cast<Addonry::matchType>(type)).isEmpty())
            << type;
    // The loop made five searches over the same file. The cache must still hold one entry, or
    // later answers would list the plug-in several times.
    EXPECT_EQ(addonry()->getActivePlugins().size(), 1) << "cached once, refused as a copy afterwards";
    const qsizetype before = mark();
    EXPECT_EQ(addonry()->getPlugins("VersionedInterface", 0x02000000, Addonry::Exact).size(), 1);
    EXPECT_EQ(logSince(before).size(), 1);
    EXPECT_EQ(logSince(before).first(), overall("VersionedInterface", "2.0.0.0", "Exact") +
                                            "<b><i>1 appropriate plugIn found in cache</i><b><br><br>");
}

TEST_F(AddonryTest, OneLibraryInTwoDirectoriesIsCachedOnce)
{
    const QString first = folder("a");
    const QString second = folder("b");
    ASSERT_TRUE(copyFixture("echo_complete.so", first));
    ASSERT_TRUE(copyFixture("echo_complete.so", second));
    searchOnly({first, second});
    const qsizetype before = mark();
    const QList<Plugin*> result = addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Major);
    ASSERT_EQ(result.size(), 1);
    // Both copies describe the same plug-in, and the folder that comes first in the search list
    // decides which one is kept. The log still names both as found, while the closing line counts
    // one.
    EXPECT_EQ(result.first()->getFileDirectory(), first);
    const QStringList log = logSince(before);
    EXPECT_TRUE(log.contains(found(first + "/echo_complete.so")));
    EXPECT_TRUE(log.contains(found(second + "/echo_complete.so")));
    EXPECT_EQ(log.last(), overall("EchoInterface", "1.0.0.0", "Major") + "<b><i>1 appropriate plugIn found</i><b><br><br>");
}

TEST_F(AddonryTest, CountsSeveralFinds)
{
    const QString dir = folder("many");
    ASSERT_TRUE(copyFixture("echo_if_1_2.so", dir));
    ASSERT_TRUE(copyFixture("echo_if_1_3.so", dir));
    searchOnly({dir});
    EXPECT_EQ(addonry()->getMessages().size(), mark());
    // Versions 1.2 and 1.3 both satisfy a request for 1.2 under Major. The first call searches and
    // the second is answered from the cache; the two must agree on the count, and with two finds
    // the text changes from "plugIn" to "plugIns".
    ASSERT_EQ(addonry()->getPlugins("VersionedInterface", 0x01020000, Addonry::Major).size(), 2);
    EXPECT_TRUE(addonry()->getMessages().last().endsWith("<b><i>2 appropriate plugIns found</i><b><br><br>"));
    ASSERT_EQ(addonry()->getPlugins("VersionedInterface", 0x01020000, Addonry::Major).size(), 2);
    EXPECT_TRUE(addonry()->getMessages().last().endsWith("<b><i>2 appropriate plugIns found in cache</i><b><br><br>"));
    EXPECT_TRUE(addonry()->getMessages().last().contains("match type <b>Major</b>"));
    // The result does not matter here, only the label: a cast value for which the log has no name
    // must appear as "Unknown" in the closing line.
    addonry()->getPlugins("VersionedInterface", 0x01020000, static_cast<Addonry::matchType>(2));
    EXPECT_TRUE(addonry()->getMessages().last().contains("match type <b>Unknown</b>"));
}

// Describing a library runs its code: only regular "*.so" files are opened.
TEST_F(AddonryTest, OpensOnlyRegularSharedObjectFiles)
{
    const QString dir = folder("odd");
    ASSERT_TRUE(copyFixture("libmarker.so", dir, "libmarker.so.1"));
    // Opening a FIFO for reading waits until somebody opens it for writing, and nobody does here.
    // A search that opened pipe.so would hang, so the type of the file has to be checked before
    // opening.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe.so").constData(), 0600), 0);
    QDir(dir).mkdir("folder.so");
    // The link has the right ending but leads to the FIFO, so the ending alone must not be enough.
    // The search has to judge what the link points to and report link.so as invalid.
    ASSERT_TRUE(QFile::link(dir + "/pipe.so", dir + "/link.so"));
    const QString marker = tmp_.path() + "/opened";
    qputenv("TV_ADDONRY_MARKER", QFile::encodeName(marker));
    QLoggingCategory::setFilterRules("tarvic.addonry.warning=false"); // 60 skips to tell of
    searchOnly({dir});
    const qsizetype before = mark();
    EXPECT_TRUE(addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Exact).isEmpty());
    qunsetenv("TV_ADDONRY_MARKER");
    EXPECT_FALSE(QFile::exists(marker));
    const QStringList log = logSince(before);
    EXPECT_TRUE(log.contains(invalid(dir + "/libmarker.so.1")));
    EXPECT_TRUE(log.contains(invalid(dir + "/folder.so")));
    EXPECT_TRUE(log.contains(invalid(dir + "/link.so")));
    // The FIFO is either not listed or refused unopened; it never blocks the search.
    EXPECT_FALSE(log.filter("pipe.so").size() > 1);
}

TEST_F(AddonryTest, ResetPathListRestoresTheDefaultsWithOneEntry)
{
    // The defaults are read after a reset of their own, so the comparison below does not depend on
    // which path list was in place when the test began.
    const QList<QDir> defaults = [] {
        Addonry::getInstance()->resetPathList();
        return Addonry::getInstance()->getPathList();
    }();
    searchOnly({"/somewhere/else"});
    const qsizetype before = mark();
    addonry()->resetPathList();
    EXPECT_EQ(addonry()->getPathList(), defaults);
    const QStringList log = logSince(before);
    // All standard places tried are gathered in one log entry, which ends with an empty line; one
    // entry for each place would make this count fail.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("<b>Searching standard paths...</b><br>")) << log[0].toStdString();
    EXPECT_TRUE(log[0].endsWith("<br><br>"));
    EXPECT_FALSE(addonry()->getPathList().contains(QDir(QCoreApplication::applicationDirPath())));
}

TEST_F(AddonryTest, SearchesARelativeDirectoryBelowTheProgram)
{
    const QString program = QCoreApplication::applicationDirPath();
    // The folder has to lie below the program itself, since a relative search folder is resolved
    // from there, so tmp_ will not do. QTemporaryDir fills in the XXXXXX and removes the folder at
    // the end.
    QTemporaryDir below(program + "/addonry-relative-XXXXXX");
    ASSERT_TRUE(below.isValid());
    ASSERT_TRUE(copyFixture("echo_complete.so", below.path()));
    // The manager is given just the last part of the path, and the find below must nevertheless
    // report the full directory.
    searchOnly({QDir(program).relativeFilePath(below.path())});
    const QList<Plugin*> result = addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Exact);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result.first()->getFileDirectory(), QDir::cleanPath(below.path()));
}

// Describing a library runs its code: only a folder and a file that belong to the user or root and
// that nobody else may write are opened. The library is the marker library under a
// plug-in's name, whose loading leaves its marker file.
TEST_F(AddonryTest, OnlyFoldersAndFilesOfTheUserOrRootThatOnlyTheyMayWriteAreOpened)
{
    enum class Owner { User, Root, Other };
    // This must differ from the process's own user id, or the rows for Other would really be rows
    // for User: normally 4242, and 4243 when the process itself runs as 4242.
    const uid_t other = ::geteuid() == 4242 ? 4243 : 4242; // nobody's
    // When the tests run as root, User and Root both give 0, and their rows then check the same
    // case twice.
    auto uidOf = [&](Owner owner) { return owner == Owner::User ? ::geteuid() : owner == Owner::Root ? 0 : other; };
    const QString marker = tmp_.path() + "/opened";
    qputenv("TV_ADDONRY_MARKER", QFile::encodeName(marker));
    QLoggingCategory::setFilterRules("tarvic.addonry.warning=false"); // 60 skips to tell of

    // What the group may write (0775) is the owner's alone where the group's one member is its
    // owner (the group of the test's files is the user's private group, or root's group as root).
    const auto closedToOthers = [](const QByteArray& name) {
        // Mode, owner and group are read back from the file after chmod and chown, so the group is
        // judged against the new owner. Mode 0755 passes, 0777 does not, and 0775 passes only if
        // the file's group has its present owner as sole member, which can change when the file is
        // given to root while its group stays.
        struct stat st {};
        EXPECT_EQ(::stat(name.constData(), &st), 0);
        return (st.st_mode & 0777) == 0755
               || ((st.st_mode & 0777) == 0775 && platform::groupOfOwnerAlone(st.st_gid, st.st_uid));
    };
    // `row` counts all combinations, 3 owners by 3 modes for the folder times the same for the
    // file, 81 in all; `ran` counts those whose owners could be set. Each row gets a new folder,
    // so no owner or mode is carried over from the row before.
    int row = 0, ran = 0;
    for (Owner folderOwner : {Owner::User, Owner::Root, Owner::Other}) {
        for (mode_t folderMode : {0755, 0775, 0777}) {
            for (Owner fileOwner : {Owner::User, Owner::Root, Owner::Other}) {
                for (mode_t fileMode : {0755, 0775, 0777}) {
                    const QString dir = folder(QString("row%1").arg(++row));
                    const QString file = dir + "/plugin.so";
                    ASSERT_TRUE(copyFixture("libmarker.so", dir, "plugin.so"));
                    const QByteArray dirName = QFile::encodeName(dir), fileName = QFile::encodeName(file);
                    ASSERT_EQ(::chmod(dirName.constData(), folderMode), 0);
                    ASSERT_EQ(::chmod(fileName.constData(), fileMode), 0);
                    // Giving a file to its present owner is allowed to everyone, so an ordinary
                    // user still runs the rows with User for both owners, 9 of the 81. The group
                    // id -1 leaves the group as it is, which closedToOthers relies on.
                    if (::chown(fileName.constData(), uidOf(fileOwner), gid_t(-1)) != 0
                        || ::chown(dirName.constData(), uidOf(folderOwner), gid_t(-1)) != 0)
                        continue; // only root gives files away
                    ++ran;
                    // The expected answer is the rule written out a second time: neither owner may
                    // be a stranger, and neither the folder nor the file may be writable by anyone
                    // else. One failing part is enough for a refusal.
                    const bool trusted = folderOwner != Owner::Other && fileOwner != Owner::Other
                        && closedToOthers(dirName) && closedToOthers(fileName);
                    SCOPED_TRACE(testing::Message() << "folder owner " << int(folderOwner) << " mode " << std::oct
                                                    << folderMode << ", file owner " << std::dec << int(fileOwner)
                                                    << " mode " << std::oct << fileMode);
                    // A marker from an earlier row would look like a fresh load, so it is removed
                    // before each of the two attempts.
                    QFile::remove(marker);
                    const qsizetype from = mark();
                    addonry()->LoadPluginsFromPath(QDir(dir), "EchoInterface", 0x01000000);
                    EXPECT_EQ(QFile::exists(marker), trusted);
                    // The pattern covers a refused folder ("not searched") and a refused file
                    // ("not loaded"). A refused folder is not gone into, so even a row where both
                    // break the rule gives one line, not two.
                    const QStringList skipped = logSince(from).filter(QRegularExpression(": not (loaded|searched), "));
                    EXPECT_EQ(skipped.size(), trusted ? 0 : 1) << logSince(from).join('\n').toStdString();
                    // A file asked for by name is held to the same rule.
                    QFile::remove(marker);
                    // The answer is null in every row, because the marker library does not
                    // describe itself as a plug-in even when it is opened. The marker file is
                    // therefore what tells a refusal from a failed description.
                    EXPECT_EQ(addonry()->getPlugin(file), nullptr);
                    EXPECT_EQ(QFile::exists(marker), trusted);
                }
            }
        }
    }
    qunsetenv("TV_ADDONRY_MARKER");
    QLoggingCategory::setFilterRules({});
    // The rows that could be set up have been checked by now, and a failure among them still
    // counts. The skip makes it visible that the table was not covered in full.
    if (ran < row)
        GTEST_SKIP() << "ran " << ran << " of " << row << " rows: files cannot be given to root or another user here";
}

// The folder is the cause in both cases, so both lines give its path and mode as the reason. They
// differ in their subject: a search names the folder as "not searched", a direct request names the
// file as "not loaded".
TEST_F(AddonryTest, TheSkipLinesSayWhy)
{
    const QString shared = folder("shared");
    ASSERT_TRUE(copyFixture("libmarker.so", shared, "plugin.so"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    qsizetype from = mark();
    addonry()->LoadPluginsFromPath(QDir(shared), "EchoInterface", 0x01000000);
    EXPECT_EQ(logSince(from).last(),
              kIndent + shared + ": not searched, " + shared + " is writable by group or others (mode 0777)<br>");
    from = mark();
    EXPECT_EQ(addonry()->getPlugin(shared + "/plugin.so"), nullptr);
    EXPECT_EQ(logSince(from), QStringList{kIndent + shared + "/plugin.so: not loaded, " + shared
                                          + " is writable by group or others (mode 0777)<br>"});
}

// What the rule refused is kept once each, in the order met, and told by refused() the first time:
// a search folder refused at every search, and a plug-in refused when a user loads it, its file
// opened to others since it was described.
TEST_F(AddonryTest, EachRefusalIsKeptAndToldOnce)
{
    QSignalSpy told(addonry(), &Addonry::refused);
    // The list of refusals keeps growing over the whole program, so the test compares what follows
    // this length. Its folders lie in a temporary directory with a fresh name, so the texts cannot
    // have been told by an earlier test.
    const qsizetype before = addonry()->refusals().size();
    const QString shared = folder("shared");
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QString folderRefused = shared + ": not searched, " + shared + " is writable by group or others (mode 0777)";
    for (int search = 0; search < 2; ++search)
        addonry()->LoadPluginsFromPath(QDir(shared), "EchoInterface", 0x01000000);

    const QString dir = folder("changed");
    ASSERT_TRUE(copyFixture("echo_complete.so", dir));
    searchOnly({dir});
    const QList<Plugin*> found = addonry()->getPlugins("EchoInterface", 0x01000000, Addonry::Exact);
    ASSERT_EQ(found.size(), 1);
    const QString file = dir + "/echo_complete.so";
    // Mode 0757 lets others write but not the group, and the one phrase "group or others" has to
    // cover it. The change comes after the search accepted the file, so load() has to apply the
    // rule again and not rely on the earlier result.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0757), 0);
    const QString fileRefused = file + ": not loaded, " + file + " is writable by group or others (mode 0757)";
    const qsizetype from = mark();
    int user = 0;
    EXPECT_FALSE(found.first()->load(&user));
    EXPECT_EQ(logSince(from), QStringList{kIndent + fileRefused + "<br>"}) << "the search log tells it too";

    // Three attempts were refused, the folder twice and the file once, which leaves two entries.
    // These texts are bare, without the indent and the line break that the log adds.
    EXPECT_EQ(addonry()->refusals().mid(before), QStringList({folderRefused, fileRefused}));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told.at(0).at(0).toString(), folderRefused);
    EXPECT_EQ(told.at(1).at(0).toString(), fileRefused);
}

// The rule holds for the whole path: a folder further up that others can write lets them put
// anything in its place, so a plug-in folder below it is not searched and a file below it is not
// opened; a search folder missing from such a folder is told, since anybody could make it.
TEST_F(AddonryTest, AFolderFurtherUpThatOthersCanWriteIsHeldToTheRule)
{
    const QString open = folder("open");
    const QString plugins = open + "/plugins";
    ASSERT_TRUE(QDir().mkpath(plugins));
    ASSERT_TRUE(copyFixture("libmarker.so", plugins, "plugin.so"));
    // Only the upper folder is opened to others; plugins and the library in it keep their modes.
    // That is why the expected reason names `open`, although the folder or file asked for lies
    // further down.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString marker = tmp_.path() + "/opened";
    qputenv("TV_ADDONRY_MARKER", QFile::encodeName(marker));
    const QString refused = open + " is writable by group or others (mode 0777)";

    qsizetype from = mark();
    addonry()->LoadPluginsFromPath(QDir(plugins), "EchoInterface", 0x01000000);
    EXPECT_EQ(logSince(from).last(), kIndent + plugins + ": not searched, " + refused + "<br>");
    from = mark();
    EXPECT_EQ(addonry()->getPlugin(plugins + "/plugin.so"), nullptr);
    EXPECT_EQ(logSince(from), QStringList{kIndent + plugins + "/plugin.so: not loaded, " + refused + "<br>"});
    from = mark();
    addonry()->LoadPluginsFromPath(QDir(open + "/missing"), "EchoInterface", 0x01000000);
    EXPECT_EQ(logSince(from).last(), kIndent + open + "/missing: not searched, " + open + "/missing is missing and "
                                         + refused + "<br>");
    EXPECT_FALSE(QFile::exists(marker));
    qunsetenv("TV_ADDONRY_MARKER");
}

// The default directories depend on where the program and the manager library lie, so a probe
// program runs inside trees made for it, with copies of the libraries.
class DefaultPathsTest : public ::testing::Test {
protected:
    // The probe's output sorted by the words that begin each line. A field stays empty when the
    // probe printed no such line, so an empty list may be a result that a test expects.
    struct Probe {
        QStringList paths;
        QStringList found;
        QStringList searched;
        QString pluginFolder;
        QStringList log;
        QString library;
    };

    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }

    QString make(const QString& relative)
    {
        const QString path = tmp_.path() + "/" + relative;
        QDir().mkpath(path);
        return path;
    }
    static bool copy(const QString& from, const QString& toDir)
    {
        // QFile::copy does not overwrite: it returns false when the target is there already, so
        // each library is to be copied into a folder once.
        return QFile::copy(from, toDir + "/" + QFileInfo(from).fileName());
    }
    // The marker library goes in beside the real ones as bait: it lies in the library's own
    // folder, which must not be searched, so a marker file after the run means that it was. The
    // function returns void because the ASSERT macros need it, and a failure ends this function,
    // not the calling test.
    void installLibraries(const QString& libraryDir)
    {
        ASSERT_TRUE(copy(TV_ADDONRY_LIBRARY, libraryDir));
        ASSERT_TRUE(copy(TV_TRUSTED_LIBRARY, libraryDir)); // the rule for loaded code, which it links
        ASSERT_TRUE(copy(TV_INTERFACES_LIBRARY, libraryDir));
        ASSERT_TRUE(copy(TV_ECHO_LIBRARY, libraryDir));
        ASSERT_TRUE(copyFixture("libmarker.so", libraryDir));
    }
    Probe run(const QString& programDir, const QStringList& arguments = {})
    {
        const QString program = programDir + "/" + QFileInfo(TV_ADDONRY_PROBE).fileName();
        // A second run in the same tree finds the program in place and uses it again, since
        // copying over it would fail.
        EXPECT_TRUE(QFile::exists(program) || QFile::copy(TV_ADDONRY_PROBE, program));
        QProcess process;
        // The surroundings are inherited and only the marker's path is added, so the probe keeps
        // the settings it needs to start.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TV_ADDONRY_MARKER", marker());
        process.setProcessEnvironment(env);
        // The working directory is neither the program's folder nor the library's, so a default
        // folder found by way of the current directory would show up as a wrong path.
        process.setWorkingDirectory(tmp_.path());
        process.start(program, arguments);
        // The whole probe program: a hang ends at the test program's own limit first.
        EXPECT_TRUE(process.waitForFinished(tvtest::guardMs(std::chrono::minutes(10)))) << "the probe did not end";
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        Probe probe;
        for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
            // Everything after the first space is kept, so paths and log lines containing spaces
            // stay whole. The key "plugin folder" has two words and is cut one space later:
            // "plugin folder /a/plugins" gives "/a/plugins", where the first cut would leave
            // "folder /a/plugins".
            const QString value = line.section(' ', 1);
            if (line.startsWith("path "))
                probe.paths << value;
            else if (line.startsWith("found "))
                probe.found << value;
            else if (line.startsWith("searched "))
                probe.searched << value;
            else if (line.startsWith("plugin folder "))
                probe.pluginFolder = line.section(' ', 2);
            else if (line.startsWith("log "))
                probe.log << value;
            else if (line.startsWith("library "))
                probe.library = value;
        }
        return probe;
    }
    QString marker() const { return tmp_.path() + "/opened"; }
    // A program folder "app" beside a folder "plugins", holding the libraries and a folder
    // "plugins" with the echo plug-in; its path.
    QString programBesideTheLibrary()
    {
        const QString app = make("app");
        make("app/plugins");
        make("plugins");
        installLibraries(app);
        EXPECT_TRUE(copyFixture("echo_complete.so", app + "/plugins"));
        return app;
    }

    QTemporaryDir tmp_;
};

TEST_F(DefaultPathsTest, ProgramBesideTheLibraryGetsOnlyExistingPluginFolders)
{
    const QString app = programBesideTheLibrary();
    // More bait: the ending after the last dot is "1", so the search has to pass this file by
    // although its folder is searched.
    ASSERT_TRUE(copyFixture("libmarker.so", app + "/plugins", "libmarker.so.1"));

    const Probe probe = run(app, {"EchoInterface", "0x01000000"});
    EXPECT_EQ(probe.library, QFileInfo(app).canonicalFilePath());
    // Of the five places tried, the two that exist remain, written relative to the program:
    // "../plugins" is the folder beside app and "./plugins" the one inside it. The first is empty,
    // so the single find comes from the second.
    EXPECT_EQ(probe.paths, (QStringList{"../plugins", "./plugins"}));
    EXPECT_EQ(probe.found, QStringList{QFileInfo(app).canonicalFilePath() + "/plugins/echo_complete.so"});
    EXPECT_FALSE(QFile::exists(marker())) << "neither the program folder nor a versioned name is opened";
    ASSERT_GE(probe.log.size(), 2);
    const QString base = QFileInfo(tmp_.path()).canonicalFilePath();
    const QString dirs = QFileInfo(app).canonicalFilePath();
    // The entry fixes the order in which the places are tried: shared/plugins, plugins and
    // pluginsInternal beside the program's folder, then plugins and pluginsInternal within it.
    // Found places are set in italics, missing ones are not.
    EXPECT_EQ(probe.log[1], "<b>Searching standard paths...</b>"
                            "<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path not found: " + base + "/shared/plugins"
                            "<br><i>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path found: " + base + "/plugins</i>"
                            "<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path not found: " + base + "/pluginsInternal"
                            "<br><i>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path found: " + dirs + "/plugins</i>"
                            "<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path not found: " + dirs + "/pluginsInternal"
                            "<br><br>");
}

TEST_F(DefaultPathsTest, AManagerMadeBeforeTheApplicationBuildsItsDefaultsOnceItExists)
{
    const QString app = programBesideTheLibrary();
    // The same tree is probed twice, once with the manager made before the application object, and
    // the two runs must agree on paths, finds and log.
    const Probe early = run(app, {"--early", "EchoInterface", "0x01000000"});
    const Probe usual = run(app, {"EchoInterface", "0x01000000"});
    EXPECT_EQ(early.paths, (QStringList{"../plugins", "./plugins"}));
    EXPECT_EQ(early.found, usual.found);
    ASSERT_EQ(early.log.size(), usual.log.size());
    EXPECT_EQ(early.log.filter("Searching standard paths").size(), 1);
    // Before the application object exists, Qt gives an empty program folder, and the places tried
    // would read "/../shared/plugins" and the like. No such line may appear, which together with
    // the count of one above shows that the defaults were not built too early and then again.
    EXPECT_TRUE(early.log.filter("Path not found: /..").isEmpty()) << early.log.join('\n').toStdString();
    EXPECT_EQ(early.log[1], usual.log[1]);
}

TEST_F(DefaultPathsTest, ProgramElsewhereAddsTheLibraryPluginFolders)
{
    const QString bin = make("bin");
    const QString lib = make("lib/tarvic");
    make("lib/tarvic/plugins");
    installLibraries(lib);
    // Bait in the program's own folder, as installLibraries has put some in the library's folder;
    // a marker file after the run would mean that one of the two was searched.
    ASSERT_TRUE(copyFixture("libmarker.so", bin));
    ASSERT_TRUE(copyFixture("echo_complete.so", lib + "/plugins"));

    const Probe probe = run(bin, {"EchoInterface", "0x01000000"});
    const QString library = QFileInfo(lib).canonicalFilePath();
    EXPECT_EQ(probe.library, library);
    // The library's folder is not the program's here, so its plug-in folder is listed by its full
    // path, unlike the relative entries of a program beside the library.
    EXPECT_EQ(probe.paths, QStringList{library + "/plugins"});
    EXPECT_EQ(probe.found, QStringList{library + "/plugins/echo_complete.so"});
    EXPECT_FALSE(QFile::exists(marker())) << "the program's and the library's own folders are not searched";
    ASSERT_GE(probe.log.size(), 2);
    // Only the end of the entry is checked: the library's places come after those around the
    // program, and here pluginsInternal is tried before plugins, the reverse of the order at the
    // program.
    EXPECT_TRUE(probe.log[1].endsWith("<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path not found: " + library +
                                      "/pluginsInternal"
                                      "<br><i>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Path found: " + library +
                                      "/plugins</i><br><br>"))
        << probe.log[1].toStdString();
}

// The plug-in folder moved aside: no standard folder is there, and a message about a missing
// plug-in names the one folder where the plug-ins belong, not every place a plug-in could be.
TEST_F(DefaultPathsTest, WithoutAnyPluginFolderTheFolderWherePluginsBelongIsNamed)
{
    const QString bin = make("bin");
    const QString lib = make("lib/tarvic");
    installLibraries(lib);

    // Run without arguments, so the probe is given no interface to look for and reports just its
    // folders.
    const Probe probe = run(bin);
    const QString library = QFileInfo(lib).canonicalFilePath();
    EXPECT_TRUE(probe.paths.isEmpty()) << probe.paths.join(", ").toStdString();
    // The list of search paths is empty because missing folders are left out, yet `searched` still
    // has one entry, so a message to the user can name a place. It must be the same folder that
    // `pluginFolder` reports.
    EXPECT_EQ(probe.searched, QStringList{library + "/plugins"});
    EXPECT_EQ(probe.pluginFolder, library + "/plugins");
}

} // namespace
