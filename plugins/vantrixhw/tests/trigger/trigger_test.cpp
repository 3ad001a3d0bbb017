/*
 * Drives a `TarvicTrigger` against a recording fake of the card library and compares the records
 * passed to `tvbSetTrigger`, the emitted log messages and the saved XML with expected values. Most
 * tests share one fixture: lines go in through `setConfiguration` or a loaded section,
 * `monitoringPreStart` with an open handle sends them out, and `Written` turns the recorded calls
 * back into records. The call log keeps growing until it is cleared, so tests clear it between
 * steps to see one step alone. Parameterised tables cover reading and saving, and the page tests
 * check when an editor's answer may replace a stored line. The last tests repeat the essentials
 * through the complete hardware object.
 */
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/trigger/TarvicTrigger.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTrigger.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerBase.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerPMCLine.h"
#include "plugins/vantrixhw/tests/HardwareTest.h"
#include "plugins/vantrixhw/tests/trigger/TriggerRecordTest.h"
#include "plugins/vantrixhw/tests/trigger/TriggerSectionText.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"

#include <QDomDocument>
#include <QMetaType>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

// The trigger lines of a card: what reaches the card and when, the section "Trigger", and the
// trigger page they are edited on.
namespace {

// The fake is told about this id in `SetUp` and `Open` opens the same one, so both have to use
// this constant.
constexpr uint32_t kCardId = 5;

// The second argument, 9, is the card type that gets the PMC editor on the trigger page; the page
// tests rely on it.
TarvicInfo PmcCard(uint8_t flexRay = 2)
{
    return FakeMantlet::card(kCardId, 9, 123456, flexRay, 4);
}

// Same id as `PmcCard` but type 5, so passing it to `setCardInfo` counts as a change of model and
// selects the Vorudar II editor.
TarvicInfo VorudarCard()
{
    return FakeMantlet::card(kCardId, 5, 4711, 1, 0);
}

// Accepts a `QSignalSpy` directly, since a spy is a list of argument lists. The positions follow
// the signal: source, text, level.
QList<LogLine> Logs(const QList<QList<QVariant>>& emitted)
{
    QList<LogLine> lines;
    for (const QList<QVariant>& line : emitted)
        lines.append({line.at(0).toString(), line.at(1).toString(), line.at(2).toInt()});
    return lines;
}

// A trigger object for a PMC II card on the recording wrapper; `Open` gives it a card handle.
class Trigger : public ::testing::Test {
protected:
    // The global pointer is set before the trigger gets its card, so that library calls end up in
    // this test's fake.
    void SetUp() override
    {
        gMantlet = &fake;
        fake.setCards({{kCardId, PmcCard()}});
        trigger.setCardInfo(PmcCard());
    }
    // The fake is a member and dies with the fixture after this call; without the reset the global
    // would point to a destroyed object.
    void TearDown() override { gMantlet = nullptr; }

    // Clears the log after opening, so that `tvbOpen` is not in it and a test may expect an empty
    // log when the trigger wrote nothing. Calls recorded before `Open` are dropped as well.
    tvHandle Open()
    {
        tvHandle handle = nullptr;
        EXPECT_EQ(fake.tvbOpen(&handle, kCardId), 0u);
        fake.clearCalls();
        return handle;
    }

    // The records written to the card, in call order; every call on the handle `h1`.
    QList<tvTriggerConfigurationEx> Written() const
    {
        QList<tvTriggerConfigurationEx> records;
        for (const FakeCall& call : fake.calls()) {
            if (call.name != "tvbSetTrigger")
                continue;
            // The argument list holds only a placeholder for the record; the content is kept
            // separately in `call.record` and decoded below. The handle is checked here for every
            // write, so the tests need not repeat it.
            EXPECT_EQ(call.args, QStringList({"h1", "{record}"}));
            records.append(RecordOf(call.record));
        }
        return records;
    }

    QString Saved() { return SavedTriggerSection(trigger); }

    // A failed `ASSERT_TRUE` leaves only this helper, not the calling test, which goes on with
    // whatever was loaded.
    void Load(TarvicTrigger& target, const QString& section) { ASSERT_TRUE(LoadTriggerSection(target, section)); }

    // Declared before the trigger, so it is destroyed after it and outlives any call the trigger
    // makes.
    FakeMantlet fake;
    TarvicTrigger trigger{nullptr};
    // Has to follow `trigger`, which it attaches to on construction. It already listens during
    // `SetUp`, so a message logged there would be counted too.
    QSignalSpy logs{&trigger, SIGNAL(logMessage(QString, QString, int))};
};

const tvTriggerConfigurationEx kLine1 = Record({0x100, 1, 0, 0, 0, 1, 0});
const tvTriggerConfigurationEx kLine2 = Record({0x20000, 1, 0, 0, 0, 2, 1});
const tvTriggerConfigurationEx kLine3 = Record({0x100000, 0, 0, 0, 0, 3, 0});

// A queued call has to copy its arguments, which Qt can do only for a type known to the
// meta-object system. The record must therefore still be absent right after the call and appear
// once events are processed.
TEST_F(Trigger, RegistersItsRecordForQueuedConnections)
{
    EXPECT_TRUE(QMetaType::fromName("tvTriggerConfigurationEx").isValid());
    ASSERT_TRUE(QMetaObject::invokeMethod(&trigger, "setConfiguration", Qt::QueuedConnection,
                                          Q_ARG(tvTriggerConfigurationEx, kLine2), Q_ARG(int, 2)));
    EXPECT_TRUE(trigger.getConfigurations().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(trigger.getConfigurations().value(2), kLine2);
}

// No handle has been given yet, so neither the change nor the explicit `setTrigger` may produce a
// library call.
TEST_F(Trigger, WhileIdleAChangeIsOnlyStored)
{
    trigger.setConfiguration(kLine2, 2);
    trigger.setTrigger();

    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(trigger.getConfigurations().keys(), QList<int>({2}));
    EXPECT_EQ(trigger.getConfigurations().value(2), kLine2);
}

TEST_F(Trigger, WithTheCardOpenEveryChangeWritesAllLinesInLineOrder)
{
    trigger.setConfiguration(kLine3, 3);
    trigger.setConfiguration(kLine1, 1);
    trigger.monitoringPreStart(Open());
    EXPECT_EQ(Written(), QList<tvTriggerConfigurationEx>({kLine1, kLine3}));

    fake.clearCalls();
    // One changed line makes the trigger write the whole set again: three records are expected,
    // not just the new one.
    trigger.setConfiguration(kLine2, 2);
    EXPECT_EQ(Written(), QList<tvTriggerConfigurationEx>({kLine1, kLine2, kLine3}));

    // A line replaced is written in its place, in its new form.
    fake.clearCalls();
    const tvTriggerConfigurationEx changed = Record({0x10000, 1, 0, 0, 0, 1, 1});
    trigger.setConfiguration(changed, 1);
    EXPECT_EQ(Written(), QList<tvTriggerConfigurationEx>({changed, kLine2, kLine3}));
    EXPECT_EQ(logs.count(), 0);
}

TEST_F(Trigger, AFailingLineIsLoggedAndTheFollowingLinesAreStillWritten)
{
    trigger.setConfiguration(kLine1, 1);
    trigger.setConfiguration(kLine2, 2);
    trigger.setConfiguration(kLine3, 3);
    fake.queueResults("tvbSetTrigger", {0x2C000005, 0x4C00007F, 0});
    fake.setErrorText(0x2C000005, "invalid parameter");
    trigger.monitoringPreStart(Open());

    EXPECT_EQ(Written(), QList<tvTriggerConfigurationEx>({kLine1, kLine2, kLine3}));
    const QString source = PmcCard().getIdentifier();
    EXPECT_EQ(Logs(logs), QList<LogLine>({{source, "error on set Trigger 0x2c000005 : invalid parameter", 3},
                                          {source, "error on set Trigger 0x4c00007f : text of 0x4c00007f", 3}}));
    // Nothing is retried and the records stay.
    EXPECT_EQ(fake.count("tvbSetTrigger"), 3);
    EXPECT_EQ(trigger.getConfigurations().size(), 3);
}

// A null handle leaves the trigger as if idle: the start writes nothing, and neither does the
// change made after it.
TEST_F(Trigger, APreStartWithoutAHandleWritesNothing)
{
    trigger.setConfiguration(kLine1, 1);
    trigger.monitoringPreStart(nullptr);
    trigger.setConfiguration(kLine2, 2);
    EXPECT_TRUE(fake.calls().isEmpty());
}

// An open card alone causes no write; with no stored line there is nothing to loop over, and
// saving yields an element without children.
TEST_F(Trigger, WithoutLinesNothingIsWrittenAndTheSectionStaysEmpty)
{
    trigger.monitoringPreStart(Open());
    trigger.setTrigger();
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(Saved(), "<Trigger/>");
}

TEST_F(Trigger, PostStopClearsNoLineAndLaterChangesAreOnlyStored)
{
    trigger.setConfiguration(kLine1, 1);
    trigger.monitoringPreStart(Open());
    fake.clearCalls();

    // Stopping gives up the handle without a library call, so the lines stay set on the card. The
    // next change then behaves as in the idle state.
    trigger.monitoringPostStop();
    EXPECT_TRUE(fake.calls().isEmpty());
    trigger.setConfiguration(kLine2, 2);
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(trigger.getConfigurations().size(), 2);
}

TEST_F(Trigger, TheSameModelKeepsTheStoredCardSoLogLinesKeepItsIdentifier)
{
    // Id, third argument and last argument differ from `PmcCard`, while the type 9 and the 2
    // agree. That still counts as the same model, so the trigger keeps the first card.
    const TarvicInfo sameModel = FakeMantlet::card(6, 9, 999999, 2, 1);
    trigger.setCardInfo(sameModel);
    trigger.setConfiguration(kLine1, 1);
    // Makes every write fail; with a single stored line this gives exactly one message whose
    // source can be checked.
    fake.setResult("tvbSetTrigger", 0x2C000005);
    trigger.monitoringPreStart(Open());

    ASSERT_EQ(logs.count(), 1);
    EXPECT_EQ(logs.first().first().toString(), PmcCard().getIdentifier());
}

// A change of model neither drops nor adapts the stored lines: `kLine2` keeps its controller 1 on
// the type 14 card.
TEST_F(Trigger, LinesMadeForOneCardFamilyAreWrittenUnchangedToAnother)
{
    trigger.setConfiguration(kLine1, 1);
    trigger.setConfiguration(kLine2, 2);
    trigger.setCardInfo(FakeMantlet::card(7, 14, 654321, 1, 1));
    trigger.monitoringPreStart(Open());

    EXPECT_EQ(Written(), QList<tvTriggerConfigurationEx>({kLine1, kLine2}));
}

// --- the section "Trigger" ---------------------------------------------------------------------

QString LineXml(const QString& index, const QString& words)
{
    // The two-argument `arg` fills both places in one pass, so a percent sequence inside `words`
    // would not be replaced. The index is text so that tables can pass malformed ones such as
    // "two".
    return QString("<Line index=\"%1\">%2</Line>").arg(index, words);
}

// The element order matters, because saved sections are compared as text. The condition is
// hexadecimal without a prefix, the other words are decimal.
QString AllWords(const char* condition, int edge, int cycle, int slotA, int slotB, int line, int cc)
{
    return QString("<Condition>%1</Condition><onEdge>%2</onEdge><onCycle>%3</onCycle><onSlotChA>%4</onSlotChA>"
                   "<onSlotChB>%5</onSlotChB><TriggerLineToConfigure>%6</TriggerLineToConfigure>"
                   "<TriggerGeneratingCC>%7</TriggerGeneratingCC>")
        .arg(condition)
        .arg(edge)
        .arg(cycle)
        .arg(slotA)
        .arg(slotB)
        .arg(line)
        .arg(cc);
}

TEST_F(Trigger, SavesEachLineWithItsSevenWordsInLineOrder)
{
    // Stored in descending order to show that saving sorts by index, negative ones first. The
    // index -4 goes with line word 1: saving writes both as they are and does not align them.
    trigger.setConfiguration(Record({0xFFF20000, 1, 63, 2047, 1, 2, -1}), 2);
    trigger.setConfiguration(Record({0x100, 0, 0, 0, 0, 1, 0}), -4);

    // A slot 0 is written as the 1 it reads back as.
    EXPECT_EQ(Saved(), "<Trigger>" + LineXml("-4", AllWords("100", 0, 0, 1, 1, 1, 0))
                           + LineXml("2", AllWords("fff20000", 1, 63, 2047, 1, 2, -1)) + "</Trigger>");
}

TEST_F(Trigger, SaveLoadAndSaveAgainGiveTheSameSection)
{
    trigger.setConfiguration(Record({0x2 | 0x200 | 0x400, 1, 12, 7, 9, 0, 0}), 1);
    trigger.setConfiguration(Record({0x100000, 0, 0, 1, 1, 2, 1}), 2);
    trigger.setConfiguration(Record({0x80000000, 0, 0, 1, 1, 0, 5}), 7);
    const QString saved = Saved();

    TarvicTrigger reloaded(nullptr);
    Load(reloaded, saved);
    EXPECT_EQ(reloaded.getConfigurations(), trigger.getConfigurations());
    EXPECT_EQ(SavedTriggerSection(reloaded), saved);
}

// `lines` maps each index to the words expected after loading; trailing words left out are 0.
struct LoadCase {
    const char* name;
    QString section; // the children of "Trigger"
    QMap<int, Words> lines;
};

class LoadSection : public Trigger, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSection, ReadsTheLinesAsStored)
{
    Load(trigger, "<Trigger>" + GetParam().section + "</Trigger>");
    // The whole map is compared, so a line stored in addition to the expected ones fails the case
    // as well.
    QMap<int, tvTriggerConfigurationEx> expected;
    for (auto line = GetParam().lines.cbegin(); line != GetParam().lines.cend(); ++line)
        expected.insert(line.key(), Record(line.value()));
    EXPECT_EQ(trigger.getConfigurations(), expected);
    EXPECT_TRUE(fake.calls().isEmpty()); // a load never reaches the card
}

// A slot that is present but 0 or unreadable becomes 1, while an absent slot stays 0. The line
// word 4294967296 is one more than 32 bits can hold and reads as 0; since it is present and 0, it
// is not replaced by the index, which is why `malformedNumbersReadAsZero` expects all words 0. The
// case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadSection,
    ::testing::Values(
        LoadCase{"allWords", LineXml("2", AllWords("fff20000", 1, 63, 2047, 3, 2, 1)),
                 {{2, {0xFFF20000, 1, 63, 2047, 3, 2, 1}}}},
        LoadCase{"noIndexIsLineZero", "<Line><Condition>2</Condition></Line>", {{0, {0x2}}}},
        LoadCase{"malformedIndexIsLineZero", LineXml("two", "<Condition>2</Condition>"), {{0, {0x2}}}},
        // A line read without its word is for the line its index names.
        LoadCase{"laterDuplicateWins",
                 LineXml("1", "<Condition>100</Condition>") + LineXml("1", "<Condition>20000</Condition>"),
                 {{1, {0x20000, 0, 0, 0, 0, 1}}}},
        LoadCase{"conditionIsHexadecimal", LineXml("1", "<Condition>100</Condition>"),
                 {{1, {0x100, 0, 0, 0, 0, 1}}}},
        LoadCase{"slotZeroReadsAsOne", LineXml("1", "<onSlotChA>0</onSlotChA><onSlotChB>x</onSlotChB>"),
                 {{1, {0, 0, 0, 1, 1, 1}}}},
        LoadCase{"missingSlotReadsAsZero", LineXml("1", "<onSlotChB>5</onSlotChB>"), {{1, {0, 0, 0, 0, 5, 1}}}},
        LoadCase{"negativeControllerReadsAsZero", LineXml("1", "<TriggerGeneratingCC>-1</TriggerGeneratingCC>"),
                 {{1, {0, 0, 0, 0, 0, 1}}}},
        LoadCase{"malformedNumbersReadAsZero",
                 LineXml("1", "<Condition>zz</Condition><onEdge>-1</onEdge><onCycle>1.5</onCycle>"
                              "<TriggerLineToConfigure>4294967296</TriggerLineToConfigure>"),
                 {{1, {}}}},
        LoadCase{"otherChildrenIgnored",
                 "<!-- lines -->text<Lines index=\"4\"/>"
                     + LineXml("3", "<Unknown>7</Unknown><Condition>40</Condition><onCycle>9</onCycle>"),
                 {{3, {0x40, 0, 9, 0, 0, 3}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The card sets the line the record's word names, the page shows the line of the "index": a line
// whose word is missing or names another line is taken for the line of its index, said once at the
// load. A word 0 names no line (what the Vorudar II editor writes for its line 1) and stays.
struct LineWordCase {
    const char* name;
    QString line;   // one "Line" element
    int index;      // where it is stored
    uint32_t word;  // the line it is written for
    QString logged; // the warning of the load; empty: none
};

class LineWord : public Trigger, public ::testing::WithParamInterface<LineWordCase> {};

TEST_P(LineWord, TheIndexNamesTheLineTheCardSets)
{
    const LineWordCase& c = GetParam();
    Load(trigger, "<Trigger>" + c.line + "</Trigger>");
    ASSERT_EQ(trigger.getConfigurations().keys(), QList<int>({c.index}));
    EXPECT_EQ(TriggerRecord::lineToConfigure(trigger.getConfigurations().value(c.index)), c.word);
    // Level 2 marks these as warnings, unlike the level 3 of a failed write.
    const QList<LogLine> warned =
        c.logged.isEmpty() ? QList<LogLine>() : QList<LogLine>({{PmcCard().getIdentifier(), c.logged, 2}});
    EXPECT_EQ(Logs(logs), warned);

    // Written as stored, at every start, with no further word.
    trigger.monitoringPreStart(Open());
    // Storing the line's own record again triggers a second write, so two are expected: one from
    // the start, one from this change.
    trigger.setConfiguration(trigger.getConfigurations().value(c.index), c.index);
    EXPECT_EQ(Written().size(), 2);
    for (const tvTriggerConfigurationEx& record : Written())
        EXPECT_EQ(TriggerRecord::lineToConfigure(record), c.word);
    EXPECT_EQ(Logs(logs), warned);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineWord,
    ::testing::Values(
        LineWordCase{"agreeing", LineXml("2", AllWords("100", 1, 0, 1, 1, 2, 0)), 2, 2, {}},
        LineWordCase{"missing", LineXml("1", "<Condition>10000</Condition><onEdge>1</onEdge>"), 1, 1,
                     "Trigger Line 1 has no TriggerLineToConfigure: line 1 is set"},
        LineWordCase{"namingAnotherLine", LineXml("2", AllWords("100", 1, 0, 1, 1, 1, 0)), 2, 2,
                     "Trigger Line 2 has TriggerLineToConfigure 1: line 2 is set"},
        LineWordCase{"namingALineWithoutIndex", "<Line><TriggerLineToConfigure>2</TriggerLineToConfigure></Line>", 0,
                     0, "Trigger Line 0 has TriggerLineToConfigure 2: line 0 is set"},
        LineWordCase{"namingNoLine", LineXml("1", AllWords("2", 1, 0, 1, 1, 0, 0)), 1, 0, {}},
        LineWordCase{"missingWithoutIndex", "<Line><Condition>100</Condition></Line>", 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Trigger, ALoadReplacesItsLinesAndKeepsTheOthers)
{
    trigger.setConfiguration(kLine1, 1);
    trigger.setConfiguration(kLine2, 2);
    Load(trigger, "<Trigger>" + LineXml("2", AllWords("100000", 0, 0, 1, 1, 2, 0)) + "</Trigger>");

    EXPECT_EQ(trigger.getConfigurations().value(1), kLine1);
    EXPECT_EQ(trigger.getConfigurations().value(2), Record({0x100000, 0, 0, 1, 1, 2, 0}));
}

// A slot as the file may hold it, on a card without a page, with the PMC editor and with the
// Vorudar II editor showing the lines: what the first load leaves saves and loads back the same.
struct SlotCase {
    const char* name;
    QString text; // null: no slot elements
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SlotCase& slot, std::ostream* out)
{
    *out << slot.name;
}

class SlotRoundTrip : public Trigger, public ::testing::WithParamInterface<std::tuple<int, SlotCase>> {
protected:
    // No page (0), the PMC editor (9), the Vorudar II editor (5).
    TarvicInfo CardOf(int type) { return type == 5 ? VorudarCard() : PmcCard(); }

    // Loads the section into a fresh trigger and returns what it saves. The card is set first so
    // that the page gets the matching editor, and the page exists before the load so that the
    // editor's answers are part of the result.
    QString Settled(int type, const QString& section)
    {
        TarvicTrigger loaded(nullptr);
        loaded.setCardInfo(CardOf(type));
        QWidget dock;
        if (type != 0)
            loaded.getConfigWidget(&dock);
        Load(loaded, section);
        return SavedTriggerSection(loaded);
    }
};

TEST_P(SlotRoundTrip, TheFirstLoadSavesWhatLoadsBackTheSame)
{
    const auto& [type, slot] = GetParam();
    // The PMC editor answers a line whose controller it shows anew with its own reading of the
    // line, which has no slots.
    for (const char* condition : {"0", "80", "200"})
        for (const char* cc : {"0", "1"}) {
            // A null text leaves the slot elements out completely, which reads differently from an
            // element with unusable content.
            const QString words = slot.text.isNull()
                                    ? QString()
                                    : QString("<onSlotChA>%1</onSlotChA><onSlotChB>%1</onSlotChB>").arg(slot.text);
            const QString section = "<Trigger>"
                                  + LineXml("1", QString("<Condition>%1</Condition>%2<TriggerLineToConfigure>1"
                                                         "</TriggerLineToConfigure><TriggerGeneratingCC>%3"
                                                         "</TriggerGeneratingCC>")
                                                     .arg(condition, words, cc))
                                  + "</Trigger>";
            // The first pass may change the section, the second may not. Without a page a slot "0"
            // is read as 1 and saved as 1, and loading that 1 gives 1 again.
            const QString first = Settled(type, section);
            EXPECT_EQ(Settled(type, first), first) << "condition " << condition << ", controller " << cc;
        }
}

// Three card settings times nine slot texts give 27 tests, and each runs three conditions with two
// controllers, so 162 sections are checked.
INSTANTIATE_TEST_SUITE_P(
    Table, SlotRoundTrip,
    ::testing::Combine(::testing::Values(0, 9, 5),
                       ::testing::Values(SlotCase{"zero", "0"}, SlotCase{"one", "1"}, SlotCase{"max", "2047"},
                                         SlotCase{"maxPlusOne", "2048"}, SlotCase{"large", "5000"},
                                         SlotCase{"negative", "-3"}, SlotCase{"notANumber", "x"},
                                         SlotCase{"beyond32Bits", "4294967296"}, SlotCase{"missing", QString()})),
    [](const auto& info) {
        // Gives names such as "card9_zero"; the number is the card setting, with 0 for no page.
        return "card" + std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// --- the trigger page ---------------------------------------------------------------------------

WidgetConfigurationTriggerBase* EditorOf(QWidget* page)
{
    // Only direct children count, so widgets nested inside the editor are not searched. `value(0)`
    // returns null on an empty list where indexing would be out of range.
    const auto editors = page->findChildren<WidgetConfigurationTriggerBase*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(editors.size(), 1);
    return editors.value(0);
}

TEST_F(Trigger, ThePageIsMadeOnceWithTheFirstParentAndTheCardsEditor)
{
    QWidget dock;
    QWidget* page = trigger.getConfigWidget(&dock);
    ASSERT_NE(qobject_cast<WidgetConfigurationTrigger*>(page), nullptr);
    EXPECT_EQ(page->parent(), &dock);
    // Once the page exists the parent argument no longer matters: even null returns the same page,
    // still owned by the first dock.
    EXPECT_EQ(trigger.getConfigWidget(nullptr), page);
    EXPECT_STREQ(EditorOf(page)->metaObject()->className(), "WidgetConfigurationTriggerPMC");
}

TEST_F(Trigger, ThePageShowsTheStoredLinesAndWhatTheUserChangesIsStoredAndWritten)
{
    trigger.setConfiguration(Record({0x20000, 1, 0, 0, 0, 2, 1}), 2);
    QWidget dock;
    QWidget* page = trigger.getConfigWidget(&dock);
    EXPECT_EQ(trigger.getConfigurations().keys(), QList<int>({2})); // showing gave nothing back

    trigger.monitoringPreStart(Open());
    fake.clearCalls();
    // The user picks another output trigger on line 2.
    dock.show();
    const auto lines = page->findChildren<WidgetConfigurationTriggerPMCLine*>();
    ASSERT_EQ(lines.size(), 2);
    auto* cycleStartOption = lines.at(1)->findChild<QRadioButton*>("radioButton_OutOnCycleStart");
    ASSERT_NE(cycleStartOption, nullptr);
    QTest::mouseClick(cycleStartOption, Qt::LeftButton);
    // The click replaces only the condition, 0x20000 by 0x100000; edge, line word and controller
    // keep their stored values.
    const tvTriggerConfigurationEx cycleStart = Record({0x100000, 1, 0, 0, 0, 2, 1});
    EXPECT_EQ(trigger.getConfigurations().value(2), cycleStart);
    EXPECT_EQ(Written(), QList<tvTriggerConfigurationEx>({cycleStart}));
}

// The Vorudar II slot box cannot show 0, so an answer from the editor would carry slot 1. The
// stored 0 has to survive because answers are ignored while the page is first filled.
TEST_F(Trigger, EchoesOfTheEditorWhileTheStoredLinesAreFirstShownAreNotStored)
{
    trigger.setCardInfo(VorudarCard());
    const tvTriggerConfigurationEx slotZero = Record({0x80, 0, 0, 0});
    trigger.setConfiguration(slotZero, 1);
    QWidget dock;
    trigger.getConfigWidget(&dock);

    EXPECT_EQ(trigger.getConfigurations().value(1), slotZero);
}

TEST_F(Trigger, ALoadWithThePageOpenStoresTheEditorsReadingOfTheLine)
{
    trigger.setCardInfo(VorudarCard());
    QWidget dock;
    trigger.getConfigWidget(&dock);
    // With no page this line would be stored with slot 1 and line word 1, the word taken from its
    // index. The editor's answer replaces that record, and its line word is 0, so the expected
    // record ends after the slot.
    Load(trigger, "<Trigger>" + LineXml("1", "<Condition>80</Condition><onSlotChA>0</onSlotChA>") + "</Trigger>");

    // The Vorudar II editor answers every line 1 it shows; its slot box holds 1 at least.
    EXPECT_EQ(trigger.getConfigurations().value(1), Record({0x80, 0, 0, 1}));
}

TEST_F(Trigger, ACardOfAnotherModelGetsItsEditorAndTheSameModelKeepsTheEditor)
{
    QWidget dock;
    QWidget* page = trigger.getConfigWidget(&dock);
    // A `QPointer` turns null when its object is deleted, which lets the test tell a kept editor
    // from a replaced one.
    const QPointer<WidgetConfigurationTriggerBase> pmc = EditorOf(page);

    trigger.setCardInfo(FakeMantlet::card(6, 9, 999999, 2, 1));
    EXPECT_EQ(EditorOf(page), pmc.data());

    trigger.setConfiguration(kLine1, 1);
    trigger.setCardInfo(FakeMantlet::card(7, 14, 654321, 1, 1));
    // Checked without processing events, so the old editor must be deleted within `setCardInfo`
    // itself, not by a deferred delete.
    EXPECT_TRUE(pmc.isNull());
    EXPECT_STREQ(EditorOf(page)->metaObject()->className(), "WidgetConfigurationTriggerVorudarII");
    EXPECT_EQ(trigger.getConfigurations().value(1), kLine1); // neither changed nor shown again
}

TEST_F(Trigger, APageGoneWithItsParentIsMadeAgain)
{
    auto* dock = new QWidget;
    trigger.getConfigWidget(dock);
    // Deleting the parent deletes the page as its child, behind the trigger's back.
    delete dock;

    // Both calls would normally reach the page; here they must cope with it being gone. The new
    // card still has to be remembered, since the page made next shows the Vorudar II editor.
    trigger.setCardInfo(VorudarCard());
    trigger.load(QDomDocument().createElement("Trigger"));
    QWidget other;
    QWidget* page = trigger.getConfigWidget(&other);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parent(), &other);
    EXPECT_STREQ(EditorOf(page)->metaObject()->className(), "WidgetConfigurationTriggerVorudarII");
}

// --- in the hardware object ---------------------------------------------------------------------

using HardwareTrigger = HardwareTest;

TEST_F(HardwareTrigger, TheLinesAreWrittenLastInPreStartOnTheOpenCardAndNotTouchedAfter)
{
    Make();
    QDomDocument document;
    ASSERT_TRUE(document.setContent(
        "<Hardware><Trigger>" + LineXml("1", AllWords("100", 1, 0, 1, 1, 1, 0)) + "</Trigger></Hardware>"));
    QDomNode root = document.documentElement();
    hardware->load(root);
    // Drops whatever creating and loading the hardware recorded, so that the log holds the
    // pre-start alone.
    fake.clearCalls();

    hardware->monitoringPreStart();
    const QList<FakeCall> preStart = fake.calls();
    ASSERT_FALSE(preStart.isEmpty());
    // Only the last call is examined: pre-start may make other calls, but the trigger line has to
    // come after all of them.
    EXPECT_EQ(preStart.last().name, "tvbSetTrigger");
    EXPECT_EQ(preStart.last().args, QStringList({"h1", "{record}"}));
    EXPECT_EQ(RecordOf(preStart.last().record), Record({0x100, 1, 0, 1, 1, 1, 0}));

    // Cleared after the pre-start write, so the count of 0 covers just stop and post-stop.
    fake.clearCalls();
    hardware->monitoringStop();
    hardware->monitoringPostStop();
    EXPECT_EQ(fake.count("tvbSetTrigger"), 0);
}

TEST_F(HardwareTrigger, TheConfigurationWidgetHoldsTheTriggerPageOfTheCard)
{
    Make();
    QWidget dock;
    QWidget* widget = hardware->getConfigWidget(&dock);
    ASSERT_NE(widget, nullptr);
    // Searches at any depth, since the page may sit anywhere inside the configuration widget;
    // exactly one must be found.
    const auto pages = widget->findChildren<WidgetConfigurationTrigger*>();
    ASSERT_EQ(pages.size(), 1);
    EXPECT_STREQ(EditorOf(pages.first())->metaObject()->className(), "WidgetConfigurationTriggerPMC");
}

} // namespace
