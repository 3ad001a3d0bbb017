/*
 * Checks how filter settings travel to XML and back. Most tests either save a FilterSettings into
 * the Filter element of a Section and examine the result, or parse a piece of XML with Loaded()
 * and examine the settings. Loading repairs what it reads, so a round trip is compared with
 * normalized(s) rather than with s itself. Some tests go on to a Sievex object, which has to get
 * its settings first and then monitoringStart() before accept() is asked about a record.
 */
#include "plugins/sievex/FilterSection.h"
#include "plugins/sievex/Sievex.h"
#include "plugins/sievex/tests/SievexTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace sievextest;

// Steps from element to element, so comments and text between them don't show in the result. The
// loader's own walk over an id list is stricter and stops at such nodes, as
// ReadsFrameIdsFromOneTo2048 shows.
QStringList ChildNames(const QDomNode& node)
{
    QStringList names;
    for (QDomElement e = node.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names.append(e.tagName());
    return names;
}

// Joins tag and text, so one comparison catches a wrong element name, a wrong value and a wrong
// order. An empty element would give its tag and a bare colon.
QStringList ChildTexts(const QDomElement& list)
{
    QStringList texts;
    for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        texts.append(e.tagName() + ":" + e.text());
    return texts;
}

TEST(FilterSection, WritesItsElementsInOrder)
{
    FilterSettings s;
    s.ChannelFilter = 2;
    // Listed out of order on purpose of the check below: the ids are saved ascending, as 5, 300,
    // 2048.
    s.FrIdList = {{300, true}, {5, true}, {2048, true}};
    s.CanCcFilter = {{0, true}, {1, false}, {3, true}, {9, true}}; // 2 missing, 9 beyond "CAN 8"
    // The repeated 7 and the open-ended 12- are both saved as they stand. Saving neither sorts,
    // merges nor validates CAN id entries.
    s.CanIdList = {"7", "100-103", "7", "12-"};
    s.showValid = false;
    s.m_IdFilterCanEnable = true;
    s.startUpOnly = true;
    Section section;
    FilterSection::save(s, section.filter);

    // Compares the whole sequence, so a missing, additional or moved element fails here. A new
    // setting that is saved as an element needs its name in this list, and the count of 30 in
    // plugin_contract_test.cpp changes with it.
    EXPECT_EQ(ChildNames(section.filter),
              (QStringList{"ChannelFilter",     "CanCcFilter",       "FrIdList",         "CanIdList",
                           "showNULL",          "showData",          "showValid",        "showInValid",
                           "IDFilterDisabled",  "FilterType",        "m_IdFilterCanEnable", "m_IdFilterCanType",
                           "showFlexRay",       "showCAN",           "showTX",           "showRX",
                           "showInfo",          "showState",         "showError",        "showNotification",
                           "showNM",            "showTrigger",       "m_showCANTX",      "m_showCANRX",
                           "showCANERROR",      "m_ShowCanData",     "m_ShowCanRemote",  "m_ShowCanStandard",
                           "m_ShowCanExtended", "startUpOnly"}));
    EXPECT_EQ(section.filter.firstChildElement("ChannelFilter").attribute("value"), "2");
    const QDomNamedNodeMap controllers = section.filter.firstChildElement("CanCcFilter").attributes();
    EXPECT_EQ(controllers.count(), 8);
    // Attribute tvCCn stands for controller n-1. Controllers 0 and 3 are on, giving tvCC1 and
    // tvCC4 the value 1; controller 1 is off and controller 2 has no entry, and both are written
    // as 0. Controller 9 would need tvCC10 and is left out, which keeps the count at 8.
    const char* expected[] = {"1", "0", "0", "1", "0", "0", "0", "0"};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(controllers.namedItem(QString("tvCC%1").arg(n)).nodeValue(), expected[n - 1]) << n;
    EXPECT_EQ(ChildTexts(section.filter.firstChildElement("FrIdList")), (QStringList{"FrId:5", "FrId:300", "FrId:2048"}));
    EXPECT_EQ(ChildTexts(section.filter.firstChildElement("CanIdList")),
              (QStringList{"CanId:7", "CanId:100-103", "CanId:7", "CanId:12-"}));
    EXPECT_EQ(section.filter.firstChildElement("showValid").attribute("value"), "0");
    EXPECT_EQ(section.filter.firstChildElement("showNULL").attribute("value"), "1");
    EXPECT_EQ(section.filter.firstChildElement("m_IdFilterCanEnable").attribute("value"), "1");
    EXPECT_EQ(section.filter.firstChildElement("m_IdFilterCanType").attribute("value"), "0");
    EXPECT_EQ(section.filter.firstChildElement("startUpOnly").attribute("value"), "1");
    // From showNULL to the end each element carries a single attribute, so anything added beside
    // the value is noticed.
    for (QDomElement e = section.filter.firstChildElement("showNULL"); !e.isNull(); e = e.nextSiblingElement())
        EXPECT_EQ(e.attributes().count(), 1) << e.tagName().toStdString();
}

// One row of the table: change() edits a default-constructed FilterSettings, and what becomes the
// test's name through TestName().
struct RoundTrip {
    const char* what;
    std::function<void(FilterSettings&)> change;
};

class SavedAndLoaded : public ::testing::TestWithParam<RoundTrip> {};

// What comes back is what went out, up to the dialog's normalisation.
TEST_P(SavedAndLoaded, GiveTheSameSettings)
{
    FilterSettings s;
    GetParam().change(s);
    Section section;
    FilterSection::save(s, section.filter);
    const FilterSettings loaded = FilterSection::load(section.filter);
    // Compares the settings field for field through their operator, while the text comparison at
    // the end also covers how they are written out again.
    EXPECT_EQ(loaded, normalized(s));
    // And once more: the normalised settings are a fixed point.
    EXPECT_EQ(normalized(loaded), loaded);
    EXPECT_EQ(SavedText(loaded), SavedText(normalized(s)));
}

// Several rows hold settings that do not survive unchanged, to show that load() and normalized()
// repair them alike. Channel 0, for example, is read as 3, and a CAN id kind set while that filter
// is off is read as false.
INSTANTIATE_TEST_SUITE_P(
    Table, SavedAndLoaded,
    ::testing::Values(
        RoundTrip{"new", [](FilterSettings&) {}},
        RoundTrip{"all off", [](FilterSettings& s) { s = AllOff(); }},
        RoundTrip{"channel A", [](FilterSettings& s) { s.ChannelFilter = 1; }},
        RoundTrip{"channel B", [](FilterSettings& s) { s.ChannelFilter = 2; }},
        RoundTrip{"channel 0", [](FilterSettings& s) { s.ChannelFilter = 0; }},
        RoundTrip{"frame ids shown",
                  [](FilterSettings& s) {
                      // The frame-id filter works only with IDFilterDisabled false. The ids
                      // include 1 and 2048, the two ends of the range that loading accepts.
                      s.IDFilterDisabled = false;
                      s.FrIdList = {{1, true}, {10, true}, {2048, true}};
                  }},
        RoundTrip{"frame ids hidden",
                  [](FilterSettings& s) {
                      s.IDFilterDisabled = false;
                      s.FilterType = false;
                      s.FrIdList = {{9, true}};
                  }},
        RoundTrip{"frame ids listed while off", [](FilterSettings& s) { s.FrIdList = {{9, true}}; }},
        RoundTrip{"CAN ids shown",
                  [](FilterSettings& s) {
                      s.m_IdFilterCanEnable = true;
                      s.m_IdFilterCanType = true;
                      // Mixes good entries with awkward ones: a range of one member, a duplicate,
                      // reversed bounds, leading zeros, a missing upper bound and an empty text.
                      // The list has to come back as normalized() leaves it, along with the set
                      // built from it.
                      s.CanIdList = {"100-103", "7", "5-5", "7", "10-5", "007", "12-", ""};
                  }},
        RoundTrip{"CAN ids hidden",
                  [](FilterSettings& s) {
                      s.m_IdFilterCanEnable = true;
                      s.CanIdList = {"0-999999999"};
                  }},
        RoundTrip{"CAN id kind while off", [](FilterSettings& s) { s.m_IdFilterCanType = true; }},
        RoundTrip{"controllers",
                  [](FilterSettings& s) {
                      // Only keys 0 to 7 have an attribute. Key 1 is saved as tvCC2='1', key 7 as
                      // tvCC8='0', and the keys without an entry as 0; 8 and -1 fall outside and
                      // are dropped. Controller 1 is therefore the one that comes back on.
                      s.CanCcFilter = {{1, true}, {7, false}, {8, true}, {-1, true}};
                  }},
        RoundTrip{"start-up only", [](FilterSettings& s) { s.startUpOnly = true; }},
        RoundTrip{"no FlexRay, no CAN",
                  [](FilterSettings& s) {
                      s.showFlexRay = false;
                      s.showCAN = false;
                  }}),
    [](const auto& info) { return sievextest::TestName(info.param.what); });

// A section without elements is a new filter: every CAN frame shows and nothing pauses.
TEST(FilterSection, EmptyElementGivesTheNewFilter)
{
    const FilterSettings loaded = Loaded("<Filter/>");
    // The comparison alone would follow any change of the defaults, so the lines after it pin the
    // values that matter as literals.
    EXPECT_EQ(loaded, normalized(FilterSettings{}));
    EXPECT_FALSE(loaded.m_IdFilterCanEnable);
    EXPECT_FALSE(loaded.m_IdFilterCanType);
    EXPECT_FALSE(loaded.startUpOnly);
    EXPECT_TRUE(loaded.IDFilterDisabled);
    EXPECT_EQ(loaded.ChannelFilter, 3);
    EXPECT_EQ(loaded.CanCcFilter.size(), 8);
    // With eight entries and no key that maps to false, all eight controllers are on.
    EXPECT_TRUE(loaded.CanCcFilter.keys(false).isEmpty());

    Sievex filter(nullptr);
    QDomElement filterElement = Section::parse("<Filter/>").filter;
    filter.load(filterElement);
    // Without this call accept() would refuse the frame whatever the settings say, and the test
    // would tell nothing about them.
    filter.monitoringStart();
    TarvicPacket can = CanFrame(0x123, 0, 0, 0).record();
    EXPECT_TRUE(filter.accept(&can));
}

// One row: the XML to load and a predicate over the result. The predicate names just the settings
// the row is about, so other defaults can change without touching it.
struct MissingCase {
    const char* what;
    const char* xml;
    std::function<bool(const FilterSettings&)> holds;
};

class MissingParts : public ::testing::TestWithParam<MissingCase> {};

// A missing element or attribute takes the new filter's value, also where that is false.
TEST_P(MissingParts, TakeTheNewFilterValue)
{
    const FilterSettings loaded = Loaded(GetParam().xml);
    // A false predicate says little by itself, so the failure message prints the complete loaded
    // settings.
    EXPECT_TRUE(GetParam().holds(loaded)) << ::testing::PrintToString(loaded);
}

// A missing attribute and an empty one differ: showTX without a value keeps its default of true,
// while showRX with an empty value becomes false. Flag texts count as numbers, so 'x' and ' 0 '
// are false and '-3' is true. Where a name occurs twice, the first element decides. Channel values
// 0 and 7 both become 3. The frame-id kind is forced to false while its filter is disabled, and
// defaults to true once it is enabled.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingParts,
    ::testing::Values(
        MissingCase{"startUpOnly element", "<Filter><showNULL value='0'/></Filter>",
                    [](const FilterSettings& s) { return !s.startUpOnly && !s.showNULL; }},
        MissingCase{"startUpOnly value", "<Filter><startUpOnly/></Filter>",
                    [](const FilterSettings& s) { return !s.startUpOnly; }},
        MissingCase{"CAN id filter elements", "<Filter><m_IdFilterCanType value='1'/></Filter>",
                    [](const FilterSettings& s) { return !s.m_IdFilterCanEnable && !s.m_IdFilterCanType; }},
        MissingCase{"CAN id kind", "<Filter><m_IdFilterCanEnable value='1'/></Filter>",
                    [](const FilterSettings& s) { return s.m_IdFilterCanEnable && !s.m_IdFilterCanType; }},
        MissingCase{"flag values", "<Filter><showTX/><showRX value=''/></Filter>",
                    [](const FilterSettings& s) { return s.showTX && !s.showRX; }},
        MissingCase{"channel value", "<Filter><ChannelFilter valu='1'/></Filter>",
                    [](const FilterSettings& s) { return s.ChannelFilter == 3; }},
        MissingCase{"one controller", "<Filter><CanCcFilter tvCC1='0' tvCC2='2'/></Filter>",
                    [](const FilterSettings& s) {
                        // tvCC1='0' switches controller 0 off, and tvCC2='2' counts as on because
                        // it is not zero. The six attributes that are missing leave their
                        // controllers on, unlike a missing map entry on saving, which is written
                        // as 0.
                        return s.CanCcFilter == QMap<int, bool>{{0, false}, {1, true}, {2, true}, {3, true},
                                                                {4, true},  {5, true}, {6, true}, {7, true}};
                    }},
        MissingCase{"tvCCn is controller n-1", "<Filter><CanCcFilter tvCC3='0' tvCC8='0' tvCC9='0' tvCC0='0'/></Filter>",
                    [](const FilterSettings& s) {
                        // tvCC3 and tvCC8 reach controllers 2 and 7. tvCC0 and tvCC9 would be
                        // controllers -1 and 8; they are ignored and add no key to the map.
                        return s.CanCcFilter == QMap<int, bool>{{0, true}, {1, true}, {2, false}, {3, true},
                                                                {4, true}, {5, true}, {6, true},  {7, false}};
                    }},
        MissingCase{"flag texts", "<Filter><showInfo value='x'/><showNM value='-3'/><showError value=' 0 '/></Filter>",
                    [](const FilterSettings& s) { return !s.showInfo && s.showNM && !s.showError; }},
        MissingCase{"first of a name", "<Filter><showInfo value='0'/><showInfo value='1'/></Filter>",
                    [](const FilterSettings& s) { return !s.showInfo; }},
        MissingCase{"channel 0", "<Filter><ChannelFilter value='0'/></Filter>",
                    [](const FilterSettings& s) { return s.ChannelFilter == 3; }},
        MissingCase{"channel 7", "<Filter><ChannelFilter value='7'/></Filter>",
                    [](const FilterSettings& s) { return s.ChannelFilter == 3; }},
        MissingCase{"channel 2", "<Filter><ChannelFilter value='2'/></Filter>",
                    [](const FilterSettings& s) { return s.ChannelFilter == 2; }},
        MissingCase{"frame-id kind while off", "<Filter><IDFilterDisabled value='1'/><FilterType value='1'/></Filter>",
                    [](const FilterSettings& s) { return s.IDFilterDisabled && !s.FilterType; }},
        MissingCase{"frame-id kind", "<Filter><IDFilterDisabled value='0'/></Filter>",
                    [](const FilterSettings& s) { return !s.IDFilterDisabled && s.FilterType; }}),
    [](const auto& info) { return sievextest::TestName(info.param.what); });

// Puts the given list into a Filter element, loads it and returns the ids that were kept, in
// ascending order and each of them once.
QList<int> FrameIdsOf(const char* list)
{
    return Loaded(QString("<Filter>%1</Filter>").arg(list)).FrIdList.keys();
}

TEST(FilterSection, ReadsFrameIdsFromOneTo2048)
{
    // 0 and 2049 lie just outside the range, and -5, x and the empty text are no usable ids. The
    // repeated 1 is kept once, and 2048 moves behind it.
    EXPECT_EQ(FrameIdsOf("<FrIdList><FrId>0</FrId><FrId>2049</FrId><FrId>-5</FrId><FrId>x</FrId>"
                         "<FrId>2048</FrId><FrId>1</FrId><FrId>1</FrId><FrId></FrId></FrIdList>"),
              (QList<int>{1, 2048}));
    // Other elements are skipped; the walk ends at the first child that is not an element.
    EXPECT_EQ(FrameIdsOf("<FrIdList><Other>3</Other><FrId>4</FrId></FrIdList>"), (QList<int>{4}));
    // The comment comes first, so the walk ends before it meets an id and the list stays empty.
    EXPECT_EQ(FrameIdsOf("<FrIdList><!-- ids --><FrId>3</FrId><FrId>4</FrId></FrIdList>"), QList<int>{});
    EXPECT_EQ(FrameIdsOf("<FrIdList><FrId>3</FrId><!-- end --><FrId>4</FrId></FrIdList>"), (QList<int>{3}));
    EXPECT_EQ(FrameIdsOf("<FrIdList><FrId>3</FrId>text<FrId>4</FrId></FrIdList>"), (QList<int>{3}));
    // Blanks between the elements don't end the walk, since QDomDocument by default drops text of
    // white space alone when parsing. Blanks around a number are accepted too, so " 3 " gives 3.
    EXPECT_EQ(FrameIdsOf("<FrIdList>  <FrId> 3 </FrId> <FrId>4</FrId></FrIdList>"), (QList<int>{3, 4}));
    // Only the first FrIdList is read, even when it is empty.
    EXPECT_EQ(FrameIdsOf("<FrIdList/><FrIdList><FrId>4</FrId></FrIdList>"), QList<int>{});
}

TEST(FilterSection, KeepsCanIdEntriesAsWrittenAndBuildsTheirSet)
{
    const FilterSettings loaded =
        Loaded("<Filter><CanIdList><CanId>7</CanId><Other>8</Other><CanId>100-103</CanId><CanId>7</CanId>"
               "<CanId> 9</CanId><CanId/><CanId>12-</CanId></CanIdList></Filter>");
    // The list keeps the duplicate, the leading blank and the empty entry, so saving gives the
    // user's own text back. Only the element with another tag is skipped.
    EXPECT_EQ(loaded.CanIdList, (QStringList{"7", "100-103", "7", " 9", "", "12-"}));
    // The set takes in only the well-formed entries: " 9", the empty text and "12-" add nothing,
    // and the second 7 changes nothing.
    EXPECT_EQ(loaded.CanIdSet, CanIdIntervals::fromEntries({"7", "100-103"}));
    // As with the frame ids, a comment node ends the walk, and the 2 behind it is not read.
    EXPECT_EQ(Loaded("<Filter><CanIdList><CanId>1</CanId><!-- x --><CanId>2</CanId></CanIdList></Filter>").CanIdList,
              QStringList{"1"});
}

// Nine-digit bounds are one interval, not a thousand million members.
TEST(FilterSection, LoadsTheWidestRangeAsOneInterval)
{
    const FilterSettings loaded = Loaded("<Filter><m_IdFilterCanEnable value='1'/><m_IdFilterCanType value='1'/>"
                                         "<CanIdList><CanId>0-999999999</CanId></CanIdList></Filter>");
    // An assertion that ends the test, because first() on the next line needs a list that is not
    // empty.
    ASSERT_EQ(loaded.CanIdSet.intervals().size(), 1);
    EXPECT_EQ(loaded.CanIdSet.intervals().first(), (CanIdIntervals::Interval{0, 999999999}));

    Sievex filter(nullptr);
    filter.setSettings(loaded);
    filter.monitoringStart();
    // The low 29 bits are all set, which is 536870911 and inside the range. With bit 29 included
    // the number would be 1073741823, above 999999999, so the frame passes only if that bit is
    // kept out of the comparison.
    TarvicPacket top = CanFrame((1u << 29) | 0x1FFFFFFF, 0, 0, 0).record();
    EXPECT_TRUE(filter.accept(&top));
}

TEST(FilterSection, ReadsElementsInAnyOrder)
{
    FilterSettings s = AllOff();
    s.ChannelFilter = 2;
    s.IDFilterDisabled = false;
    // Each list gets content of its own, so an element lost or misread because of its position
    // changes the loaded settings.
    s.FrIdList = {{17, true}};
    s.CanIdList = {"5-9"};
    s.CanCcFilter[4] = false;
    Section section;
    FilterSection::save(s, section.filter);
    QDomElement reversed = section.document.createElement("Filter");
    // appendChild() moves a node that already has a parent, so every pass shortens the source
    // until the loop ends. Taking the last child each time reverses the order.
    while (!section.filter.lastChild().isNull())
        reversed.appendChild(section.filter.lastChild());
    // Makes sure the order really was reversed; otherwise the comparison below would prove
    // nothing.
    EXPECT_EQ(ChildNames(reversed).first(), "startUpOnly");
    EXPECT_EQ(FilterSection::load(reversed), normalized(s));
}

// The filter's own operations: load replaces the settings and leaves the counter.
TEST(FilterSection, LoadLeavesTheCounter)
{
    Sievex filter(nullptr);
    FilterSettings s;
    s.startUpOnly = true;
    filter.setSettings(s);
    filter.monitoringStart();
    TarvicPacket info = Typed(1, 0).record();
    // Two records accepted under startUpOnly bring the counter to 2, the value that has to outlast
    // the load.
    filter.accept(&info);
    filter.accept(&info);
    Section section;
    // The one setting that changes between setSettings() and load(). The refusal of the same
    // record afterwards shows that the loaded settings are in force, while the counter still reads
    // 2.
    s.showInfo = false;
    FilterSection::save(s, section.filter);
    filter.load(section.filter);
    EXPECT_EQ(filter.counter(), 2);
    EXPECT_FALSE(filter.accept(&info));

    Section out;
    filter.save(out.filter);
    // Saving from the filter gives the same text as saving the normalised settings directly, so
    // the object adds nothing of its own to the section.
    EXPECT_EQ(out.text(), SavedText(normalized(s)));
}

} // namespace
