/*
 * Checks the calculator model from outside: each test calls its setters or selects a row, then
 * compares the registers held, the candidate table, the return value and the number of signals.
 * The Calculator fixture gives every test its own model and spies, and tests that count signals
 * per case build a fresh model for each. The last two tests stand apart: one runs Qt's item model
 * tester over a chain of changes, the other compares the shortcut search with the plain one.
 */
#include "plugins/cadenzo/tv_BaudRateCalculator.h"
#include "plugins/cadenzo/tests/PlainCandidateSearch.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// brp, tseg1, tseg2, sjw, sample point: a row as the calculator's tables are written.
struct Row {
    int brp, tseg1, tseg2, sjw, sp;
    friend bool operator==(const Row&, const Row&) = default;
};

// Lets GoogleTest print a failing row as "1,10,3,3,75" instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << r.brp << "," << r.tseg1 << "," << r.tseg2 << "," << r.sjw << "," << r.sp;
}

// Leaves out the rate and the reserved fields, which the tests check on their own.
Row rowOf(const TimingRegister& t)
{
    return {t.brp, t.tseg1, t.tseg2, t.sjw, t.samplePoint};
}

std::vector<Row> rowsOf(const std::vector<TimingRegister>& table)
{
    std::vector<Row> rows;
    for (const TimingRegister& t : table)
        rows.push_back(rowOf(t));
    return rows;
}

// A model with spies on everything it can tell a listener.
class Calculator : public ::testing::Test {
protected:
    tv_BaudRateCalculator model{nullptr};
    QSignalSpy updated{&model, &tv_BaudRateCalculator::updated};
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy fixed{&model, &tv_BaudRateCalculator::signalBaudRateFixed};

    // The spies count from the model's construction, so this holds only in a test where nothing
    // has emitted before. Configuration and table are copied first, to compare the state before
    // the call with the state after it.
    void expectUnchanged(const std::function<int()>& call, int expectedResult)
    {
        const TimingRegister before = model.getConfiguration();
        const std::vector<TimingRegister> table = model.candidates();
        EXPECT_EQ(call(), expectedResult);
        EXPECT_EQ(model.getConfiguration(), before);
        EXPECT_EQ(model.candidates(), table);
        EXPECT_EQ(updated.count(), 0);
        EXPECT_EQ(resets.count(), 0);
    }
};

TEST_F(Calculator, StartsAt500kWithTheFourteenCombinationsOfThatRate)
{
    const TimingRegister current = model.getConfiguration();
    EXPECT_EQ(current.baudRate, 500'000);
    // Registers hold one less than they mean: prescaler 2, segments of 11 and 4 quanta. With the
    // synchronisation quantum a bit has 16 quanta, so the rate is 16,000,000 / (2 * 16) = 500,000
    // and the sample point 100 * 12 / 16 = 75.
    EXPECT_EQ(rowOf(current), (Row{1, 10, 3, 3, 75}));
    EXPECT_EQ(current.reserved8, 0);
    EXPECT_EQ(current.reserved32, 0u);
    EXPECT_FALSE(model.isBaudRateFixed());
    // A bit at this rate lasts 32 clock periods. Prescaler 2 leaves 16 quanta and 8 splits,
    // prescaler 4 leaves 8 quanta and 5 splits, prescaler 8 leaves 4 quanta and 1 split. Prescaler
    // 1 would need 32 quanta, above the limit of 25, and prescaler 16 only 2, below the limit of
    // 3.
    const std::vector<Row> expected = {
        {1, 6, 7, 3, 50}, {1, 7, 6, 3, 56}, {1, 8, 5, 3, 62}, {1, 9, 4, 3, 68}, {1, 10, 3, 3, 75},
        {1, 11, 2, 2, 81}, {1, 12, 1, 1, 87}, {1, 13, 0, 0, 93}, {3, 1, 4, 1, 37}, {3, 2, 3, 2, 50},
        {3, 3, 2, 2, 62}, {3, 4, 1, 1, 75}, {3, 5, 0, 0, 87}, {7, 1, 0, 0, 75},
    };
    EXPECT_EQ(rowsOf(model.candidates()), expected);
    for (const TimingRegister& entry : model.candidates()) {
        EXPECT_EQ(entry.baudRate, 500'000);
        EXPECT_EQ(entry.reserved8, 0);
        EXPECT_EQ(entry.reserved32, 0u);
    }
    EXPECT_EQ(model.rowCount(), 14);
}

TEST_F(Calculator, SamplePointTakesTheNearestEntryOfTheRate)
{
    struct Case {
        int requested;
        Row taken;
    };
    // 80 is 1 away from 81 but 5 away from 75; 0 and 100 lie outside the table's sample points and
    // take its least, 37, and its greatest, 93.
    for (const Case& c : {Case{80, {1, 11, 2, 2, 81}}, Case{0, {3, 1, 4, 1, 37}}, Case{100, {1, 13, 0, 0, 93}}}) {
        tv_BaudRateCalculator fresh(nullptr);
        QSignalSpy spy(&fresh, &tv_BaudRateCalculator::updated);
        EXPECT_EQ(fresh.setSamplePoint(c.requested), 0);
        EXPECT_EQ(rowOf(fresh.getConfiguration()), c.taken) << c.requested;
        EXPECT_EQ(fresh.getBaudRate(), 500'000);
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST_F(Calculator, BaudRateSearchesOutwardUntilARateHasCombinations)
{
    struct Case {
        int requested;
        int found;
        // Rates tried, the successful one included: r - k is probe 2k and r + k is probe 2k + 1.
        int64_t probes;
        // 0 leaves the table's size unchecked.
        size_t rows;
        Row taken;
    };
    // Bit times are cut to whole 0.1 ns, so 3,999,999 gives 2500 like 4,000,000 and succeeds at
    // once. From 3,600,000 the first rate with that bit time is 3,998,401, which is 398,401 up and
    // so probe 796,803; the result still reports the entries' own rate. From 1,500,000 the first
    // hit is 45,455 down, probe 90,910, where a bit lasts 11 clock periods.
    const Case cases[] = {
        {83'333, 83'333, 1, 27, {11, 10, 3, 3, 75}},
        {100'001, 100'000, 2, 0, {7, 13, 4, 3, 75}},
        {625, 625, 1, 1, {1023, 15, 7, 3, 68}},
        {4'000'000, 4'000'000, 1, 1, {0, 1, 0, 0, 75}},
        {3'999'999, 4'000'000, 1, 1, {0, 1, 0, 0, 75}},
        {3'600'000, 4'000'000, 796'803, 1, {0, 1, 0, 0, 75}},
        {1'500'000, 1'454'545, 90'910, 0, {0, 6, 2, 2, 72}},
    };
    for (const Case& c : cases) {
        tv_BaudRateCalculator fresh(nullptr);
        QSignalSpy spy(&fresh, &tv_BaudRateCalculator::updated);
        EXPECT_EQ(fresh.setBaudRate(c.requested), 0);
        EXPECT_EQ(fresh.getBaudRate(), c.found) << c.requested;
        EXPECT_EQ(fresh.lastProbeCount(), c.probes) << c.requested;
        if (c.rows != 0) {
            EXPECT_EQ(fresh.candidates().size(), c.rows) << c.requested;
        }
        EXPECT_EQ(rowOf(fresh.getConfiguration()), c.taken) << c.requested;
        for (const TimingRegister& entry : fresh.candidates())
            EXPECT_EQ(entry.baudRate, c.found);
        EXPECT_EQ(spy.count(), 1);
    }
}

TEST_F(Calculator, RegistersThatRealiseTheRateStayWithTheirOwnSjwAndReservedFields)
{
    TimingRegister cfg = model.getConfiguration();
    // The table's entry with these segments has sjw 3, so a 1 that is still there after
    // setBaudRate shows that the entry did not replace the registers.
    cfg.sjw = 1;
    cfg.reserved8 = 7;
    ASSERT_EQ(model.setConfig(cfg), 0);
    ASSERT_EQ(model.setBaudRate(500'000), 0);
    EXPECT_EQ(rowOf(model.getConfiguration()), (Row{1, 10, 3, 1, 75}));
    EXPECT_EQ(model.getConfiguration().reserved8, 7);
    // An entry taken instead brings its own sjw and reserved fields.
    ASSERT_EQ(model.setSamplePoint(80), 0);
    EXPECT_EQ(rowOf(model.getConfiguration()), (Row{1, 11, 2, 2, 81}));
    EXPECT_EQ(model.getConfiguration().reserved8, 0);
}

TEST_F(Calculator, ConfigKeepsItsRegistersWhenTheirRateIsNotWhole)
{
    // Prescaler 20 with 24 quanta makes 480 clock periods, or 33,333.33 bit/s. No whole rate has
    // exactly that bit time, so the search from 33,333 ends 69 lower at 33,264, probe 138, where a
    // bit lasts 481 = 37 * 13 periods. Model and table report that rate while the registers stay
    // as given.
    TimingRegister cfg;
    cfg.brp = 19;
    cfg.tseg1 = 14;
    cfg.tseg2 = 7;
    cfg.sjw = 2;
    cfg.reserved8 = 5;
    cfg.reserved32 = 99;
    // Rate and sample point are worked out from the registers, so these two values must not come
    // through: the sample point becomes 100 * 16 / 24 = 66.
    cfg.baudRate = 1;
    cfg.samplePoint = 3;
    EXPECT_EQ(model.setConfig(cfg), 0);
    const TimingRegister current = model.getConfiguration();
    EXPECT_EQ(current.baudRate, 33'264);
    EXPECT_EQ(model.lastProbeCount(), 138);
    EXPECT_EQ(rowOf(current), (Row{19, 14, 7, 2, 66}));
    EXPECT_EQ(current.reserved8, 5);
    EXPECT_EQ(current.reserved32, 0u);
    // With 13 quanta, segment 1 runs from 4 to 11 quanta, as segment 2 may have at most 8; the
    // first entry therefore holds tseg1 3 and tseg2 7.
    ASSERT_EQ(model.candidates().size(), 8u);
    EXPECT_EQ(rowOf(model.candidates().front()).brp, 36);
    EXPECT_EQ(model.candidates().front().tseg1, 3);
    EXPECT_EQ(model.candidates().front().tseg2, 7);
    EXPECT_EQ(updated.count(), 2);
}

TEST_F(Calculator, OutOfRangeArgumentsChangeAndEmitNothing)
{
    struct Case {
        const char* name;
        std::function<int(tv_BaudRateCalculator&)> call;
    };
    auto config = [](int brp, int tseg1, int tseg2, int sjw) {
        return [=](tv_BaudRateCalculator& m) {
            TimingRegister cfg;
            cfg.brp = static_cast<uint16_t>(brp);
            cfg.tseg1 = static_cast<uint16_t>(tseg1);
            cfg.tseg2 = static_cast<uint16_t>(tseg2);
            cfg.sjw = static_cast<uint16_t>(sjw);
            return m.setConfig(cfg);
        };
    };
    // Values just outside each range, at both ends where the type allows it. Every refusal returns
    // 2, and one model serves all cases because none of them may change it.
    const Case cases[] = {
        {"sjw 4", [](auto& m) { return m.setSJW(4); }},
        {"sjw -1", [](auto& m) { return m.setSJW(-1); }},
        {"brp 1024", [](auto& m) { return m.setBRP(1024); }},
        {"brp -1", [](auto& m) { return m.setBRP(-1); }},
        {"tseg1 0", [](auto& m) { return m.setTSeg1(0); }},
        {"tseg1 16", [](auto& m) { return m.setTSeg1(16); }},
        {"tseg2 8", [](auto& m) { return m.setTSeg2(8); }},
        {"tseg2 -1", [](auto& m) { return m.setTSeg2(-1); }},
        {"sample point 101", [](auto& m) { return m.setSamplePoint(101); }},
        {"sample point -1", [](auto& m) { return m.setSamplePoint(-1); }},
        {"rate 624", [](auto& m) { return m.setBaudRate(624); }},
        {"rate 4000001", [](auto& m) { return m.setBaudRate(4'000'001); }},
        {"rate -1", [](auto& m) { return m.setBaudRate(-1); }},
        {"config tseg1 0", config(1, 0, 3, 3)},
        {"config tseg1 16", config(1, 16, 3, 3)},
        {"config brp 1024", config(1024, 10, 3, 3)},
        {"config tseg2 8", config(1, 10, 8, 3)},
        {"config sjw 4", config(1, 10, 3, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectUnchanged([&] { return c.call(model); }, 2);
    }
}

// The widget depends on this: when updated makes it refill its spin boxes, they hand the same
// values back to the setters, which must not start another round. setBaudRate and setConfig are
// not in the list because they rebuild the table even for what is already held, as the next test
// shows.
TEST_F(Calculator, ValuesAlreadyHeldAreTakenWithoutARebuild)
{
    const std::function<int()> calls[] = {
        [&] { return model.setSJW(3); },    [&] { return model.setBRP(1); },
        [&] { return model.setTSeg1(10); }, [&] { return model.setTSeg2(3); },
        [&] { return model.setSamplePoint(75); },
    };
    for (const auto& call : calls)
        expectUnchanged(call, 0);
}

TEST_F(Calculator, RegisterSettersEmitTwiceAndSamplePointAndRateOnce)
{
    struct Case {
        const char* name;
        std::function<int(tv_BaudRateCalculator&)> call;
        int updates;
    };
    // The config and rate cases pass what the model already holds and still count a rebuild; the
    // other cases pass a new value.
    const Case cases[] = {
        {"sjw", [](auto& m) { return m.setSJW(2); }, 2},
        {"brp", [](auto& m) { return m.setBRP(3); }, 2},
        {"tseg1", [](auto& m) { return m.setTSeg1(11); }, 2},
        {"tseg2", [](auto& m) { return m.setTSeg2(2); }, 2},
        {"config", [](auto& m) { return m.setConfig(m.getConfiguration()); }, 2},
        {"sample point", [](auto& m) { return m.setSamplePoint(50); }, 1},
        {"rate", [](auto& m) { return m.setBaudRate(500'000); }, 1},
    };
    for (const Case& c : cases) {
        tv_BaudRateCalculator fresh(nullptr);
        QSignalSpy spy(&fresh, &tv_BaudRateCalculator::updated);
        QSignalSpy resetSpy(&fresh, &QAbstractItemModel::modelReset);
        EXPECT_EQ(c.call(fresh), 0) << c.name;
        EXPECT_EQ(spy.count(), c.updates) << c.name;
        EXPECT_EQ(resetSpy.count(), 1) << c.name;
    }
    // The registers are kept on this path: brp 3 with tseg1 10, tseg2 3 is 250,000 bit/s.
    tv_BaudRateCalculator fresh(nullptr);
    fresh.setBRP(3);
    EXPECT_EQ(rowOf(fresh.getConfiguration()), (Row{3, 10, 3, 3, 75}));
    EXPECT_EQ(fresh.getBaudRate(), 250'000);
}

TEST_F(Calculator, SelectConfigTakesARowOfTheTableOnly)
{
    // Row -1 and the row just past the end, each through both overloads.
    for (int outside : {-1, model.rowCount()}) {
        model.selectConfig(outside);
        model.selectConfig(model.index(outside, 0));
    }
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(rowOf(model.getConfiguration()), (Row{1, 10, 3, 3, 75}));
    model.selectConfig(0);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(model.getConfiguration(), model.candidates().front());
    // The column plays no part: row 13 is the last of the 14, which are still there because
    // selecting a row of the table keeps its rate.
    model.selectConfig(model.index(13, 2));
    EXPECT_EQ(model.getConfiguration(), model.candidates().back());
}

TEST_F(Calculator, ListModelTexts)
{
    // Section 4 lies past the four columns and gets a numbered fallback text.
    const char* headers[] = {"BRP", "TSeg1", "TSeg2", "SP", "Col 4"};
    for (int section = 0; section < 5; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString().toStdString(), headers[section]);
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    const char* first[] = {"1", "6", "7", "50%"};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(model.data(model.index(0, column)).toString().toStdString(), first[column]);
    EXPECT_EQ(model.data(model.index(13, 0)).toString(), "7");
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
    EXPECT_FALSE(model.data(model.index(14, 0)).isValid());
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
    // An item reports four columns but no rows, so views find no children below it.
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 4);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::ItemIsEnabled);
    EXPECT_TRUE(model.flags(model.index(0, 0)).testFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
}

TEST_F(Calculator, FixedRateFlagSignalsChangesOnly)
{
    model.setBaudRateFixed(true);
    // Setting the same value again must not signal, hence one signal after two calls.
    model.setBaudRateFixed(true);
    ASSERT_EQ(fixed.count(), 1);
    EXPECT_TRUE(fixed.at(0).at(0).toBool());
    EXPECT_TRUE(model.isBaudRateFixed());
    // The flag restricts the widget, not the model.
    EXPECT_EQ(model.setBaudRate(125'000), 0);
    model.setBaudRateFixed(false);
    EXPECT_EQ(fixed.count(), 2);
}

TEST_F(Calculator, ConsumersOfTheInterfaceHearItsSignals)
{
    iCadenzo::CadenzoIF* calculator = &model;
    int heard = 0;
    QObject::connect(calculator, &iCadenzo::CadenzoIF::updated, [&] { ++heard; });
    calculator->emitUpdate();
    EXPECT_EQ(heard, 1);
    // Connections by name reach the model's slots.
    EXPECT_TRUE(QMetaObject::invokeMethod(calculator, "setBaudRate", Q_ARG(int, 250'000)));
    EXPECT_EQ(model.getBaudRate(), 250'000);
    TimingRegister cfg = model.getConfiguration();
    cfg.brp = 7;
    // Starts at a value the call does not return, so the 0 below must come from setConfig.
    int result = -1;
    EXPECT_TRUE(QMetaObject::invokeMethod(calculator, "setConfig", Q_RETURN_ARG(int, result), Q_ARG(TimingRegister, cfg)));
    EXPECT_EQ(result, 0);
    // Prescaler 8 with 16 quanta: 16,000,000 / (8 * 16) = 125,000.
    EXPECT_EQ(model.getBaudRate(), 125'000);
    EXPECT_EQ(QVariant::fromValue(cfg).value<TimingRegister>(), cfg);
    // Connections made by name look up these exact signatures at run time, so a renamed slot or a
    // changed parameter type would still compile and fail only here.
    EXPECT_GE(model.metaObject()->indexOfSlot("selectConfig(QModelIndex)"), 0);
    EXPECT_GE(model.metaObject()->indexOfSlot("setConfig(TimingRegister)"), 0);
    EXPECT_GE(model.metaObject()->indexOfSignal("newCFG(TimingRegister)"), 0);
    // The lookup starts at the most derived class: a second updated() declared in the model would
    // have another index, and listeners connected through the interface would not hear it.
    EXPECT_EQ(model.metaObject()->indexOfSignal("updated()"),
              iCadenzo::CadenzoIF::staticMetaObject.indexOfSignal("updated()"));
}

// The calculator answers the root's flags with "enabled", which the item model tester counts as
// a fault of a list; everything else it checks as the calculator is.
class RootFlagsAsTesterWants : public tv_BaudRateCalculator {
public:
    using tv_BaudRateCalculator::tv_BaudRateCalculator;
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? tv_BaudRateCalculator::flags(index) : Qt::NoItemFlags;
    }
};

TEST(CalculatorModel, PassesTheItemModelTesterThroughEveryChange)
{
    RootFlagsAsTesterWants model(nullptr);
    // The tester follows the model's signals and checks its consistency at each change. Fatal ends
    // the program at the first fault, so the calls below need no expectations of their own.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setBaudRate(83'333);
    model.setSamplePoint(50);
    model.setBRP(1023);
    model.selectConfig(0);
    model.setConfig(model.getConfiguration());
    model.setBaudRate(4'000'000);
    model.update();
    // At 4,000,000 bit/s a bit lasts 4 clock periods, which leaves prescaler 1 with segments of 2
    // and 1 quanta as the one combination.
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(CandidateSearch, ShortcutFindsWhatEveryPrescalerFinds)
{
    // Both paths of the shortcut are met: 83,333 has a bit time of 120,000, which is 192 * 625,
    // and goes on to the prescalers; 100,001 has 99,999, no multiple of 625, and is passed over
    // until the next probe reaches 100,000.
    std::vector<int64_t> rates = {83'333, 100'001, 125'000, 1'000'000, 33'333, 95'000, 2'000'000, 3'999'999};
    for (int64_t r = 625; r < 2'000; r += 7)
        rates.push_back(r);
    for (int64_t r = 10'000; r < 10'200; ++r)
        rates.push_back(r);
    for (int64_t rate : rates) {
        std::vector<TimingRegister> fast;
        std::vector<TimingRegister> plain;
        const CandidateSearch::Result a = CandidateSearch::run(rate, fast);
        const CandidateSearch::Result b = plainCandidateSearch(rate, plain);
        ASSERT_EQ(a.baudRate, b.baudRate) << rate;
        // A skipped bit time still counts as a probe, so the counts must agree as well as the
        // rates.
        ASSERT_EQ(a.probes, b.probes) << rate;
        // Compares the order of the entries too, which decides the row numbers that selectConfig
        // takes.
        ASSERT_EQ(fast, plain) << rate;
    }
}

} // namespace
