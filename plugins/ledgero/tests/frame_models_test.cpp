// The continuous and the stacked frame model: rows, cells, refresh, persistent indexes, and a
// view reading them while they change.
#include "packet/PacketRun.h"
#include "plugins/ledgero/FrameModelList.h"
#include "plugins/ledgero/FrameModelStacked.h"
#include "plugins/ledgero/tests/LedgeroTestSupport.h"
#include "plugins/ledgero/tests/TraceRecords.h"
#include "testsupport/TestTime.h"

#include <QItemSelectionModel>
#include <QMetaMethod>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

using ledgerotest::Add;
using ledgerotest::ModelChecks;
using ledgerotest::Same;
using namespace tracetest;

// Record i of a numbered run: CAN frames whose time stamps tell them apart.
TarvicPacket Numbered(uint32_t i)
{
    // Only the stamp keeps records 0 and 256 apart: the identifier repeats every 8 records and the
    // payload every 256, since round * 7 is cut to a byte. With eight identifiers the stacked
    // model gets few rows, however long the run is.
    return Can(0x100 + i % 8, 0, 8, i, i);
}

// Both models under Qt's checker for the whole test, with the layout changes counted.
class Models : public ::testing::Test {
public:
    FrameModelList list;
    FrameModelStacked stacked;
    // Members are destroyed in reverse order, so the checkers go before the models they watch;
    // TearDown() normally drops them earlier still.
    std::unique_ptr<ModelChecks> checks = std::make_unique<ModelChecks>(
        std::initializer_list<QAbstractItemModel*>{&list, &stacked});
    QSignalSpy listLayouts{&list, &QAbstractItemModel::layoutChanged};
    QSignalSpy stackedLayouts{&stacked, &QAbstractItemModel::layoutChanged};

    void TearDown() override
    {
        // The checkers are dropped before the verdict is read; complaints() is static and can
        // still be asked once they are gone.
        checks.reset();
        EXPECT_TRUE(ModelChecks::complaints().isEmpty()) << ModelChecks::report();
    }

    // Add() takes its record by value, so each model is handed the address of a temporary that
    // ends with the call. A model has to keep a copy, not the pointer.
    void addToBoth(const TarvicPacket& record)
    {
        Add(list, record);
        Add(stacked, record);
    }
    // Returns the records in the order they went in: added[i] is Numbered(first + i), so a test
    // can work out which record a row must hold. New keys still need stacked.update() before they
    // have rows.
    std::vector<TarvicPacket> addNumbered(uint32_t count, uint32_t first = 0)
    {
        std::vector<TarvicPacket> added;
        added.reserve(count);
        for (uint32_t i = first; i < first + count; ++i) {
            added.push_back(Numbered(i));
            addToBoth(added.back());
        }
        return added;
    }
    // An invalid variant reads as an empty string here, so a test that must tell a missing cell
    // from an empty one calls data() and isValid() itself.
    static QString cell(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole)
    {
        return model.data(model.index(row, column), role).toString();
    }
};

// One row of the table: a test name and a body that runs on the fixture. An ASSERT in a body
// leaves only that body, which is enough because Hold does nothing after it.
struct EdgeCase {
    const char* name;
    std::function<void(Models&)> run;
};

// Each case runs on a fixture object of its own, so it begins with two empty models and ends with
// the checkers' verdict.
class ModelEdgeCases : public Models, public ::testing::WithParamInterface<EdgeCase> {};

const EdgeCase kEdgeCases[] = {
    {"WhileRefreshingTheNewest500RowsThenEveryRowAfterStop",
     [](Models& m) {
         m.list.start();
         // 600 records against a window of 500 leave the first 100 out, so row r holds added[100 +
         // r]. The continuous model counts rows as they are added; no update() is needed. The
         // hidden 100 are kept and come back with stop().
         const auto added = m.addNumbered(600);
         EXPECT_EQ(m.list.rowCount(), 500);
         EXPECT_TRUE(Same(m.list.record(0), added[100])) << "row 0 is the 101st record";
         EXPECT_TRUE(Same(m.list.record(499), added[599]));
         EXPECT_EQ(m.cell(m.list, 0, 0), added[100].timestampText());
         m.list.stop();
         EXPECT_EQ(m.list.rowCount(), 600);
         EXPECT_TRUE(Same(m.list.record(0), added[0]));
         EXPECT_TRUE(Same(m.list.record(599), added[599]));
     }},
    {"IdleKeepsTheLatest10000OldestFirst",
     [](Models& m) {
         // One record more than the table holds: added[0] drops out and row r holds added[r + 1],
         // up to row 9,999 with added[10,000]. Asking for the row after that gives null, not the
         // oldest record again.
         const auto added = m.addNumbered(10'001);
         EXPECT_EQ(m.list.rowCount(), 10'000);
         EXPECT_TRUE(Same(m.list.record(0), added[1]));
         EXPECT_TRUE(Same(m.list.record(9'999), added[10'000]));
         EXPECT_EQ(m.list.record(10'000), nullptr);
     }},
    {"ClearWhileRefreshingLeavesNoRowsUntilTheNextRecord",
     [](Models& m) {
         m.list.start();
         m.stacked.start();
         m.addNumbered(50);
         // Without this refresh the stacked model would have no rows yet, and clearing it would
         // prove only that waiting keys are dropped.
         m.stacked.update();
         m.list.clear();
         m.stacked.clear();
         EXPECT_EQ(m.list.rowCount(), 0);
         EXPECT_EQ(m.stacked.rowCount(), 0);
         EXPECT_EQ(m.stacked.keyCount(), 0);
         // A record unlike the fifty before it, so a leftover row or key could not pass for it.
         // Both models are still started: clear() does not stop them.
         const TarvicPacket next = Status(1, 0, 77);
         m.addToBoth(next);
         m.stacked.update();
         EXPECT_EQ(m.list.rowCount(), 1);
         EXPECT_TRUE(Same(m.list.record(0), next));
         EXPECT_EQ(m.stacked.rowCount(), 1);
         EXPECT_TRUE(Same(m.stacked.record(0), next));
     }},
    {"EqualKeysShowOneRowWithTheLaterRecord",
     [](Models& m) {
         // The two frames differ in cycle, stamp and payload but share frame id, channel and
         // controller, and their keys are equal. The cell "5.04" is frame id 5 with the later
         // cycle, 4, in two digits.
         const TarvicPacket first = FlexRay(5, 1, 0, 3, 4, 1000, 1);
         const TarvicPacket later = FlexRay(5, 1, 0, 4, 4, 2000, 2);
         ASSERT_EQ(*first.key(), *later.key());
         m.addToBoth(first);
         m.addToBoth(later);
         m.stacked.update();
         EXPECT_EQ(m.stacked.rowCount(), 1);
         EXPECT_TRUE(Same(m.stacked.record(0), later));
         EXPECT_EQ(m.cell(m.stacked, 0, 1), "5.04");
         EXPECT_EQ(m.list.rowCount(), 2);
     }},
    {"TheLatestRecordOfEachKeyStaysAcrossManyRecords",
     [](Models& m) {
         // Placeholders, each overwritten in the first three turns. The 203 records end with
         // numbers 200, 201 and 202, so the rows must show 201, 202 and 200, the last ones with
         // remainders 0, 1 and 2.
         std::vector<TarvicPacket> latest(3, TarvicPacket(nullptr));
         for (uint32_t i = 0; i < 203; ++i) {
             latest[i % 3] = Can(0x200 + i % 3, 1, 8, i, i);
             Add(m.stacked, latest[i % 3]);
             // The refresh in the middle gives the keys their rows, so the later records go to
             // rows already shown. That is why the checks after the loop need no further update().
             if (i == 100)
                 m.stacked.update();
         }
         ASSERT_EQ(m.stacked.rowCount(), 3);
         for (int row = 0; row < 3; ++row)
             EXPECT_TRUE(Same(m.stacked.record(row), latest[size_t(row)])) << "row " << row;
         EXPECT_EQ(m.cell(m.stacked, 2, 0), latest[2].timestampText());
     }},
    {"AKeyWithTheTopBitSetSortsLast",
     [](Models& m) {
         // As a signed number the key with only the top bit set would be the smallest and come
         // first; the expected order holds only for unsigned comparison. The keys are added out of
         // order so that arrival order cannot pass.
         const TarvicPacket base = Status(1, 0, 1);
         for (uint64_t key : {uint64_t(1) << 63, uint64_t(5), uint64_t(0x7FFFFFFFFFFFFFFF), uint64_t(0)})
             Add(m.stacked, WithKey(base, key));
         m.stacked.update();
         ASSERT_EQ(m.stacked.rowCount(), 4);
         const uint64_t expected[] = {0, 5, 0x7FFFFFFFFFFFFFFF, uint64_t(1) << 63};
         for (int row = 0; row < 4; ++row)
             EXPECT_EQ(*m.stacked.record(row)->key(), expected[row]) << "row " << row;
     }},
    {"NoCellBeyondTheColumnsTheRowsOrTheDisplayRole",
     [](Models& m) {
         m.addNumbered(3);
         m.stacked.update();
         for (FrameModelBase* model : {static_cast<FrameModelBase*>(&m.list), static_cast<FrameModelBase*>(&m.stacked)}) {
             SCOPED_TRACE(model->metaObject()->className());
             const int rows = model->rowCount();
             // Keeps the checks below from passing on an empty table, and guarantees that
             // list.record(0), dereferenced further down, is there.
             ASSERT_GT(rows, 0);
             EXPECT_TRUE(model->data(model->index(0, 6)).isValid());
             EXPECT_FALSE(model->data(model->index(0, 7)).isValid());
             EXPECT_FALSE(model->data(model->index(rows, 0)).isValid());
             EXPECT_FALSE(model->data(model->index(-1, 0)).isValid());
             EXPECT_FALSE(model->data(QModelIndex()).isValid());
             for (int role : {Qt::EditRole, Qt::ToolTipRole, Qt::DecorationRole, Qt::ForegroundRole,
                              Qt::TextAlignmentRole, Qt::BackgroundRole, Qt::UserRole})
                 EXPECT_FALSE(model->data(model->index(0, 0), role).isValid()) << "role " << role;
             // cellText() takes a record and a column without a model index, so it has to check
             // the column range itself. The record may come from either model; the continuous
             // one's serves both.
             EXPECT_FALSE(model->cellText(*m.list.record(0), 7).isValid());
             EXPECT_FALSE(model->cellText(*m.list.record(0), -1).isValid());
         }
         // An index of the other model names no cell here.
         EXPECT_FALSE(m.stacked.data(m.list.index(0, 0)).isValid());
     }},
    {"HeadersOfTheSevenColumnsThenRowNumbers",
     [](Models& m) {
         const char* headers[] = {"Timestamp", "ID.Cycle", "Ch", "Length", "Data", "Flags", "HeaderCrc"};
         for (int section = 0; section < 7; ++section) {
             EXPECT_EQ(m.list.headerData(section, Qt::Horizontal).toString(), headers[section]);
             EXPECT_EQ(m.stacked.headerData(section, Qt::Horizontal).toString(), headers[section]);
         }
         // Past the seven titled columns a horizontal header falls back to "Row" and the section
         // number instead of an empty value.
         EXPECT_EQ(m.list.headerData(7, Qt::Horizontal).toString(), "Row 7");
         EXPECT_FALSE(m.list.headerData(0, Qt::Vertical).isValid());
         EXPECT_FALSE(m.stacked.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
         EXPECT_EQ(m.list.columnCount(), 7);
         EXPECT_EQ(m.list.flags(QModelIndex()), Qt::ItemIsEnabled);
         m.addNumbered(1);
         EXPECT_EQ(m.list.flags(m.list.index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
     }},
    {"BaseTenChangesOnlyTheDataColumnInOneRefresh",
     [](Models& m) {
         // In round 0 the payload bytes are 0, 13, 26 and 39, or 00 0d 1a 27 in hex. Each word
         // shows its second byte first: 0d00 and 271a, which are 3328 and 10010 in base ten.
         m.addToBoth(FlexRay(9, 2, 1, 5, 2, 42, 0));
         m.stacked.update();
         QStringList before;
         for (int column = 0; column < 7; ++column)
             before << m.cell(m.list, 0, column);
         // Forgets the refreshes so far, so the count after setBase() is that call's alone.
         m.listLayouts.clear();
         m.list.setBase(10);
         EXPECT_EQ(m.listLayouts.count(), 1);
         EXPECT_EQ(m.list.base(), 10);
         for (int column = 0; column < 7; ++column) {
             if (column != 4) {
                 EXPECT_EQ(m.cell(m.list, 0, column), before[column]) << "column " << column;
             }
         }
         EXPECT_EQ(before[4], "Rx: 0d00 271a ");
         EXPECT_EQ(m.cell(m.list, 0, 4), "Rx: 3328 10010 ");
         EXPECT_EQ(m.cell(m.stacked, 0, 4), before[4]) << "each model has its own base";
     }},
    {"NoRecordIsRefused",
     [](Models& m) {
         // Refusing null must also leave no trace: no row appears after the refresh, and the next
         // real record is taken as usual.
         EXPECT_FALSE(m.list.AddItem(nullptr));
         EXPECT_FALSE(m.stacked.AddItem(nullptr));
         m.stacked.update();
         EXPECT_EQ(m.list.rowCount(), 0);
         EXPECT_EQ(m.stacked.rowCount(), 0);
         EXPECT_TRUE(Add(m.list, Numbered(1)));
         EXPECT_TRUE(Add(m.stacked, Numbered(1)));
     }},
};

TEST_P(ModelEdgeCases, Hold)
{
    GetParam().run(*this);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ModelEdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Models, NewKeysAppearAtTheNextRefreshInKeyOrder)
{
    // 25,000 distinct keys, more than the 10,000 rows the continuous model keeps, show that the
    // stacked model is not cut at that number. The fixed seed repeats the same shuffle on every
    // run.
    std::vector<uint32_t> order(25'000);
    for (uint32_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(46));
    for (uint32_t k : order)
        Add(stacked, KeyedRecord(k));
    EXPECT_EQ(stacked.rowCount(), 0) << "nothing is shown before the refresh";
    // keyCount() already includes the keys that wait for a refresh, while rowCount() covers only
    // the shown ones.
    EXPECT_EQ(stacked.keyCount(), 25'000);

    stacked.update();
    ASSERT_EQ(stacked.rowCount(), 25'000);
    // Strictly less, so the loop proves both ascending order and that no key has two rows.
    for (int row = 1; row < stacked.rowCount(); ++row)
        ASSERT_LT(*stacked.record(row - 1)->key(), *stacked.record(row)->key()) << "row " << row;

    // A shown key takes its latest record at once; a new key waits for the refresh.
    const TarvicPacket newer = KeyedRecord(order[0], 9);
    Add(stacked, newer);
    const TarvicPacket fresh = KeyedRecord(25'000);
    Add(stacked, fresh);
    // A row cannot be computed from a record number, because rows follow the keys; the search
    // returns -1 for a key that is not shown.
    const auto rowOf = [&](uint64_t key) {
        for (int row = 0; row < stacked.rowCount(); ++row) {
            if (*stacked.record(row)->key() == key)
                return row;
        }
        return -1;
    };
    const int shown = rowOf(*newer.key());
    ASSERT_GE(shown, 0);
    EXPECT_TRUE(Same(stacked.record(shown), newer));
    EXPECT_EQ(stacked.rowCount(), 25'000);
    EXPECT_EQ(rowOf(*fresh.key()), -1);
    stacked.update();
    EXPECT_EQ(stacked.rowCount(), 25'001);
    EXPECT_TRUE(Same(stacked.record(rowOf(*fresh.key())), fresh));
}

// Many new keys at once are sorted by their bytes: keys that differ in any of them, the highest
// bit included, come in ascending unsigned order, and so do a few new keys merged among them.
TEST_F(Models, NewKeysOfEveryByteComeInUnsignedOrder)
{
    std::mt19937_64 random(48);
    // The fixed values sit at the edges: both ends of the range, either side of the top bit, and
    // 0xFF beside 0x100, where a carry into the next byte changes the order.
    std::vector<uint64_t> keys = {0, 1, ~uint64_t(0), uint64_t(1) << 63, (uint64_t(1) << 63) - 1, 0x100, 0xFF};
    while (keys.size() < 3'000)
        keys.push_back(random() >> (random() % 64));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<uint64_t> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(49));
    // The shuffled order lets these seven fall anywhere among the keys already shown.
    const size_t later = 7; // merged at a second refresh
    for (size_t i = later; i < order.size(); ++i)
        Add(stacked, WithKey(Status(1, 0, 1), order[i]));
    stacked.update();
    for (size_t i = 0; i < later; ++i)
        Add(stacked, WithKey(Status(1, 0, 1), order[i]));
    stacked.update();
    ASSERT_EQ(stacked.rowCount(), int(keys.size()));
    for (int row = 0; row < stacked.rowCount(); ++row)
        ASSERT_EQ(*stacked.record(row)->key(), keys[size_t(row)]) << "row " << row;
}

// Few keys are stored as they come, many in batches, and a record of the key stored last goes
// straight to its slot: whichever way, each key keeps its latest record, also when one key comes
// several times in a row and while the model passes from few keys to many.
TEST_F(Models, EachKeyKeepsItsLatestRecordWhileTheKeysGrowFromFewToMany)
{
    std::mt19937 random(47);
    std::uniform_int_distribution<uint32_t> repeats(1, 3);
    constexpr uint32_t kKeys = 10'000;
    // One more than kKeys, because the key loop includes its upper bound. The rounds reach keys
    // 3,333, 6,666 and 10,000, so later rounds mix known keys with new ones.
    std::vector<uint32_t> latestRound(kKeys + 1, 0);
    for (uint32_t round = 1; round <= 3; ++round) {
        // Each round brings keys 0 .. (round * kKeys / 3): the first round stays below the
        // batching threshold for its first part, the later ones run into it.
        for (uint32_t k = 0; k <= round * kKeys / 3; ++k) {
            const uint32_t times = repeats(random);
            for (uint32_t t = 0; t < times; ++t) {
                // Round 2 uses 20, 21 and 22 for up to three repeats, so no two records of a key
                // are equal and the last one written can be told from those before it.
                const uint32_t r = round * 10 + t;
                Add(stacked, KeyedRecord(k, r));
                latestRound[k] = r;
            }
        }
    }
    stacked.update();
    ASSERT_EQ(stacked.rowCount(), int(kKeys + 1));
    // Rows are in key order, not in the order of k, so the map leads from a key to its row. at()
    // throws if a key is missing, which fails the test too.
    std::map<uint64_t, uint32_t> rowByKey;
    for (int row = 0; row < stacked.rowCount(); ++row)
        rowByKey[*stacked.record(row)->key()] = uint32_t(row);
    for (uint32_t k = 0; k <= kKeys; ++k) {
        // KeyedRecord() gives the same record for the same arguments, so remembering the round is
        // enough to rebuild the expected one.
        const TarvicPacket expected = KeyedRecord(k, latestRound[k]);
        ASSERT_TRUE(Same(stacked.record(int(rowByKey.at(*expected.key()))), expected)) << "key " << k;
    }
}

// Records also come a run at a time: a run leaves both tables as its records one by one would,
// also where a key comes twice in a run, where a run crosses the ring's end, and while runs and
// single records alternate with more keys than are stored as they come.
TEST(ModelRuns, ARunLeavesTheTablesAsItsRecordsOneByOne)
{
    struct Case {
        const char* name;
        uint32_t keys;
        int records;
        int run;
    };
    // With 20 keys a run of 64 must repeat some. In the second case, at a capacity of 10,000, the
    // run of records 9,984 to 10,047 crosses the end. In the third, 37 does not divide 20,000, so
    // a shorter run of 20 comes last.
    const Case cases[] = {
        {"few keys, each twice in a run", 20, 200, 64},
        {"runs across the ring's end", 300, FrameModelList::kCapacity + 777, 64},
        {"more keys than are stored as they come, single records between runs", 6000, 20'000, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.keys);
        std::uniform_int_distribution<uint32_t> pick(0, c.keys - 1);
        std::vector<TarvicPacket> records;
        for (int i = 0; i < c.records; ++i)
            records.push_back(KeyedRecord(pick(random), uint32_t(i)));
        // oneList and oneStacked take single records only and are the reference for both other
        // pairs.
        FrameModelList oneList, runList;
        FrameModelStacked oneStacked, runStacked;
        for (TarvicPacket record : records) {
            oneList.AddItem(&record);
            oneStacked.AddItem(&record);
        }
        bool single = false;
        for (int first = 0; first < c.records; first += c.run) {
            const int count = std::min(c.run, c.records - first);
            // Only the case with 6,000 keys gets here; the other two use runs throughout.
            if (single && c.keys > 4096) { // the way of a single record between the runs
                for (int i = first; i < first + count; ++i) {
                    runList.AddItem(&records[size_t(i)]);
                    runStacked.AddItem(&records[size_t(i)]);
                }
            } else {
                runList.addRecords(&records[size_t(first)], count);
                runStacked.addRecords(&records[size_t(first)], count);
            }
            single = !single;
        }
        // The same records in runs shared with other tables: some taken whole (kept in the run),
        // some split into a small span (copied) and the rest (kept), single records between.
        FrameModelList sharedList;
        FrameModelStacked sharedStacked;
        // Counted in the loop header, so the continue below does not skip it and the three ways
        // keep taking turns.
        int way = 0;
        for (int first = 0; first < c.records; first += c.run, ++way) {
            const int count = std::min(c.run, c.records - first);
            // The run owns copies of its records and this handle goes at the end of the turn, so
            // the tables must hold on to what they keep of it.
            const PacketRun run(std::vector<TarvicPacket>(records.begin() + first, records.begin() + first + count));
            if (way % 3 == 2 && c.keys > 4096) {
                for (int i = first; i < first + count; ++i) {
                    sharedList.AddItem(&records[size_t(i)]);
                    sharedStacked.AddItem(&records[size_t(i)]);
                }
                continue;
            }
            // A run of 64 is split into 16 and 48, one of 37 into 9 and 28. Without a split the
            // first span is empty, so the tables are also asked to add nothing.
            const int split = way % 3 == 1 ? count / 4 : 0;
            for (auto [from, n] : {std::pair{0, split}, std::pair{split, count - split}}) {
                sharedList.addRun(run, from, n);
                sharedStacked.addRun(run, from, n);
            }
        }
        // The stacked tables show new keys only after a refresh; the continuous ones can be
        // compared as they are.
        for (FrameModelBase* model : {static_cast<FrameModelBase*>(&oneStacked), static_cast<FrameModelBase*>(&runStacked),
                                      static_cast<FrameModelBase*>(&sharedStacked)})
            model->update();
        for (const auto& [name, list, stacked] : {std::tuple{"runs", &runList, &runStacked},
                                                   std::tuple{"shared runs", &sharedList, &sharedStacked}}) {
            SCOPED_TRACE(name);
            // Equal row counts come first, as an assertion, because the loop reads the reference's
            // rows from both tables.
            ASSERT_EQ(list->rowCount(), oneList.rowCount());
            for (int row = 0; row < oneList.rowCount(); ++row)
                ASSERT_TRUE(Same(list->record(row), *oneList.record(row))) << "continuous row " << row;
            ASSERT_EQ(stacked->rowCount(), oneStacked.rowCount());
            for (int row = 0; row < oneStacked.rowCount(); ++row)
                ASSERT_TRUE(Same(stacked->record(row), *oneStacked.record(row))) << "stacked row " << row;
        }
    }
}

// A table no view shows refreshes nothing, however often its timer ticks or it is started,
// stopped or cleared; shown again it refreshes once, with what came meanwhile, and not at all when
// nothing was held back.
// What a continuous table weighs before a measurement (the analyser's Start All adds it up) bounds
// what it takes as it fills: row pointers for whole runs or the most of each, copies for a few
// records of each run; the card's runs it holds, shared with the card's other traces, within
// sharedRunBytes.
TEST(ModelRuns, WhatAContinuousTableWeighsBoundsWhatItTakes)
{
    struct Case {
        const char* name;
        int taken; // of each run of 256
        bool copies;
    };
    const Case cases[] = {
        {"whole runs", 256, false},
        {"half of each run", 128, false},
        {"a few of each run", 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameModelList model;
        // Asked while the table is empty, so the answer covers the whole way to full.
        const qint64 weighed = model.memoryToFill(c.copies);
        qint64 mostRuns = 0;
        qint64 mostOwn = 0;
        // Even the smallest share, 50 records from each of 400 runs, makes 20,000: the table fills
        // up and then replaces old rows for as long again.
        for (int r = 0; r < 400; ++r) {
            std::vector<TarvicPacket> records;
            for (int i = 0; i < 256; ++i)
                records.push_back(KeyedRecord(uint32_t(i), uint32_t(r * 256 + i)));
            model.addRun(PacketRun(std::move(records)), 0, c.taken);
            const FrameModelList::Memory memory = model.memory();
            // The peaks are kept apart. Row pointers and copies belong to this table and are held
            // against its estimate; runs may be shared with other tables and have a bound of their
            // own.
            mostOwn = std::max(mostOwn, memory.rowBytes + memory.copyBytes);
            mostRuns = std::max(mostRuns, memory.runBytes);
        }
        EXPECT_LE(mostOwn, weighed);
        // The lower bound keeps the estimate useful: one of ten times the real need would pass the
        // check above but fail here.
        EXPECT_GE(mostOwn, weighed * 9 / 10) << "weighed far more than it takes";
        EXPECT_LE(mostRuns, FrameModelList::sharedRunBytes());
        EXPECT_LT(model.memoryToFill(c.copies), weighed / 100) << "full, it takes next to nothing more";
    }
}

TEST(ModelRuns, ATableNoViewShowsRefreshesOnceItShows)
{
    FrameModelStacked stacked;
    QSignalSpy refreshes(&stacked, &QAbstractItemModel::layoutChanged);
    stacked.setViewShown(false);
    stacked.setViewShown(true);
    EXPECT_EQ(refreshes.size(), 0) << "refreshed with nothing held back";
    stacked.setViewShown(false);
    // While hidden, start(), update(), setBase() and stop() refresh nothing; together they leave
    // one refresh owed, which setViewShown(true) pays. The new base is taken at once, only its
    // display waits.
    stacked.start();
    for (uint32_t k = 0; k < 5; ++k)
        Add(stacked, KeyedRecord(k));
    stacked.update();
    stacked.setBase(10);
    stacked.stop();
    EXPECT_EQ(refreshes.size(), 0);
    EXPECT_EQ(stacked.rowCount(), 0);
    stacked.setViewShown(true);
    EXPECT_EQ(refreshes.size(), 1);
    EXPECT_EQ(stacked.rowCount(), 5);
    EXPECT_EQ(stacked.base(), 10);
    stacked.update();
    EXPECT_EQ(refreshes.size(), 2) << "a shown table does not refresh";
}

TEST_F(Models, PersistentIndexesFollowTheirKeyWhenNewKeysComeBefore)
{
    const TarvicPacket watched = WithKey(Status(1, 0, 1), 1000);
    Add(stacked, WithKey(Status(1, 0, 1), 500));
    Add(stacked, watched);
    stacked.update();
    // Key 1000 is in row 1, after 500. With 10, 20 and 2000 added the order is 10, 20, 500, 1000,
    // 2000, so the index must move to row 3; the key behind it moves nothing.
    const QPersistentModelIndex index = stacked.index(1, 3);
    for (uint64_t key : {uint64_t(10), uint64_t(20), uint64_t(2000)})
        Add(stacked, WithKey(Status(1, 0, 1), key));
    stacked.update();
    ASSERT_TRUE(index.isValid());
    EXPECT_EQ(index.row(), 3);
    EXPECT_EQ(index.column(), 3);
    EXPECT_TRUE(Same(stacked.record(index.row()), watched));
}

TEST_F(Models, TheTimerRefreshesAtTheIntervalUntilStopped)
{
    EXPECT_EQ(list.interval(), 500);
    EXPECT_FALSE(list.isLimited());
    list.setInterval(20);
    list.start();
    EXPECT_TRUE(list.isLimited());
    // No events have been processed since start(), so this one refresh cannot come from the timer.
    // Each wait() below runs the event loop until another arrives.
    EXPECT_EQ(listLayouts.count(), 1) << "start refreshes at once";
    ASSERT_TRUE(listLayouts.wait(kWaitMs));
    ASSERT_TRUE(listLayouts.wait(kWaitMs));
    list.setInterval(30);
    EXPECT_EQ(list.interval(), 30);
    ASSERT_TRUE(listLayouts.wait(kWaitMs)) << "a running timer goes on with the new interval";
    listLayouts.clear();
    list.stop();
    EXPECT_FALSE(list.isLimited());
    EXPECT_EQ(listLayouts.count(), 1) << "stop refreshes at once";
}

TEST(ModelMetaObjects, SlotsTheTraceConnectsBySignature)
{
    FrameModelList list;
    FrameModelStacked stacked;
    const QMetaObject& base = FrameModelBase::staticMetaObject;
    EXPECT_STREQ(base.className(), "FrameModelBase");
    EXPECT_STREQ(list.metaObject()->className(), "FrameModelList");
    EXPECT_STREQ(stacked.metaObject()->className(), "FrameModelStacked");
    QStringList baseSlots;
    // Starting at methodOffset() leaves out what QObject brings along. The comparison covers the
    // order as well, so adding, renaming or moving a slot of the base class fails it.
    for (int i = base.methodOffset(); i < base.methodCount(); ++i) {
        if (base.method(i).methodType() == QMetaMethod::Slot)
            baseSlots << base.method(i).methodSignature();
    }
    EXPECT_EQ(baseSlots, QStringList({"update()", "AddItem(TarvicPacket*)", "clear()"}));
    EXPECT_EQ(list.metaObject()->methodCount(), base.methodCount()) << "the continuous model adds none";
    const QMetaObject* own = stacked.metaObject();
    // The search begins in the class itself, so an index from methodOffset() on means that
    // FrameModelStacked declares the slot anew; one merely inherited would lie below it, and a
    // missing one is -1.
    EXPECT_GE(own->indexOfSlot("AddItem(TarvicPacket*)"), own->methodOffset());
    EXPECT_GE(own->indexOfSlot("clear()"), own->methodOffset());
}

// A view scrolled to the bottom, its current row the last one and selected, while the rows
// shrink under it.
struct ShrinkCase {
    const char* name;
    bool stackedModel;
    std::function<void(FrameModelBase&)> shrink;
    int rowsAfter;
};

class ViewWhileRowsShrink : public ::testing::TestWithParam<ShrinkCase> {};

const ShrinkCase kShrinkCases[] = {
    {"ContinuousClear", false, [](FrameModelBase& m) { m.clear(); }, 0},
    {"ContinuousWindowAtStart", false, [](FrameModelBase& m) { m.start(); }, 500},
    {"StackedClear", true, [](FrameModelBase& m) { m.clear(); }, 0},
};

TEST_P(ViewWhileRowsShrink, NamesNoMissingRow)
{
    const ShrinkCase& c = GetParam();
    FrameModelList list;
    FrameModelStacked stacked;
    FrameModelBase& model = c.stackedModel ? static_cast<FrameModelBase&>(stacked) : list;
    auto checks = std::make_unique<ModelChecks>(std::initializer_list<QAbstractItemModel*>{&model});
    // Every record has a key of its own, so either model reaches 10,000 rows, which also fills the
    // continuous one.
    for (uint32_t k = 0; k < 10'000; ++k)
        Add(model, KeyedRecord(k));
    model.update();
    ASSERT_EQ(model.rowCount(), 10'000);

    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setModel(&model);
    view.resize(600, 300);
    view.show();
    view.scrollToBottom();
    const QModelIndex last = model.index(9'999, 4);
    view.setCurrentIndex(last);
    view.selectionModel()->select(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // repaint() draws at once, without the event loop, so the view has read the bottom rows before
    // they vanish.
    view.viewport()->repaint();

    c.shrink(model);
    ASSERT_EQ(model.rowCount(), c.rowsAfter);
    // Draws again at once: a view still holding old row numbers would now ask for rows that are
    // gone.
    view.viewport()->repaint();
    // With the window the last record is still there, now in row 499, but the current index stood
    // for row 9,999 and is dropped instead of following it.
    EXPECT_FALSE(view.currentIndex().isValid());
    EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
    for (const QModelIndex& index : view.selectionModel()->selectedIndexes())
        EXPECT_LT(index.row(), model.rowCount());
    // Rows coming back are read as they are now.
    for (uint32_t k = 0; k < 20; ++k)
        Add(model, KeyedRecord(k, 1));
    // The stacked model needs this to show the new keys. After a clear 20 rows come back, while
    // the window keeps its 500, so the check below asks only for some.
    model.update();
    view.viewport()->repaint();
    EXPECT_GT(model.rowCount(), 0);
    // This suite has no fixture to do it, so the checkers are dropped and their complaints read
    // here.
    checks.reset();
    EXPECT_TRUE(ModelChecks::complaints().isEmpty()) << ModelChecks::report();
}

INSTANTIATE_TEST_SUITE_P(Table, ViewWhileRowsShrink, ::testing::ValuesIn(kShrinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
