/*
 * Acts on the search path table as a user would, by passing clicked cells to the model, and reads
 * the outcome from the cells and from the list of directories. The column of a click decides what
 * happens: the first browses, the second switches between absolute and relative, the third
 * deletes. One more row than there are paths is always shown, last, for adding. The model is the
 * process's single instance, so the fixture empties it around each test and takes back the
 * directory chooser.
 */
#include "addonry/PluginPathList.h"
#include "addonry/tests/QtTestApplication.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

class PluginPathListTest : public ::testing::Test {
protected:
    void SetUp() override { model()->setPaths({}); }
    void TearDown() override
    {
        // A chooser set by a test refers to that test's local variables, so it must not stay for
        // the next one.
        model()->setDirectoryChooser({});
        model()->setPaths({});
    }
    static PluginPathList* model() { return PluginPathList::instance(); }
    // A cell without a value gives an empty string here; tests that need to tell the two apart ask
    // data() for its validity instead.
    static QString text(int row, int column, int role = Qt::DisplayRole)
    {
        return model()->data(model()->index(row, column), role).toString();
    }
    static QStringList paths()
    {
        QStringList result;
        for (const QDir& dir : model()->getPaths())
            result << dir.path();
        return result;
    }
    static void click(int row, int column) { model()->itemClicked(model()->index(row, column)); }
    // Sets one path, toggles its type and returns what it became.
    static QString toggled(const QString& path)
    {
        model()->setPaths({QDir(path)});
        click(0, 1);
        // value(0) gives an empty string if the list is empty, so a toggle that lost the path
        // fails the comparison instead of reading past the end.
        return paths().value(0);
    }
    static QString program() { return QCoreApplication::applicationDirPath(); }
};

TEST_F(PluginPathListTest, EmptyListShowsTheAddRowWithToolTips)
{
    EXPECT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(model()->columnCount(), 3);
    EXPECT_EQ(text(0, 0), "add new Path");
    EXPECT_FALSE(model()->data(model()->index(0, 1)).isValid());
    EXPECT_FALSE(model()->data(model()->index(0, 2)).isValid());
    EXPECT_EQ(text(0, 0, Qt::ToolTipRole), "double-click to browse for plugin search path");
    EXPECT_EQ(text(0, 1, Qt::ToolTipRole), "double-click to toggle absolute/relativ path");
    EXPECT_EQ(text(0, 2, Qt::ToolTipRole), "double-click to delete path");
    // Row 1 lies beyond the add row, the only one in an empty list.
    EXPECT_FALSE(model()->data(model()->index(1, 0)).isValid());
    EXPECT_FALSE(model()->data(model()->index(0, 0), Qt::EditRole).isValid());
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), "Path");
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal).toString(), "Type");
    EXPECT_EQ(model()->headerData(2, Qt::Horizontal).toString(), "");
    EXPECT_EQ(model()->headerData(7, Qt::Horizontal).toString(), "");
    EXPECT_FALSE(model()->headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model()->flags(QModelIndex()), Qt::ItemIsEnabled);
    EXPECT_FALSE(model()->flags(model()->index(0, 0)) & Qt::ItemIsEditable);
}

TEST_F(PluginPathListTest, ShowsEachDirectoryWithItsType)
{
    model()->setPaths({QDir("../plugins"), QDir("/opt/tarvic/plugins")});
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(text(0, 0), "../plugins");
    EXPECT_EQ(text(0, 1), "rel");
    EXPECT_EQ(text(0, 2), "x");
    EXPECT_EQ(text(1, 0), "/opt/tarvic/plugins");
    EXPECT_EQ(text(1, 1), "abs");
    EXPECT_EQ(text(2, 0), "add new Path");
    EXPECT_EQ(text(1, 2, Qt::ToolTipRole), "double-click to delete path");
}

TEST_F(PluginPathListTest, DeletesARowAndKeepsTheAddRowLast)
{
    model()->setPaths({QDir("/a"), QDir("/b"), QDir("/c")});
    // The later paths move up by one, so the add row goes from row 3 to row 2, where the next
    // clicks find it.
    click(0, 2);
    EXPECT_EQ(paths(), (QStringList{"/b", "/c"}));
    EXPECT_EQ(text(2, 0), "add new Path");
    click(2, 2); // the add row
    click(2, 1);
    EXPECT_EQ(paths(), (QStringList{"/b", "/c"}));
}

TEST_F(PluginPathListTest, BrowsesThroughTheChooser)
{
    QString answer = "/chosen/one";
    QString caption;
    int asked = 0;
    // The answer is captured by reference, so changing the variable changes what the next click is
    // told.
    model()->setDirectoryChooser([&](const QString& c) {
        ++asked;
        caption = c;
        return answer;
    });
    model()->setPaths({QDir("/a"), QDir("/b")});

    click(2, 0); // add
    EXPECT_EQ(caption, "Select plugin directory");
    EXPECT_EQ(paths(), (QStringList{"/a", "/b", "/chosen/one"}));
    answer = "/replaced";
    click(0, 0);
    EXPECT_EQ(paths(), (QStringList{"/replaced", "/b", "/chosen/one"}));
    answer.clear(); // cancelled
    click(1, 0);
    click(3, 0);
    EXPECT_EQ(paths(), (QStringList{"/replaced", "/b", "/chosen/one"}));
    // Two clicks were answered and two cancelled. Cancelling still asks, but changes no path and
    // adds none.
    EXPECT_EQ(asked, 4);
    click(3, 1);
    click(3, 2);
    EXPECT_EQ(asked, 4) << "the add row's other columns ask nothing";
    EXPECT_EQ(model()->rowCount(), 4);
}

TEST_F(PluginPathListTest, TogglesBetweenAbsoluteAndRelativeToTheProgram)
{
    const QString parent = QDir::cleanPath(program() + "/..");
    // Real folders, one beside the program's folder and one inside it, with a unique ending in
    // place of the X's; only their names are known afterwards, hence dirName().
    QTemporaryDir sibling(parent + "/toggle-sibling-XXXXXX");
    QTemporaryDir child(program() + "/toggle-child-XXXXXX");
    ASSERT_TRUE(sibling.isValid() && child.isValid());
    const QString siblingName = QDir(sibling.path()).dirName();
    const QString childName = QDir(child.path()).dirName();

    struct Case {
        QString from;
        QString to;
    };
    // For a program in /p/bin, /p/s becomes "../s", /p/bin/c becomes "c" and /p/bin itself ".".
    // The way back resolves against the program's folder and cleans the result, so "./c/" becomes
    // /p/bin/c without the dot or the last slash. The last path does not exist and stays as it is.
    const Case cases[] = {
        {sibling.path(), "../" + siblingName},
        {child.path(), childName},
        {program(), "."},
        {"../" + siblingName, QDir::cleanPath(sibling.path())},
        {"./" + childName + "/", QDir::cleanPath(child.path())},
        {"/nonexistent-toggle-parent/a/b", "/nonexistent-toggle-parent/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toggled(c.from), c.to) << c.from.toStdString();

    // Twice returns the first form.
    EXPECT_EQ(toggled(toggled(child.path())), QDir::cleanPath(child.path()));
    EXPECT_EQ(toggled(toggled("../" + siblingName)), "../" + siblingName);
}

TEST_F(PluginPathListTest, UnchangedToggleAnnouncesNothing)
{
    model()->setPaths({QDir("/nonexistent-toggle-parent/x")});
    // The spies are made after setPaths(), so its own announcement is not counted.
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(model(), &QAbstractItemModel::layoutChanged);
    click(0, 1);
    EXPECT_EQ(resets.count() + layouts.count(), 0);
    click(0, 2);
    // The sum leaves open which of the two signals the model uses, but a deletion must send
    // exactly one. It also shows that the silence before was not due to deaf spies.
    EXPECT_EQ(resets.count() + layouts.count(), 1);
}

} // namespace
