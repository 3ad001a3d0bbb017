// The run-time binding of libRelayo.so: which library of the plug-in folders is bound, which is
// refused, and what a refused attempt leaves behind. Each test has a client of its own.
#include "plugins/renovo_pocklet/Relayo.h"
#include "plugins/renovo_pocklet/tests/FakeRelayoLibrary.h"

#include "addonry/Addonry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test hands the plug-in manager a list of folders with fake libraries, has its own client
// search them with load(), and then inspects the table of entry points and the error text. Which
// library won is found by calling through the table, since each callable fake reports a different
// first version byte. The folder list and the fakes' scripts are shared by the whole process, so
// the fixture resets the scripts before a test and the list after it.
QDir fake(const char* variant)
{
    return QDir(FakeRelayoLibrary::folder(variant));
}

bool allEmpty(const Relayo::EntryPoints& e)
{
    return !e.open && !e.close && !e.version && !e.hwConfig && !e.mac && !e.serial && !e.download && !e.downloadFpga;
}

// Not the opposite of allEmpty(): a half-filled table fails both checks.
bool allBound(const Relayo::EntryPoints& e)
{
    return e.open && e.close && e.version && e.hwConfig && e.mac && e.serial && e.download && e.downloadFpga;
}

// The first version byte the bound library reports: which fake it is, and which of its version
// functions was bound (10 + the mark for "COM_GetVersionReq").
int boundMark(const Relayo& relayo)
{
    // Calls through the table unchecked, so a load must have succeeded before.
    const Relayo::EntryPoints& e = relayo.entryPoints();
    COM_Handle handle = nullptr;
    // Zeroed so that a version call that writes nothing yields 0, which no test expects as a mark.
    uint8_t version[4] = {};
    // The fake's version function answers only for the handle that its open hands out, so this
    // call has to come first.
    e.open(&handle, "", 1500);
    e.version(handle, version);
    e.close(handle);
    return version[0];
}

class BindingTest : public ::testing::Test {
protected:
    // Only the variants that boundMark() calls into need this; the others are refused before any
    // call. The default script succeeds everywhere and writes its outputs, without which the mark
    // would stay 0.
    void SetUp() override
    {
        // Whatever other tests of the program scripted: the fakes answer with their values.
        for (const char* variant : {"complete", "second", "withreq"})
            FakeRelayoLibrary(variant).script({});
    }
    void TearDown() override { Addonry::getInstance()->setPluginPath({}); }
    // Replaces the folder list rather than adding to it, then searches: 0 means a library was
    // bound, -1 that none was.
    int loadFrom(const QList<QDir>& folders)
    {
        Addonry::getInstance()->setPluginPath(folders);
        return relayo.load();
    }

    // Googletest builds a new fixture for each test, so the table starts empty and nothing bound
    // by an earlier test or by Relayo::instance() shows here.
    Relayo relayo;
};

TEST_F(BindingTest, BindsALibraryWithTheVersionFunctionUnderItsShortNameAlone)
{
    ASSERT_EQ(loadFrom({fake("complete")}), 0) << relayo.errorString().toStdString();
    EXPECT_TRUE(allBound(relayo.entryPoints()));
    // The mark is 1 and not 11, so it came from COM_GetVersion.
    EXPECT_EQ(boundMark(relayo), 1);
    EXPECT_EQ(relayo.errorString(), "");
}

TEST_F(BindingTest, PrefersTheVersionFunctionUnderItsLongName)
{
    ASSERT_EQ(loadFrom({fake("withreq")}), 0);
    // This fake's mark is 3 and its long-named function reports 10 + 3; the short name would have
    // given 3.
    EXPECT_EQ(boundMark(relayo), 13);
}

struct RefusedCase {
    // Folder name of the fake and also the suffix of the test's name, so it has to be unique and
    // made of letters, digits or underscores.
    const char* variant;
    const char* missing;
};

class RefusedLibraryTest : public BindingTest, public ::testing::WithParamInterface<RefusedCase> {};

// Also the exports the plug-in never calls: such a library is not the one the device needs.
TEST_P(RefusedLibraryTest, IsRefusedAndLeavesTheTableEmpty)
{
    EXPECT_EQ(loadFrom({fake(GetParam().variant)}), -1);
    // A client that filled the table while resolving and stopped at the missing export would fail
    // here.
    EXPECT_TRUE(allEmpty(relayo.entryPoints())) << "nothing points into the unloaded library";
    EXPECT_TRUE(relayo.errorString().contains(GetParam().missing)) << relayo.errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Exports, RefusedLibraryTest,
                         ::testing::Values(RefusedCase{"noversion", "COM_GetVersion"},
                                           RefusedCase{"nodownload", "lacks COM_Download"},
                                           RefusedCase{"nofpga", "COM_Download_FPGA"},
                                           RefusedCase{"noserial", "COM_GetSerialReq"}),
                         [](const auto& info) { return std::string(info.param.variant); });

TEST_F(BindingTest, TakesTheEarlierOfTwoCompleteLibraries)
{
    ASSERT_EQ(loadFrom({fake("complete"), fake("second")}), 0);
    EXPECT_EQ(boundMark(relayo), 1);
    // The same client searches again: the new result replaces the library bound before, and the
    // swapped order shows that position decides, not the library.
    ASSERT_EQ(loadFrom({fake("second"), fake("complete")}), 0);
    EXPECT_EQ(boundMark(relayo), 2);
}

TEST_F(BindingTest, PassesOverAnIncompleteLibraryToALaterCompleteOne)
{
    ASSERT_EQ(loadFrom({fake("noserial"), fake("nodownload"), fake("second")}), 0);
    EXPECT_EQ(boundMark(relayo), 2);
    // The complaints about the two libraries passed over must not outlast the success.
    EXPECT_EQ(relayo.errorString(), "");
}

TEST_F(BindingTest, PassesOverFoldersWithoutTheLibrary)
{
    QTemporaryDir empty;
    // One folder exists but is empty, the other does not exist; neither may end the search.
    ASSERT_EQ(loadFrom({QDir(empty.path()), QDir(empty.path() + "/missing"), fake("complete")}), 0);
    EXPECT_EQ(boundMark(relayo), 1);
}

TEST_F(BindingTest, ReadsARelativeFolderBelowTheProgramsFolderNotTheCurrentOne)
{
    const QString relative = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(fake("second").path());
    ASSERT_TRUE(QDir(relative).isRelative());
    QTemporaryDir elsewhere;
    const QString before = QDir::currentPath();
    // Moves the current folder away, so that the relative path leads to the fake only when it is
    // read from the program's folder.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const int result = loadFrom({QDir(relative)});
    // Restored before the result is asserted, because a failing ASSERT_ returns at once and would
    // leave later tests in a temporary folder.
    QDir::setCurrent(before);
    ASSERT_EQ(result, 0) << relayo.errorString().toStdString();
    EXPECT_EQ(boundMark(relayo), 2);
}

TEST_F(BindingTest, FindsNothingInAnEmptyPathList)
{
    EXPECT_EQ(loadFrom({}), -1);
    EXPECT_TRUE(allEmpty(relayo.entryPoints()));
    EXPECT_TRUE(relayo.errorString().contains("no libRelayo.so in the plug-in folders"));
}

TEST_F(BindingTest, AFailedSearchKeepsTheLibraryBoundBefore)
{
    ASSERT_EQ(loadFrom({fake("second")}), 0);
    EXPECT_EQ(loadFrom({fake("noversion")}), -1);
    EXPECT_TRUE(allBound(relayo.entryPoints()));
    // Calling through the table shows that the earlier library is still loaded, not just that its
    // pointers were kept.
    EXPECT_EQ(boundMark(relayo), 2);
}

TEST_F(BindingTest, NeverLoadsALibraryOthersMayHavePutThere)
{
    QTemporaryDir shared;
    const QString folder = shared.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(folder));
    // A copy of a complete library, so the folder's permissions are the only ground for refusing
    // it.
    ASSERT_TRUE(QFile::copy(fake("second").filePath("libRelayo.so"), folder + "/libRelayo.so"));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteGroup | QFile::WriteOther));
    EXPECT_EQ(loadFrom({QDir(folder)}), -1);
    EXPECT_TRUE(relayo.errorString().contains("writable by group or others")) << relayo.errorString().toStdString();
    // The refusal covers that folder alone: the search goes on, and mark 1 instead of 2 shows that
    // the copy was passed over.
    ASSERT_EQ(loadFrom({QDir(folder), fake("complete")}), 0);
    EXPECT_EQ(boundMark(relayo), 1);
    // Missing from a folder others can write is no better: anybody could put it there.
    ASSERT_TRUE(QFile::remove(folder + "/libRelayo.so"));
    EXPECT_EQ(loadFrom({QDir(folder)}), -1);
    EXPECT_TRUE(relayo.errorString().contains(folder + "/libRelayo.so is missing and " + folder
                                              + " is writable by group or others"))
        << relayo.errorString().toStdString();
}

TEST_F(BindingTest, ResolvesOnlyFromALoadedLibrary)
{
    // Constructing a QLibrary only names the file; it is not loaded here, and resolve() has to
    // return -1 with the table still empty.
    QLibrary library(fake("nodownload").filePath("libRelayo.so"));
    EXPECT_EQ(relayo.resolve(library), -1);
    EXPECT_TRUE(allEmpty(relayo.entryPoints()));
}

TEST(RelayoClient, IsOnePerProcess)
{
    EXPECT_EQ(Relayo::instance(), Relayo::instance());
}

} // namespace
