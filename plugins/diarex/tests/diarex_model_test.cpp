// The log model: its bound of 1000 messages with counters that never fall, the kinds and how each
// is listed, shown, counted, coloured and drawn, the header, and the column settings section.
#include "addonry/tests/ModelChecks.h"
#include "plugins/diarex/Diarex.h"
#include "plugins/diarex/DiarexWidget.h"
#include "plugins/diarex/tests/DiarexTestSupport.h"

#include <QColor>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

using diarextest::Fill;
using diarextest::Section;

// Reaches indexes the model itself would never hand out.
class RawIndexes : public Diarex {
public:
    // createIndex() checks no bounds, so a test can name row 5 of a log with five rows and see how
    // data() itself answers an index past the end.
    QModelIndex raw(int row, int column) const { return createIndex(row, column); }
};

// Takes the way a view takes, index() first and data() on the result, so a check covers both;
// without a role it reads the displayed text or value.
QVariant Cell(const Diarex& log, int row, int column, int role = Qt::DisplayRole)
{
    return log.data(log.index(row, column), role);
}

// The oldest message still listed has the number messages - rows: 2500 messages with 1000 rows
// begin at "message 1500", while 1000 messages with 1000 rows still begin at "message 0".
struct BoundCase {
    int messages;
    int rows;
    QString first; // the oldest message listed
};

// The four cases lie just below, at, just above and far above the bound, each on a log of its own,
// so neither rows nor counters carry over from one case to the next.
TEST(DiarexModel, KeepsTheNewest1000AndCountsEveryMessage)
{
    const BoundCase cases[] = {
        {999, 999, "message 0"},
        {1000, 1000, "message 0"},
        {1001, 1000, "message 1"},
        {2500, 1000, "message 1500"},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.messages);
        Diarex log;
        // The checker reads every row at every change: it watches the last few messages only.
        std::unique_ptr<ModelChecks> checks;
        for (int i = 0; i < c.messages; ++i) {
            // With 1001 messages the checker starts at i = 998: it sees the two messages that
            // still fit and then the one that pushes "message 0" out, which is the step where the
            // rows shift.
            if (i == c.messages - 3)
                checks = std::make_unique<ModelChecks>(std::initializer_list<QAbstractItemModel*>{&log});
            log.logMessage("source", QString("message %1").arg(i), Diarex::Information);
        }
        EXPECT_EQ(log.rowCount(), c.rows);
        // The counter goes by what was logged and not by what is listed: after 2500 messages it
        // reads 2500 beside 1000 rows.
        EXPECT_EQ(log.informationCount(), quint32(c.messages));
        EXPECT_EQ(Cell(log, 0, Diarex::MessageColumn).toString(), c.first);
        EXPECT_EQ(Cell(log, c.rows - 1, Diarex::MessageColumn).toString(), QString("message %1").arg(c.messages - 1));
        EXPECT_TRUE(ModelChecks::complaints().isEmpty()) << ModelChecks::report();
    }
}

// The slots run directly within each emission, so the list holds the signals in the order they
// were sent. The row and reset signals are connected only to show that they stay silent: a
// listener has to work from the layout signals alone.
TEST(DiarexModel, EveryChangeIsOneLayoutChangeWithTheCountsBeforeIt)
{
    Diarex log;
    QStringList heard;
    QObject::connect(&log, &Diarex::layoutAboutToBeChanged, [&] { heard << "about"; });
    QObject::connect(&log, &Diarex::newMessageCount, [&](quint32 i, quint32 w, quint32 e) {
        heard << QString("count %1 %2 %3").arg(i).arg(w).arg(e);
    });
    QObject::connect(&log, &Diarex::layoutChanged, [&] { heard << "changed"; });
    QObject::connect(&log, &Diarex::rowsInserted, [&] { heard << "inserted"; });
    QObject::connect(&log, &Diarex::rowsRemoved, [&] { heard << "removed"; });
    QObject::connect(&log, &Diarex::modelReset, [&] { heard << "reset"; });

    log.logMessage("a", "b", Diarex::Warning);
    log.enabledChanged(true, false, true);
    log.update();
    log.clear();
    // Read in groups, one per call: the message gives about, count, changed; switching kinds gives
    // about and changed with no count, as no counter moves; update() repeats the current count 0 1
    // 0; clear() reports 0 0 0 before its layoutChanged.
    EXPECT_EQ(heard, QStringList({"about", "count 0 1 0", "changed", "about", "changed", "about", "count 0 1 0",
                                  "changed", "about", "count 0 0 0", "changed"}));
}

// One kind with what is expected of it. A counter of -1 matches none of the three positions, so
// such a kind must leave all three counters at 0.
struct KindCase {
    int type;
    bool shown;          // with every kind enabled
    int counter;         // 0 information, 1 warning, 2 error, -1 none
    Qt::GlobalColor colour;
    const char* icon;    // resource of the message column's decoration, null: none
};

TEST(DiarexModel, EachKindIsListedShownCountedColouredAndDrawn)
{
    const KindCase cases[] = {
        {0, true, -1, Qt::black, nullptr},
        {1, true, 0, Qt::black, ":/MessageIcons/info.png"},
        {2, true, 1, Qt::darkYellow, ":/MessageIcons/warning.png"},
        {3, true, 2, Qt::red, ":/MessageIcons/error.png"},
        {4, false, -1, Qt::black, nullptr},
        {-1, false, -1, Qt::black, nullptr},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.type);
        Diarex log;
        log.logMessage("source", "text", c.type);
        // Kinds 4 and -1 get a row as well: being listed does not depend on being shown, which is
        // a separate value in the shown column.
        ASSERT_EQ(log.rowCount(), 1);
        EXPECT_EQ(Cell(log, 0, Diarex::TypeColumn), QVariant(c.type));
        EXPECT_EQ(Cell(log, 0, Diarex::ShownColumn), QVariant(c.shown));
        // With every kind switched off only kind 0 stays.
        log.enabledChanged(false, false, false);
        EXPECT_EQ(Cell(log, 0, Diarex::ShownColumn).toBool(), c.type == 0);

        // The order information, warning, error has to match the numbering of KindCase::counter,
        // since the loop compares by position.
        const quint32 counts[] = {log.informationCount(), log.warningCount(), log.errorCount()};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(counts[k], k == c.counter ? 1u : 0u) << "counter " << k;

        // The colour belongs to the whole row, so it is checked in the columns that no view
        // displays too.
        for (int column = 0; column < Diarex::kColumns; ++column)
            EXPECT_EQ(Cell(log, 0, column, Qt::ForegroundRole).value<QColor>(), QColor(c.colour)) << column;

        const QVariant icon = Cell(log, 0, Diarex::MessageColumn, Qt::DecorationRole);
        if (c.icon == nullptr) {
            EXPECT_FALSE(icon.isValid());
        } else {
            ASSERT_TRUE(icon.isValid());
            // QIcon has no equality operator, so both icons are drawn at 16 by 16 and their pixels
            // compared. Two icons without a picture would compare equal too, hence the check for
            // null that follows.
            EXPECT_EQ(icon.value<QIcon>().pixmap(16, 16).toImage(), QIcon(c.icon).pixmap(16, 16).toImage());
            EXPECT_FALSE(icon.value<QIcon>().isNull());
        }
        // Column 2, the message column, is left out because it alone may carry the icon.
        for (int column : {0, 1, 3, 4, 5})
            EXPECT_FALSE(Cell(log, 0, column, Qt::DecorationRole).isValid()) << column;
    }
}

// invokeMethod() looks the slot up by name and argument types while the program runs, so the call
// works only as long as a signature with two strings is registered in the meta-object.
TEST(DiarexModel, TheTwoArgumentFormListsAnInformation)
{
    Diarex log;
    // As a host connects a component that declares only the two-argument signal.
    ASSERT_TRUE(QMetaObject::invokeMethod(&log, "logMessage", Q_ARG(QString, "source"), Q_ARG(QString, "text")));
    EXPECT_EQ(log.rowCount(), 1);
    EXPECT_EQ(Cell(log, 0, Diarex::TypeColumn).toInt(), 1);
    EXPECT_EQ(log.informationCount(), 1u);
    // indexOfSlot() gives -1 for an unknown signature. Both forms have to be found by their text,
    // because a connection made by name depends on exactly these signatures.
    ASSERT_GE(log.metaObject()->indexOfSlot("logMessage(QString,QString,int)"), 0);
    ASSERT_GE(log.metaObject()->indexOfSlot("logMessage(QString,QString)"), 0);
}

TEST(DiarexModel, ColumnsTextsAndTheEndsOfTheTable)
{
    RawIndexes log;
    // The listed text has whole seconds only: a message logged at 12:00:05.700 reads back as
    // 12:00:05. Without the second taken off here, that stamp would seem older than the start of
    // the test.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    Fill(log, {1, 2, 3, 1, 1});
    EXPECT_EQ(log.columnCount(), 6);
    // A valid parent has no rows below it, which keeps the table flat for a tree view that asks
    // for children.
    EXPECT_EQ(log.rowCount(log.index(0, 0)), 0);
    const QDateTime stamp =
        QDateTime::fromString(Cell(log, 0, Diarex::TimestampColumn).toString(), "yyyy-MM-dd hh:mm:ss");
    EXPECT_TRUE(stamp.isValid());
    EXPECT_GE(stamp, before);
    EXPECT_EQ(Cell(log, 2, Diarex::SourceColumn).toString(), "test");
    EXPECT_EQ(Cell(log, 2, Diarex::MessageColumn).toString(), "message 2");
    // The reserved column counts towards columnCount() but holds no value; column 6 is the first
    // one beyond the table. Both read as invalid.
    EXPECT_FALSE(Cell(log, 2, Diarex::ReservedColumn).isValid());
    EXPECT_FALSE(Cell(log, 2, 6).isValid());
    // A message wider than its column (a file's path before a parse error's line and column) is
    // read whole as the tool-tip of any shown cell of its row.
    for (const int column : {Diarex::TimestampColumn, Diarex::SourceColumn, Diarex::MessageColumn})
        EXPECT_EQ(Cell(log, 2, column, Qt::ToolTipRole).toString(), "message 2") << column;
    EXPECT_FALSE(Cell(log, 2, Diarex::TypeColumn, Qt::ToolTipRole).isValid());
    // Row 5 of 5 messages.
    EXPECT_FALSE(log.data(log.raw(5, 0)).isValid());
    EXPECT_FALSE(log.data(QModelIndex()).isValid());

    EXPECT_EQ(log.flags(QModelIndex()), Qt::ItemIsEnabled);
    // ItemNeverHasChildren tells a tree view that it need not look for children below a row.
    EXPECT_EQ(log.flags(log.index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
}

struct HeaderCase {
    int section;
    Qt::Orientation orientation;
    int role;
    QVariant expected;
};

// Sections 3 and 4 give a valid but empty text, whereas the vertical header and roles such as the
// tool-tip give no value at all.
TEST(DiarexModel, HeaderEndsWithAnEmptyText)
{
    const HeaderCase cases[] = {
        {0, Qt::Horizontal, Qt::DisplayRole, QString("Timestamp")},
        {1, Qt::Horizontal, Qt::DisplayRole, QString("Source")},
        {2, Qt::Horizontal, Qt::DisplayRole, QString("Message")},
        {3, Qt::Horizontal, Qt::DisplayRole, QString("")},
        {4, Qt::Horizontal, Qt::DisplayRole, QString("")},
        {0, Qt::Vertical, Qt::DisplayRole, QVariant()},
        {0, Qt::Horizontal, Qt::ToolTipRole, QVariant()},
    };
    Diarex log;
    for (const HeaderCase& c : cases) {
        const QVariant header = log.headerData(c.section, c.orientation, c.role);
        // Validity is compared by itself so that an empty text and a missing value cannot pass for
        // each other.
        EXPECT_EQ(header.isValid(), c.expected.isValid()) << c.section;
        EXPECT_EQ(header, c.expected) << c.section;
    }
}

TEST(DiarexModel, ClearEmptiesAndKeepsTheKindsAndColumns)
{
    Diarex log;
    QDomDocument document;
    QDomElement section = Section(document, "<Source visible='0'/>");
    log.load(section);
    Fill(log, {1, 2, 3});
    log.enabledChanged(true, false, true);
    // The spy starts after Fill(), whose messages send counts of their own; the single emission
    // found below therefore comes from clear().
    QSignalSpy counts(&log, &Diarex::newMessageCount);
    log.clear();
    EXPECT_EQ(log.rowCount(), 0);
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0], QVariantList({0u, 0u, 0u}));
    // Still switched off and hidden.
    log.logMessage("s", "m", 2);
    // The new warning is row 0 of the emptied log. It is listed but not shown, because warnings
    // were switched off before the clear and clear() leaves that switch alone.
    EXPECT_FALSE(Cell(log, 0, Diarex::ShownColumn).toBool());
    EXPECT_FALSE(log.columnSettings()[1].visible);
}

TEST(DiarexModel, AnIndexStaysOnItsMessageWhenTheOldestGoes)
{
    Diarex log;
    for (int i = 0; i < Diarex::kMaxMessages; ++i)
        log.logMessage("s", QString("message %1").arg(i), 1);
    ModelChecks checks{&log};
    const QPersistentModelIndex oldest(log.index(0, 0));
    const QPersistentModelIndex chosen(log.index(500, 2));
    // The log is full, so this message drops row 0 and moves the others up by one: "message 500"
    // goes from row 500 to 499. As the model announces a layout change and no removed row, it must
    // move the persistent indexes itself; otherwise they would point at the neighbouring message.
    log.logMessage("s", "newest", 1);
    EXPECT_FALSE(oldest.isValid());
    ASSERT_TRUE(chosen.isValid());
    EXPECT_EQ(chosen.row(), 499);
    EXPECT_EQ(chosen.data().toString(), "message 500");
    log.clear();
    EXPECT_FALSE(chosen.isValid());
    EXPECT_TRUE(ModelChecks::complaints().isEmpty()) << ModelChecks::report();
}

// The column settings are saved from the view, so a log that never had a widget leaves the section
// without children and writes no defaults into it.
TEST(DiarexModel, NothingIsSavedBeforeTheWidgetExists)
{
    Diarex log;
    QDomDocument document;
    QDomElement section = Section(document);
    log.save(section);
    EXPECT_FALSE(section.hasChildNodes());
}

// The parent given with the second request is ignored: the same widget comes back and stays with
// its first parent, so a caller must not count on having received a widget of its own.
TEST(DiarexModel, TheSecondWidgetRequestReturnsTheFirst)
{
    Diarex log;
    QWidget first;
    QWidget second;
    QWidget* widget = log.getWidget(&first);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parent(), &first);
    EXPECT_EQ(log.getWidget(&second), widget);
    EXPECT_EQ(widget->parent(), &first);
}

// The expected visibility is for columns 0 to 2 in order. A column without an element in the
// section stays shown.
struct LoadCase {
    const char* name;
    const char* section;
    bool widgetFirst; // the widget exists before the load
    std::array<bool, 3> visible;
};

// Settings may be loaded before or after the view is built and must have the same effect. The text
// "yes" is no number, reads as 0 and so hides its column, while the columns not named beside it
// stay visible.
TEST(DiarexModel, LoadedColumnsReachTheViewNowOrWhenItIsBuilt)
{
    const LoadCase cases[] = {
        {"no Source element", "<Timestamp visible='1'/><Message visible='1'/>", true, {true, true, true}},
        {"Message hidden, widget first", "<Message visible='0'/>", true, {true, true, false}},
        {"Message hidden, widget later", "<Message visible='0'/>", false, {true, true, false}},
        {"no number reads as hidden", "<Source visible='yes'/>", false, {true, false, true}},
        {"everything hidden", "<Timestamp visible='0'/><Source visible='0'/><Message visible='0'/>", true,
         {false, false, false}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Diarex log;
        QWidget host;
        if (c.widgetFirst)
            log.getWidget(&host);
        QDomDocument document;
        QDomElement section = Section(document, c.section);
        log.load(section);
        // Where the widget was not built before the load, this call builds it, and the settings
        // kept by the log must reach the new view. In the other cases it returns the existing
        // widget.
        auto* widget = static_cast<DiarexWidget*>(log.getWidget(&host));
        auto* view = widget->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(!view->isColumnHidden(column), c.visible[size_t(column)]) << column;
    }
}

TEST(DiarexModel, SavedColumnsLoadBack)
{
    QWidget host;
    Diarex log;
    auto* widget = static_cast<DiarexWidget*>(log.getWidget(&host));
    auto* view = widget->findChild<QTreeView*>("treeView");
    // The changes go straight to the view, past the menu and setColumnSettings(), so the save has
    // to read the view's actual state.
    view->setColumnHidden(1, true);
    view->setColumnWidth(2, 321);
    QDomDocument document;
    QDomElement section = Section(document);
    log.save(section);
    QStringList saved;
    for (QDomElement e = section.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        saved << QString("%1 %2 %3").arg(e.tagName(), e.attribute("visible"), e.attribute("size"));
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[0], QString("Timestamp 1 %1").arg(view->columnWidth(0)));
    // A hidden column reports width 0 in Qt, so its saved size is 0 as well. That value must not
    // be applied as a width on loading, which is why setColumnSettings() takes only widths above
    // 0.
    EXPECT_EQ(saved[1], QString("Source 0 %1").arg(view->columnWidth(1)));
    EXPECT_EQ(saved[2], "Message 1 321");

    QWidget other;
    Diarex restored;
    restored.load(section);
    auto* again = static_cast<DiarexWidget*>(restored.getWidget(&other))->findChild<QTreeView*>("treeView");
    EXPECT_TRUE(again->isColumnHidden(1));
    EXPECT_EQ(again->columnWidth(2), 321);
}

} // namespace
