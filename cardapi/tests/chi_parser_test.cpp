/*
 * Runs CHI texts through Chi::Parsing and checks both outcomes: the commands that Chi::ActionImpl
 * collects, and the ParseResult with its message, line and column. The helper parse() ties a fresh
 * parser to the action inside a Parsed, and rows() then flattens the collected commands so that a
 * whole run compares as one list. Commands reach the action while the text is still being read, so
 * a failed parse can leave some behind. Other tests replace a callback to cancel the parse, or
 * pass no action at all.
 */
#include "cardapi/core/ChiParser.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Chi::Command;

// Keeps the action next to the result because the parser only gets a pointer to it: the commands
// must still be there after the parser local to parse() is gone.
struct Parsed {
    Lexer::ParseResult result;
    Chi::ActionImpl action;
};

void parse(Parsed& p, const std::string& text)
{
    Chi::Parsing parsing(&p.action);
    parsing.Parse(p.result, text);
}

// kind, address, value, text
using Row = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::string>;

// Tuples bring their own == and can be printed by gtest, so a mismatch shows the whole list rather
// than a single field.
std::vector<Row> rows(const Chi::ActionImpl& action)
{
    std::vector<Row> out;
    for (std::uint32_t i = 0; i < action.GetCommandCount(); ++i) {
        const Command& c = action.GetCommand(i);
        out.emplace_back(c.kind, c.address, c.value, c.text);
    }
    return out;
}

TEST(ChiParser, RecordsEveryStatementKindInTextOrder)
{
    const char* text = "/* E-Ray setup */\n"
                       "CHECK_CTRL_TYPE(0x1000);\n"
                       "WAIT_TIMEOUT(100);\n"
                       "SET_CONFIGMODE();\n"
                       "COMMENT16(1, 2); COMMENT32(3, 4);\n"
                       "COMMENTSTRING\n"
                       "WRITE16(0x12, 0x84); WRITE32(1, 0x0080);\n"
                       "SET16(5, 6); SET32(7, 8); UNSET16(9, 10);\n"
                       "WAIT_TILL_SET16(11, 12); WAIT_TILL_SET32(13, 14);\n"
                       "CLEAR16(15, 16); CLEAR32(17, 18);\n"
                       "WAIT_TILL_CLEARED16(19, 20); WAIT_TILL_CLEARED32(21, 22);\n"
                       "// done\n"
                       "CHECKMVR(-1);\n"
                       "CONFIG_COMPLETE();";
    Parsed p;
    parse(p, text);
    ASSERT_TRUE(p.result.ok) << p.result.error.message();
    // The first argument of a two-argument statement is the value and the second the address, so
    // WRITE16(0x12, 0x84) gives {516, 0x84, 0x12}. A lone argument lands in the value with address
    // 0, and -1 is kept as its 32-bit pattern 0xFFFFFFFF. Comments keep their delimiters in the
    // text.
    const std::vector<Row> expected{
        {62, 0, 0, "/* E-Ray setup */"},
        {526, 0, 0x1000, ""},
        {512, 0, 100, ""},
        {529, 0, 0, ""},
        {513, 2, 1, ""},
        {514, 4, 3, ""},
        {515, 0, 0, ""},
        {516, 0x84, 0x12, ""},
        {517, 0x80, 1, ""},
        {518, 6, 5, ""},
        {519, 8, 7, ""},
        {528, 10, 9, ""},
        {520, 12, 11, ""},
        {521, 14, 13, ""},
        {522, 16, 15, ""},
        {523, 18, 17, ""},
        {524, 20, 19, ""},
        {525, 22, 21, ""},
        {62, 0, 0, "// done"},
        {527, 0, 0xFFFFFFFF, ""},
        {530, 0, 0, ""},
    };
    EXPECT_EQ(rows(p.action), expected);
    EXPECT_TRUE(p.action.HasCtrlCheckValue());
    // CHECK_CTRL_TYPE gave 0x1000 near the top of the text; what remains is the -1 of the later
    // CHECKMVR.
    EXPECT_EQ(p.action.GetCtrlCheckValue(), 0xFFFFFFFFu) << "the last check statement wins";
}

TEST(ChiParser, EmptyAndCommentOnlyTexts)
{
    for (const char* text : {"", "  \n\t ", "\n"}) {
        Parsed p;
        parse(p, text);
        EXPECT_TRUE(p.result.ok);
        EXPECT_EQ(p.action.GetCommandCount(), 0u);
        EXPECT_FALSE(p.action.HasCtrlCheckValue());
    }
    Parsed p;
    parse(p, "// first\n/* second */ /* third */");
    ASSERT_TRUE(p.result.ok);
    // The text of a line comment ends before its newline, and two block comments on one line give
    // two commands.
    const std::vector<Row> expected{{62, 0, 0, "// first"}, {62, 0, 0, "/* second */"}, {62, 0, 0, "/* third */"}};
    EXPECT_EQ(rows(p.action), expected);
}

TEST(ChiParser, CommentsInsideStatementsAreNotRecorded)
{
    Parsed p;
    // The line comment ends at the newline, so the 0x80 behind it still counts as the second
    // argument.
    parse(p, "WRITE32 /*a*/ ( 1 /*b*/ , // c\n 0x80 ) /*d*/ ;");
    ASSERT_TRUE(p.result.ok) << p.result.error.message();
    EXPECT_EQ(rows(p.action), (std::vector<Row>{{517, 0x80, 1, ""}}));
}

TEST(ChiParser, FindLastWrite)
{
    Parsed p;
    parse(p, "WRITE32(1, 0x0080); SET32(1, 0x84); WRITE16(2, 0x84); WRITE32(5, 0x0080); SET32(9, 0x80);");
    ASSERT_TRUE(p.result.ok);
    std::uint32_t index = 99;
    // Indexes count from 0 over all commands. Address 0x80 appears at 0, 3 and 4, but 4 is a SET32
    // and does not count as a write, so the answer is 3. For 0x84 the WRITE16 at 2 counts and the
    // SET32 at 1 does not.
    EXPECT_TRUE(p.action.FindLastWrite(0x80, index));
    EXPECT_EQ(index, 3u);
    EXPECT_TRUE(p.action.FindLastWrite(0x84, index));
    EXPECT_EQ(index, 2u);
    // A marker value, to show that a failed search leaves the caller's index alone.
    index = 99;
    EXPECT_FALSE(p.action.FindLastWrite(0x88, index));
    EXPECT_EQ(index, 99u);

    Chi::ActionImpl empty;
    EXPECT_FALSE(empty.FindLastWrite(0, index));
}

TEST(ChiParser, ErrorsCarryMessageAndPosition)
{
    // Line and column count from 1, and the column is the one just past the offending token:
    // write32 fills columns 1 to 7, so the error is at 8. Where the text ends too early, it is the
    // column after the last character.
    struct Case {
        const char* text;
        const char* message;
        std::uint32_t line, column;
    };
    // In the 4294967296 case the complaint is about the closing bracket, not the value: a value
    // has been accepted before the number's end, as the full number does not fit 32 bits.
    const Case cases[] = {
        {"write32(1, 0x80);", "Syntax error. Unknown token detected", 1, 8},
        {"WRITE32(1, 0x80);\n  5", "Syntax error. Unexpected token detected", 2, 4},
        {"WRITE32(1, 0x80);;", "Syntax error. Unexpected token detected", 1, 19},
        {"WRITE32(1 0x80);", "Expected Token (\",\") not found", 1, 15},
        {"WRITE32(1, );", "Expected Token (value) not found", 1, 13},
        {"WRITE32 1, 2);", "Expected Token (\"(\") not found", 1, 10},
        {"WRITE32(1, 2;", "Expected Token (\")\") not found", 1, 14},
        {"WRITE32(1, 2)\nWRITE32(3, 4);", "Expected Token (\";\") not found", 2, 8},
        {"WRITE32(1, 2)", "Expected Token (\";\") not found", 1, 14},
        {"SET_CONFIGMODE(1);", "Expected Token (\")\") not found", 1, 17},
        {"CHECKMVR(1, 2);", "Expected Token (\")\") not found", 1, 12},
        {"COMMENTSTRING (x);", "Syntax error. Unexpected token detected", 1, 16},
        {"/* never closed", "Expected c-comment closing not found", 1, 16},
        {"WRITE32(1, /* never closed", "Expected c-comment closing not found", 1, 27},
        {"WRITE32(1, 4294967296);", "Expected Token (\")\") not found", 1, 22},
        {"WRITE32(-, 2);", "Expected Token (value) not found", 1, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        parse(p, c.text);
        EXPECT_FALSE(p.result.ok);
        EXPECT_EQ(p.result.error.message(), c.message);
        EXPECT_EQ(p.result.error.line(), c.line);
        EXPECT_EQ(p.result.error.column(), c.column);
    }
}

TEST(ChiParser, CommandsBeforeAnErrorStay)
{
    Parsed p;
    parse(p, "WRITE32(1, 0x80);\nWRITE32(2 0x84);");
    EXPECT_FALSE(p.result.ok);
    // The second statement lacks its comma and so never becomes a command; the first one is not
    // rolled back.
    EXPECT_EQ(rows(p.action), (std::vector<Row>{{517, 0x80, 1, ""}}));

    // A result object reused for a second parse starts over.
    Chi::Parsing parsing(&p.action);
    parsing.Parse(p.result, "");
    EXPECT_TRUE(p.result.ok);
    EXPECT_EQ(p.result.error.message(), "");
}

TEST(ChiParser, ActionCanCancel)
{
    class RefuseWrites : public Chi::ActionImpl {
    public:
        // Returning false is what cancels the parse. The base method is not called, so the refused
        // write is not recorded either.
        bool OnWrite32(std::uint32_t, std::uint32_t) override { return false; }
    } action;
    Chi::Parsing parsing(&action);
    Lexer::ParseResult result;
    parsing.Parse(result, "SET32(1, 2);\nWRITE32(1, 0x80);\nSET32(3, 4);");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.message(), "Semantic action canceled parsing process");
    EXPECT_EQ(result.error.line(), 2u);
    EXPECT_EQ(result.error.column(), 18u);
    // Just SET32(1, 2) is left: the write was refused and SET32(3, 4) was never reached.
    EXPECT_EQ(action.GetCommandCount(), 1u);
}

TEST(ChiParser, WithoutActionOnlyChecks)
{
    Chi::Parsing parsing(nullptr);
    Lexer::ParseResult result;
    parsing.Parse(result, "/* c */ WRITE32(1, 0x80); COMMENTSTRING CONFIG_COMPLETE();");
    EXPECT_TRUE(result.ok);
    // The same parser object takes a second text; here X stands where the semicolon is due.
    parsing.Parse(result, "WRITE32(1, 0x80) X");
    EXPECT_FALSE(result.ok);
}

TEST(ChiParser, OverlongTextIsRefusedBeforeReading)
{
    Parsed p;
    // Blanks alone would parse well, so only the length can cause this error, and position 1, 1
    // shows that nothing was consumed.
    parse(p, std::string(Lexer::kMaxTextLength + 1, ' '));
    EXPECT_FALSE(p.result.ok);
    EXPECT_EQ(p.result.error.message(), "Text too long");
    EXPECT_EQ(p.result.error.line(), 1u);
    EXPECT_EQ(p.result.error.column(), 1u);

    // The limit itself is still allowed; one character more is not.
    parse(p, std::string(Lexer::kMaxTextLength, ' '));
    EXPECT_TRUE(p.result.ok);
}

} // namespace
