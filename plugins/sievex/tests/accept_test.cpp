/*
 * Tests the accept rule, the start-up counter and the meta-object side of the packet filter. A
 * table pairs a record with a change to a new filter's settings and the expected verdict, and one
 * parameterised test runs each row with two fill bytes. Further tests feed records made by the
 * packet conversion, follow the counter up to the pause with a small host connected to the signal,
 * and check the names by which slots and methods are reached. A filter has to be started before it
 * accepts anything, so the tests that expect a record to be shown call monitoringStart() first.
 */
#include "plugins/ledgero/tests/TraceRecords.h"
#include "plugins/sievex/Sievex.h"
#include "plugins/sievex/tests/SievexTestSupport.h"

#include <QObject>

#include <gtest/gtest.h>

#include <string>

#include <functional>
#include <vector>

namespace {

using namespace sievextest;

using Settings = std::function<void(FilterSettings&)>;
using Record = std::function<Image(uint8_t fill)>;

// One row of the table. The record is a function so that it can be built once per fill byte, and
// the settings are a change applied to a new filter's rules, so a row states just its difference.
// The text in what is more than a label: it becomes the test name, and the test compares it to
// recognise records that no rules show.
struct AcceptCase {
    const char* what;
    Record record;
    Settings settings;
    bool shown;
};

// For rows that judge a record by a new filter's rules as they are.
void Defaults(FilterSettings&) {}

// The frame-id filter on, of one kind, listing `ids`.
Settings FrameIds(bool showListed, std::initializer_list<int> list)
{
    // The ids are copied into a vector owned by the lambda, because an initializer_list does not
    // keep its elements alive and the lambda runs long after this call has returned.
    return [showListed, ids = std::vector<int>(list)](FilterSettings& s) {
        s.IDFilterDisabled = false;
        s.FilterType = showListed;
        for (int id : ids)
            s.FrIdList.insert(id, true);
    };
}

// The CAN id filter on, of one kind, with `entries`.
Settings CanIds(bool showListed, QStringList entries)
{
    return [=](FilterSettings& s) {
        s.m_IdFilterCanEnable = true;
        s.m_IdFilterCanType = showListed;
        s.CanIdList = entries;
        // setSettings() stores the record as given, without normalizing it, and the rule looks in
        // CanIdSet alone. Without this line the entries would match nothing.
        s.CanIdSet = CanIdIntervals::fromEntries(entries);
    };
}

// The fold over the comma operator applies the changes from left to right, so a later one wins:
// With(FrameIds(true, {5}), SET(IDFilterDisabled, true)) turns the filter on and then off again,
// with the list still in place.
template <typename... Changes>
Settings With(Changes... changes)
{
    return [=](FilterSettings& s) { (changes(s), ...); };
}

// Both macros expand to a lambda that changes the one field named in the row; they are undefined
// again after the table.
#define OFF(field) [](FilterSettings& s) { s.field = false; }
#define SET(field, value) [](FilterSettings& s) { s.field = value; }

constexpr uint16_t kData = 0x2000; // frame-id word: the frame carries data
// Bits 4 and 5 of the CAN flags byte: transmitted and remote. With both clear the frame is a
// received data frame.
constexpr uint8_t kTx = 0x10, kRemote = 0x20;
// Bit 29 lies just above the identifier's bits 0 to 28, so setting it leaves the identifier as it
// was.
constexpr uint32_t kExtended = 1u << 29;

// Like the makers after it, this only stores its arguments; the image is built when the test calls
// the returned function with a fill byte.
Record Type(uint32_t type)
{
    return [=](uint8_t fill) { return Typed(type, fill); };
}
// Takes the whole frame-id word, not just the id: kData | 5 is frame 5 with data, a bare 5 is a
// null frame with id 5.
Record Rx(uint16_t idWord, uint32_t channel, bool valid = true)
{
    return [=](uint8_t fill) { return Frame(idWord, channel, valid, fill); };
}
// Mirrors Rx, but the valid bit goes to byte 22 and the channel to offset 284. An acknowledge
// judged at a received frame's offsets would read fill bytes there and fail in one of the two
// runs.
Record Tx(uint16_t idWord, uint32_t channel, bool valid = true)
{
    return [=](uint8_t fill) { return Ack(idWord, channel, valid, fill); };
}
// Type 1 is the overflow that passes with every flag off; the rows use 0 and 2 for errors that
// obey the flags.
Record Error(uint32_t errorType)
{
    return [=](uint8_t fill) { return ErrorPacket(errorType, fill); };
}
Record Can(uint32_t idWord, uint8_t flags = 0, uint32_t controller = 0)
{
    return [=](uint8_t fill) { return CanFrame(idWord, flags, controller, fill); };
}
// The controller lies at offset 28 here, not at 24 as in a CAN data frame.
Record CanErr(uint32_t controller)
{
    return [=](uint8_t fill) { return CanErrorPacket(controller, fill); };
}

// Some rows rest on numbers. 0x2000 | 0x1800 | 5 is 0x3805, whose low 11 bits are 5, so a listed 5
// matches. 2048 is 0x0800, which is bit 11 and outside those bits: the id read is 0, and a listed
// 2048 is not found. Flags 0x4F contain neither 0x10 nor 0x20, so that frame counts as received
// data. "256-511" is 0x100 to 0x1FF: 0x150 lies inside, 0x200 is the first value past it.
// 448585456 is 0x1ABCDEF0 in decimal.
const AcceptCase kCases[] = {
    // Types the filter does not know pass with every flag off.
    {"type 0", Type(0), Defaults, true},
    {"type 0 all off", Type(0), [](FilterSettings& s) { s = AllOff(); }, true},
    {"type 12 all off", Type(12), [](FilterSettings& s) { s = AllOff(); }, true},
    {"type 0xFFFFFFFF", Type(0xFFFFFFFF), [](FilterSettings& s) { s = AllOff(); }, true},
    // FlexRay packets of one flag each.
    {"info", Type(1), Defaults, true},
    {"info without FlexRay", Type(1), OFF(showFlexRay), false},
    {"info hidden", Type(1), OFF(showInfo), false},
    {"status", Type(4), Defaults, true},
    {"status without FlexRay", Type(4), OFF(showFlexRay), false},
    {"status hidden", Type(4), OFF(showState), false},
    {"legacy trigger", Type(5), Defaults, false},
    {"NM vector", Type(7), Defaults, true},
    {"NM vector without FlexRay", Type(7), OFF(showFlexRay), false},
    {"NM vector hidden", Type(7), OFF(showNM), false},
    {"notification", Type(8), Defaults, true},
    {"notification without FlexRay", Type(8), OFF(showFlexRay), false},
    {"notification hidden", Type(8), OFF(showNotification), false},
    {"trigger without FlexRay", Type(9), OFF(showFlexRay), true},
    {"trigger hidden", Type(9), OFF(showTrigger), false},
    // Errors: the card's overflow always shows.
    {"overflow with the flags off", Error(1), With(OFF(showFlexRay), OFF(showError)), true},
    {"overflow all off", Error(1), [](FilterSettings& s) { s = AllOff(); }, true},
    {"error", Error(2), Defaults, true},
    {"error hidden", Error(2), OFF(showError), false},
    {"error without FlexRay", Error(0), OFF(showFlexRay), false},
    // Received frames: direction, valid bit at 28, data bit, channel at 24.
    {"frame", Rx(kData | 5, 1), Defaults, true},
    {"frame without FlexRay", Rx(kData | 5, 1), OFF(showFlexRay), false},
    {"frame, RX hidden", Rx(kData | 5, 1), OFF(showRX), false},
    {"frame, TX hidden", Rx(kData | 5, 1), OFF(showTX), true},
    {"valid frame, valid hidden", Rx(kData | 5, 1), OFF(showValid), false},
    {"valid frame, invalid hidden", Rx(kData | 5, 1), OFF(showInValid), true},
    {"invalid frame, invalid hidden", Rx(kData | 5, 1, false), OFF(showInValid), false},
    {"invalid frame, valid hidden", Rx(kData | 5, 1, false), OFF(showValid), true},
    {"data frame, data hidden", Rx(kData | 5, 1), OFF(showData), false},
    {"data frame, null hidden", Rx(kData | 5, 1), OFF(showNULL), true},
    {"null frame, null hidden", Rx(5, 1), OFF(showNULL), false},
    {"null frame, data hidden", Rx(5, 1), OFF(showData), true},
    {"channel 0", Rx(kData | 5, 0), Defaults, false},
    {"channel 0, mask 1", Rx(kData | 5, 0), SET(ChannelFilter, 1), false},
    {"channel 3, mask 1", Rx(kData | 5, 3), SET(ChannelFilter, 1), true},
    {"channel 3, mask 2", Rx(kData | 5, 3), SET(ChannelFilter, 2), true},
    {"channel B, mask 1", Rx(kData | 5, 2), SET(ChannelFilter, 1), false},
    {"channel A, mask 2", Rx(kData | 5, 1), SET(ChannelFilter, 2), false},
    // The frame-id filter, on the low 11 bits of the word.
    {"listed id shown", Rx(kData | 5, 1), FrameIds(true, {5}), true},
    {"unlisted id shown-listed", Rx(kData | 6, 1), FrameIds(true, {5}), false},
    {"listed id hidden", Rx(kData | 5, 1), FrameIds(false, {5}), false},
    {"unlisted id hide-listed", Rx(kData | 6, 1), FrameIds(false, {5}), true},
    {"id from the low 11 bits", Rx(kData | 0x1800 | 5, 1), FrameIds(true, {5}), true},
    {"2048 listed never matches", Rx(kData | 0x0800, 1), FrameIds(true, {2048}), false},
    {"2048 hidden never matches", Rx(kData | 0x0800, 1), FrameIds(false, {2048}), true},
    {"empty list shown-listed", Rx(kData | 5, 1), FrameIds(true, {}), false},
    {"filter off ignores the list", Rx(kData | 6, 1), With(FrameIds(true, {5}), SET(IDFilterDisabled, true)), true},
    // Transmit acknowledges: valid bit at 22, channel at 284.
    {"acknowledge", Tx(kData | 5, 1), Defaults, true},
    {"acknowledge, TX hidden", Tx(kData | 5, 1), OFF(showTX), false},
    {"acknowledge, RX hidden", Tx(kData | 5, 1), OFF(showRX), true},
    {"acknowledge without FlexRay", Tx(kData | 5, 1), OFF(showFlexRay), false},
    {"invalid acknowledge", Tx(kData | 5, 1, false), OFF(showInValid), false},
    {"valid acknowledge", Tx(kData | 5, 1), OFF(showValid), false},
    {"null acknowledge", Tx(5, 1), OFF(showNULL), false},
    {"acknowledge on B, mask 1", Tx(kData | 5, 2), SET(ChannelFilter, 1), false},
    {"acknowledge on B, mask 1, id filter on", Tx(kData | 5, 2), With(SET(ChannelFilter, 1), FrameIds(false, {})),
     false},
    {"acknowledge on 0", Tx(kData | 5, 0), Defaults, false},
    {"acknowledge listed", Tx(kData | 9, 1), FrameIds(true, {9}), true},
    {"acknowledge unlisted", Tx(kData | 9, 1), FrameIds(true, {5}), false},
    // CAN data frames.
    {"CAN", Can(0x123), Defaults, true},
    {"CAN hidden", Can(0x123), OFF(showCAN), false},
    {"CAN on controller 7", Can(0x123, 0, 7), Defaults, true},
    {"CAN on controller 8", Can(0x123, 0, 8), Defaults, false},
    {"CAN on a disabled controller", Can(0x123, 0, 3), [](FilterSettings& s) { s.CanCcFilter[3] = false; }, false},
    {"CAN on a controller without entry", Can(0x123, 0, 3), [](FilterSettings& s) { s.CanCcFilter.remove(3); },
     false},
    {"CAN received, RX hidden", Can(0x123), OFF(m_showCANRX), false},
    {"CAN received, TX hidden", Can(0x123), OFF(m_showCANTX), true},
    {"CAN sent, TX hidden", Can(0x123, kTx), OFF(m_showCANTX), false},
    {"CAN sent, RX hidden", Can(0x123, kTx), OFF(m_showCANRX), true},
    {"CAN data, data hidden", Can(0x123), OFF(m_ShowCanData), false},
    {"CAN remote, remote hidden", Can(0x123, kRemote), OFF(m_ShowCanRemote), false},
    {"CAN remote, data hidden", Can(0x123, kRemote), OFF(m_ShowCanData), true},
    {"CAN standard, standard hidden", Can(0x123), OFF(m_ShowCanStandard), false},
    {"CAN standard, extended hidden", Can(0x123), OFF(m_ShowCanExtended), true},
    {"CAN extended, extended hidden", Can(kExtended | 0x123), OFF(m_ShowCanExtended), false},
    {"CAN extended, standard hidden", Can(kExtended | 0x123), OFF(m_ShowCanStandard), true},
    {"CAN DLC and lost bits", Can(0x123, 0x4F), With(OFF(m_showCANTX), OFF(m_ShowCanRemote)), true},
    // The CAN id filter.
    {"CAN, empty set shown-listed", Can(0x123), CanIds(true, {}), false},
    {"CAN, empty set hide-listed", Can(0x123), CanIds(false, {}), true},
    {"CAN listed shown", Can(0x150), CanIds(true, {"256-511"}), true},
    {"CAN unlisted shown-listed", Can(0x200), CanIds(true, {"256-511"}), false},
    {"CAN listed hidden", Can(0x150), CanIds(false, {"256-511"}), false},
    {"CAN unlisted hide-listed", Can(0x200), CanIds(false, {"256-511"}), true},
    {"CAN extended listed by its 29 bits", Can(kExtended | 0x1ABCDEF0), CanIds(true, {"448585456"}), true},
    {"CAN id filter off ignores the set", Can(0x200), With(CanIds(true, {"1"}), SET(m_IdFilterCanEnable, false)),
     true},
    // CAN errors.
    {"CAN error", CanErr(0), Defaults, true},
    {"CAN error, CAN hidden", CanErr(0), OFF(showCAN), false},
    {"CAN error hidden", CanErr(0), OFF(showCANERROR), false},
    {"CAN error on controller 8", CanErr(8), Defaults, false},
    {"CAN error on a disabled controller", CanErr(2), [](FilterSettings& s) { s.CanCcFilter[2] = false; }, false},
    {"CAN error without FlexRay", CanErr(0), OFF(showFlexRay), true},
};

#undef OFF
#undef SET

// Every case with the other bytes zero and with them 0xFF: the rule reads only its fields.
class AcceptRule : public ::testing::TestWithParam<std::tuple<AcceptCase, uint8_t>> {};

TEST_P(AcceptRule, ShowsWhatTheRulesSay)
{
    const auto& [c, fill] = GetParam();
    FilterSettings settings;
    c.settings(settings);
    Sievex filter(nullptr);
    filter.setSettings(settings);
    // Without the start the counter is -1, and accept() would reject every row whatever its rules.
    filter.monitoringStart();
    const Image image = c.record(fill);
    // accept() takes a pointer to a non-const record, so it works on a separate copy and the image
    // remains for the comparison below.
    TarvicPacket record = image.record();
    EXPECT_EQ(filter.accept(&record), c.shown);
    EXPECT_EQ(recordtest::BytesOf(record), image.bytes); // only read
    // Looking up a controller with the map's operator[] would add the missing entry; the rows on
    // controller 8 and on a removed controller would show that here.
    EXPECT_EQ(filter.settings(), settings);              // nothing entered
    // Rules that say they let every record through (their trace then weighs no copies) show it,
    // but for what no rules show: legacy triggers, frames on neither FlexRay channel, CAN
    // controllers past the eighth.
    const std::string what = c.what;
    // The exceptions are recognised by the rows' text, so renaming such a row changes what the
    // check below covers. "channel 0, mask 1" needs no exception, because with mask 1
    // takesEveryRecord() is already false.
    const bool noRulesShow = what == "legacy trigger" || what == "channel 0" || what == "acknowledge on 0"
                             || what.find("controller 8") != std::string::npos;
    // Checked in one direction only: rules that hide some records may still show this one, so a
    // false answer says nothing about the row.
    if (filter.takesEveryRecord() && !noRulesShow) {
        EXPECT_TRUE(c.shown) << "takesEveryRecord() with rules that hide it";
    }
    // A stopped filter shows nothing.
    filter.monitoringStop();
    EXPECT_FALSE(filter.accept(&record));
}

// Combine runs every row with both fills. A rule that reads a byte the row did not set sees 0x00
// in one run and 0xFF in the other, so at least one of them is likely to fail.
INSTANTIATE_TEST_SUITE_P(Table, AcceptRule, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0, 0xFF)),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a row apart. Descriptions that
                             // differ only in punctuation would end up as the same name, and
                             // GoogleTest requires the names to be unique.
                             return TestName(std::get<0>(info.param).what) + (std::get<1>(info.param) ? "_ff" : "_00");
                         });

// A new filter's rules let every record through, the pause after the start-up packets too.
TEST(EveryRecord, ANewFiltersRulesTakeEveryRecord)
{
    // Not started on purpose: the answer depends on the rules, not on the monitoring state.
    Sievex filter(nullptr);
    EXPECT_TRUE(filter.takesEveryRecord());
    FilterSettings pausing;
    pausing.startUpOnly = true;
    filter.setSettings(pausing);
    EXPECT_TRUE(filter.takesEveryRecord());
    // What is checked is that the call could be made, not the value the method returns. It would
    // fail if the method lost its Q_INVOKABLE.
    EXPECT_TRUE(QMetaObject::invokeMethod(&filter, "takesEveryRecord")) << "asked by name";
}

TEST(StoppedFilter, RejectsEveryTypeBeforeTheStartAndAfterTheStop)
{
    Sievex filter(nullptr);
    // Types 1 to 11 each have a case in the rule, while 0 and 12 pass whatever the flags are. If
    // those two are rejected, only the monitoring state can be the reason.
    for (uint32_t type = 0; type <= 12; ++type) {
        TarvicPacket record = Typed(type, 0).record();
        EXPECT_FALSE(filter.accept(&record)) << type;
    }
    filter.monitoringStart();
    filter.monitoringStop();
    EXPECT_EQ(filter.counter(), -1);
    for (uint32_t type = 0; type <= 12; ++type) {
        TarvicPacket record = Typed(type, 0).record();
        EXPECT_FALSE(filter.accept(&record)) << type;
    }
}

// Records made by the conversion of the card API's packets, so the rule's offsets are the
// conversion's.
TEST(ConvertedRecords, AreReadAtTheFieldsTheConversionWrites)
{
    Sievex filter(nullptr);
    filter.monitoringStart();
    FilterSettings s;
    // The rules from here on: channel A only, frame id 7 only (FilterType is true in a new
    // filter), controller 2 disabled, and only listed CAN ids shown.
    s.ChannelFilter = 1;
    s.IDFilterDisabled = false;
    s.FrIdList.insert(7, true);
    s.CanCcFilter[2] = false;
    s.m_IdFilterCanEnable = true;
    s.m_IdFilterCanType = true;
    // The range alone covers 256 and 300, its two ends, and 301 is the first identifier outside
    // it.
    s.CanIdList = {"0x100", "256-300"};
    s.CanIdSet = CanIdIntervals::fromEntries(s.CanIdList);
    filter.setSettings(s);

    // Takes the record by value, which gives the temporaries below an address to pass to accept().
    const auto shown = [&](TarvicPacket record) { return filter.accept(&record); };
    // Mask 1 lets channels 1 and 3 pass and stops 2; frame 8 is on the right channel but not in
    // the list. Acknowledges follow the same rules through their own offsets.
    EXPECT_TRUE(shown(tracetest::FlexRay(7, 1, 0, 3, 4, 100)));
    EXPECT_TRUE(shown(tracetest::FlexRay(7, 3, 0, 3, 0, 100)));
    EXPECT_FALSE(shown(tracetest::FlexRay(7, 2, 0, 3, 4, 100)));
    EXPECT_FALSE(shown(tracetest::FlexRay(8, 1, 0, 3, 4, 100)));
    EXPECT_TRUE(shown(tracetest::TxAcknowledge(7, 1, 0, 3, 4, 100)));
    EXPECT_FALSE(shown(tracetest::TxAcknowledge(7, 2, 0, 3, 4, 100)));
    EXPECT_TRUE(shown(tracetest::Can(256, 0, 8, 100)));
    EXPECT_TRUE(shown(tracetest::Can(300, 1, 8, 100)));
    EXPECT_FALSE(shown(tracetest::Can(301, 0, 8, 100)));
    // Identifier 256 is listed, so this frame fails for its controller alone.
    EXPECT_FALSE(shown(tracetest::Can(256, 2, 8, 100)));
    // CAN errors are judged by flags and controller; the CAN id filter, still on here, does not
    // touch them.
    EXPECT_TRUE(shown(tracetest::CanError(1, 100)));
    EXPECT_FALSE(shown(tracetest::CanError(2, 100)));
    s.showState = false;
    filter.setSettings(s);
    EXPECT_FALSE(shown(tracetest::Status(1, 0, 100)));
}

// A host trace: pauses its monitoring, and so its filter, when the filter asks.
class Host : public QObject {
public:
    explicit Host(Sievex* filter) : filter_(filter) {}
    void pauseTrace(bool state)
    {
        states.push_back(state);
        // Read before the stop below, which sets the counter to -1 itself and would hide the value
        // that accept() had left at the time of the signal.
        counterAtPause = filter_->counter();
        filter_->monitoringStop();
    }
    std::vector<bool> states;
    int counterAtPause = 0;

private:
    // Not owned; in the fixture the filter belongs to the trace object.
    Sievex* filter_;
};

// Fixture with a filter owned by a trace object and a host connected to its pause signal. Both
// live in the test's thread, so the default connection is direct and pauseTrace() runs inside
// accept(). The info record passes a new filter's rules and is counted; the legacy trigger is
// rejected whatever the rules, so it must never move the counter.
class Counter : public ::testing::Test {
protected:
    // The order of these members matters, since they are initialised from top to bottom: the
    // filter needs its parent, and the host needs the filter.
    QObject trace;
    Sievex* filter = new Sievex(&trace);
    Host host{filter};
    TarvicPacket info = Typed(1, 0).record();
    TarvicPacket legacy = Typed(5, 0).record();

    Counter() { QObject::connect(filter, &iSievex::SievexIF::pause, &host, &Host::pauseTrace); }

    void startUpOnly(bool on)
    {
        // Works on a copy of the current rules, so that the other settings stay as the test left
        // them.
        FilterSettings s = filter->settings();
        s.startUpOnly = on;
        filter->setSettings(s);
    }
};

TEST_F(Counter, PausesOnceAfterTenThousandAccepted)
{
    startUpOnly(true);
    filter->monitoringStart();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(filter->accept(&info)) << i;
        // Ten rejected records are mixed in, at 0, 1000 and so on up to 9000. Had they been
        // counted, the limit would have been reached before the loop ended and an assertion above
        // would fail.
        if (i % 1000 == 0) {
            EXPECT_FALSE(filter->accept(&legacy)); // rejected by its rule: not counted
        }
    }
    EXPECT_EQ(filter->counter(), 10000);
    // Even at the limit a rejected record causes no pause, because the rules are asked before the
    // counter is looked at.
    EXPECT_FALSE(filter->accept(&legacy));
    EXPECT_TRUE(host.states.empty());

    // The host's handling runs inside accept: it sees the filter already stopped and stops it.
    EXPECT_FALSE(filter->accept(&info));
    EXPECT_EQ(host.states, std::vector<bool>{true});
    EXPECT_EQ(host.counterAtPause, -1);
    EXPECT_EQ(filter->counter(), -1);
    // A stopped filter leaves accept() at its first check, so the signal is not sent a second
    // time.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(filter->accept(&info));
    EXPECT_EQ(host.states.size(), 1u);

    // A new start counts again from 0.
    filter->monitoringStart();
    EXPECT_EQ(filter->counter(), 0);
    EXPECT_TRUE(filter->accept(&info));
    EXPECT_EQ(filter->counter(), 1);
}

TEST_F(Counter, StaysAtZeroWithoutTheStartUpOption)
{
    filter->monitoringStart();
    // One record more than the limit: if records were counted without the option, the last one
    // would have been rejected.
    for (int i = 0; i < 10001; ++i)
        ASSERT_TRUE(filter->accept(&info));
    EXPECT_EQ(filter->counter(), 0);

    // Switched on while monitoring, the count starts from there.
    startUpOnly(true);
    EXPECT_TRUE(filter->accept(&info));
    EXPECT_EQ(filter->counter(), 1);
    EXPECT_TRUE(host.states.empty());
}

TEST_F(Counter, RestartsWhileRunningAndKeepsItsCountAcrossSettings)
{
    startUpOnly(true);
    filter->monitoringStart();
    for (int i = 0; i < 5; ++i)
        filter->accept(&info);
    EXPECT_EQ(filter->counter(), 5);
    // Replaces the rules in the middle of a run. The count of 5 survives because it belongs to the
    // filter, not to its settings.
    FilterSettings other;
    other.startUpOnly = true;
    other.showInfo = false;
    filter->setSettings(other);
    EXPECT_EQ(filter->counter(), 5);
    // A start without a stop before it still begins again from 0.
    filter->monitoringStart();
    EXPECT_EQ(filter->counter(), 0);
}

// The host reaches the filter's monitoring slots by name and hears its pause through the
// interface's one signal.
TEST(SievexObject, IsTheFilterOfItsInterface)
{
    QObject trace;
    // Deleted by its parent when trace goes out of scope.
    auto* filter = new Sievex(&trace);
    EXPECT_EQ(filter->parent(), &trace);
    EXPECT_STREQ(filter->metaObject()->className(), "Sievex");
    EXPECT_STREQ(iSievex::SievexIF::staticMetaObject.className(), "iSievex::SievexIF");
    EXPECT_TRUE(filter->inherits("Sievex"));
    EXPECT_TRUE(filter->inherits("iSievex::SievexIF"));
    EXPECT_EQ(qobject_cast<iSievex::SievexIF*>(static_cast<QObject*>(filter)), filter);
    // Equal indexes show that Sievex declares no pause signal of its own, so a connection made
    // through the interface hears what the filter emits.
    EXPECT_EQ(Sievex::staticMetaObject.indexOfSignal("pause(bool)"),
              iSievex::SievexIF::staticMetaObject.indexOfSignal("pause(bool)"));
    // methodOffset() is the index of the first method the class itself declares. An index at or
    // above it shows that the slots are declared in Sievex again and not merely inherited.
    EXPECT_GE(Sievex::staticMetaObject.indexOfSlot("monitoringStart()"), Sievex::staticMetaObject.methodOffset());
    EXPECT_GE(Sievex::staticMetaObject.indexOfSlot("monitoringStop()"), Sievex::staticMetaObject.methodOffset());

    // The counter shows that the call by name really reached the slot: 0 after the start, -1 after
    // the stop.
    EXPECT_TRUE(QMetaObject::invokeMethod(filter, "monitoringStart"));
    EXPECT_EQ(filter->counter(), 0);
    EXPECT_TRUE(QMetaObject::invokeMethod(filter, "monitoringStop"));
    EXPECT_EQ(filter->counter(), -1);
}

} // namespace
