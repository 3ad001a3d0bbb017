/*
 * Feeds FlexRay section texts through the CANdb lexer, parser and semantic action, and checks
 * which registers and version end up stored or which error comes back. The fixture's parse builds
 * a fresh register map and action for each text, so the rows of a table cannot influence one
 * another, and keeps the action alive for the checks that follow. The last tests leave the fixture
 * aside: they look at the map's handover, at the analyser's token ids, and at a stub action whose
 * return values decide how the parse goes on.
 */
#include "cardapi/core/CANdbParser.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

class CANdbParserTest : public ::testing::Test {
protected:
    void parse(const std::string& text)
    {
        BoschERay::RegisterMap map;
        BoschERay::buildRegisterMap(map);
        // The action must outlive this call, because the parser only borrows it through a raw
        // pointer and the tests read the registers from it afterwards.
        action = std::make_unique<CANdb::ActionImpl>(map);
        CANdb::Parsing parsing(action.get());
        parsing.Parse(result, text);
    }

    // Registers the text assigned, by name.
    std::map<std::string, std::uint32_t> assigned() const
    {
        std::map<std::string, std::uint32_t> out;
        // The map holds entries for the known registers from the start, so the Assigned flag, not
        // the value, tells a register set to 0 from an untouched one.
        for (const auto& [name, item] : action->GetRegisterMap())
            if (item.Assigned)
                out[name] = item.Value;
        return out;
    }

    Lexer::ParseResult result;
    std::unique_ptr<CANdb::ActionImpl> action;
};

using Values = std::map<std::string, std::uint32_t>;

TEST_F(CANdbParserTest, AssignsValuesAndKeepsTheVersion)
{
    parse("flexray { version { ERAY11 } SUCC1 { 0x0C40 } }");
    ASSERT_TRUE(result.ok) << result.error.message();
    EXPECT_EQ(action->GetVersion(), "ERAY11");
    EXPECT_EQ(assigned(), (Values{{"SUCC1", 0x0C40}}));
}

TEST_F(CANdbParserTest, ValidTexts)
{
    struct Case {
        const char* text;
        const char* version;
        Values values;
    };
    // Keywords match in any letter case, while the version text keeps the case it was written in.
    // A negative number is stored as its 32-bit two's complement, so -1 reads back as 0xFFFFFFFF.
    const Case cases[] = {
        {"FlexRay { }", "", {}},
        {"FLEXRAY{VERSION{eray11}}", "eray11", {}},
        {"// header\n/* block */ FlexRay /* c */ { // line\n GTUC1 /*x*/ { /*y*/ 640 /*z*/ } }", "", {{"GTUC1", 640}}},
        // Anything before the section is ignored, numbers and punctuation included.
        {"12 ; ( } FlexRay_x { WRDS10 { 1 } } FlexRay { TEST1 { 0xFFFFFFFF } }", "", {{"TEST1", 0xFFFFFFFF}}},
        // After the closing brace nothing is read, errors included.
        {"FlexRay { T0C { -1 } } @@ /* never closed", "", {{"T0C", 0xFFFFFFFF}}},
        // The later of two entries for one register holds.
        {"FlexRay { SUCC2 { 1 } VERSION { A } SUCC2 { 2 } VERSION { B } }", "B", {{"SUCC2", 2}}},
        // A FlexRay keyword without "{" starts the search again from the token after it.
        {"FlexRay FlexRay { WRDS59 { 7 } RDHS3 { 8 } }", "", {{"RDHS3", 8}, {"WRDS59", 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        parse(c.text);
        ASSERT_TRUE(result.ok) << result.error.message();
        EXPECT_EQ(action->GetVersion(), c.version);
        EXPECT_EQ(assigned(), c.values);
    }
}

TEST_F(CANdbParserTest, ErrorsCarryMessageAndPosition)
{
    struct Case {
        const char* text;
        const char* message;
        std::uint32_t line, column;
    };
    // The column is 1-based and lies just behind the last token read: in "FlexRay { 5 }" the 5
    // stands in column 11 and the error says 12. An unknown register is only reported once its
    // entry is complete: "WRDS6 { 1 }" closes in column 21, hence 22.
    const Case cases[] = {
        {"", "Expected Token (\"FlexRay\") not found", 1, 1},
        {"VERSION { ERAY11 }\n", "Expected Token (\"FlexRay\") not found", 2, 1},
        {"FlexRay", "Expected Token (\"FlexRay\") not found", 1, 8},
        {"FlexRay { SUCC1 { 1 }", "Unexpected Token found", 1, 22},
        {"FlexRay { 5 }", "Unexpected Token found", 1, 12},
        {"FlexRay { ; }", "Unexpected Token found", 1, 12},
        {"FlexRay { FlexRay { } }", "Unexpected Token found", 1, 18},
        {"FlexRay {\n  succ1 { 1 } }", "Unknown register \"succ1\" was found", 2, 14},
        {"FlexRay { WRDS6 { 1 } }", "Unknown register \"WRDS6\" was found", 1, 22},
        {"FlexRay { SUCC1 { } }", "Expected Token (value) not found", 1, 20},
        {"FlexRay { SUCC1 1 }", "Expected Token (\"{\") not found", 1, 18},
        {"FlexRay { SUCC1 { 1 2 }", "Expected Token (\"}\") not found", 1, 22},
        {"FlexRay { VERSION { 11 } }", "Expected Token (character string) not found", 1, 23},
        {"FlexRay { VERSION { version } }", "Expected Token (character string) not found", 1, 28},
        {"FlexRay { VERSION ERAY11 }", "Expected Token (\"{\") not found", 1, 25},
        {"FlexRay { VERSION { A B } }", "Expected Token (\"}\") not found", 1, 24},
        {"FlexRay { SUCC1 { 99999999999 } }", "Expected Token (\"}\") not found", 1, 30},
        {"FlexRay { /* open", "Expected c-comment closing not found", 1, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        parse(c.text);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.message(), c.message);
        EXPECT_EQ(result.error.line(), c.line);
        EXPECT_EQ(result.error.column(), c.column);
    }
}

TEST_F(CANdbParserTest, ValuesBeforeAnErrorStay)
{
    // Nothing is rolled back: the two entries in front of NOPE stay, and GTUC3 behind it is not
    // reached.
    parse("FlexRay { SUCC1 { 1 } GTUC2 { 2 } NOPE { 3 } GTUC3 { 4 } }");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(assigned(), (Values{{"GTUC2", 2}, {"SUCC1", 1}}));
}

TEST(CANdbParser, ActionTakesTheMapOver)
{
    BoschERay::RegisterMap map;
    BoschERay::buildRegisterMap(map);
    CANdb::ActionImpl action(map);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(action.GetRegisterMap().size(), 225u);
    EXPECT_TRUE(action.GetVersion().empty());
}

TEST(CANdbParser, KeywordsInAnyLetterCase)
{
    // The longest match wins, so FlexRay_1 is an identifier and not the keyword followed by a
    // rest. The lone V is an identifier too, while @ belongs to no token.
    CANdb::Analyser analyser("version VeRsIoN flexRAY FlexRay_1 V @");
    const std::uint32_t expected[] = {CANdb::Version,    CANdb::Version, CANdb::FlexRay, CANdb::Identifier,
                                      CANdb::Identifier, Lexer::Unknown, Lexer::End};
    for (const std::uint32_t id : expected)
        EXPECT_EQ(analyser.Next(), id);
}

TEST(CANdbParser, ActionResultsSteerTheParse)
{
    // Accepts each callback by default; clearing one flag refuses just that callback, so each
    // failing parse below has a single cause.
    struct Refusing : CANdb::Action {
        bool start = true, version = true, reg = true;
        int starts = 0;
        bool OnStart() override
        {
            ++starts;
            return start;
        }
        bool OnVersion(const std::string&) override { return version; }
        bool OnRegister(const std::string&, std::uint32_t) override { return reg; }
    };
    const std::string text = "FlexRay FlexRay { VERSION { X } R { 1 } }";
    Lexer::ParseResult result;

    Refusing accepting;
    // OnStart runs on the keyword itself, without waiting for "{", so the first of the two FlexRay
    // words counts as well.
    CANdb::Parsing(&accepting).Parse(result, text);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(accepting.starts, 2) << "every FlexRay keyword starts a section";

    Refusing noStart;
    noStart.start = false;
    CANdb::Parsing(&noStart).Parse(result, text);
    EXPECT_EQ(result.error.message(), "Semantic action canceled parsing process");

    Refusing noVersion;
    noVersion.version = false;
    CANdb::Parsing(&noVersion).Parse(result, text);
    EXPECT_EQ(result.error.message(), "Semantic action canceled parsing process");

    Refusing noRegister;
    noRegister.reg = false;
    CANdb::Parsing(&noRegister).Parse(result, text);
    // A false from OnRegister means an unknown name and gets its own message, whereas a false from
    // OnStart or OnVersion cancels the parse.
    EXPECT_EQ(result.error.message(), "Unknown register \"R\" was found");

    // Without an action any register name passes.
    CANdb::Parsing(nullptr).Parse(result, text);
    EXPECT_TRUE(result.ok);
}

} // namespace
