/*
 * Checks the tokenizer in three ways. A table runs short texts through tokenize, which calls Next
 * until the end token, and show, which shrinks each token record to a short string, so a whole
 * sequence is compared at once. Further tests step an analyser by hand to look at lines, columns
 * and fields left over from earlier tokens. The rest cover the error for an open comment, the
 * helpers that demand a certain token, and the state of a fresh parse result.
 */
#include "cardapi/core/Lexer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Lexer::Token;
using namespace std::string_literals;

// Every identifier becomes a string token, so the tests see what the tokenizer read.
class WordAnalyser : public Lexer::Analyser {
public:
    WordAnalyser(std::string text, std::uint32_t skipComments) : Lexer::Analyser(std::move(text), skipComments) {}
    // The value returned here becomes the token's id. The base class answers Unknown even for a
    // word such as WRITE32, which would make words and stray characters look alike in the tables.
    std::uint32_t ClassifyIdentifier(const std::string& identifier) override
    {
        return identifier.empty() ? Lexer::Unknown : Lexer::String;
    }
};

// Reads up to and including the end token.
std::vector<Token> tokenize(const std::string& text, std::uint32_t skipComments = 1)
{
    WordAnalyser analyser(text, skipComments);
    std::vector<Token> tokens;
    // Each record is copied, because the next call to Next writes over it. The limit of 100 tokens
    // ends the loop if the end token is not reached, so a broken tokenizer fails a comparison
    // instead of hanging the test.
    do {
        analyser.Next();
        tokens.push_back(analyser.GetTokenRecord());
    } while (tokens.back().id != Lexer::End && tokens.size() < 100);
    return tokens;
}

// Compact form of one token: the id, and the number or text where that token sets one.
std::string show(const Token& t)
{
    // Only the field that belongs to the id is printed, since text and number can still hold the
    // values of an earlier token.
    switch (t.id) {
    case Lexer::Number:
        return "#" + std::to_string(t.number);
    case Lexer::String:
        return "s:" + t.text;
    case Lexer::Comment:
        return "c:" + t.text;
    case Lexer::Unknown:
        return "?";
    case Lexer::End:
        return "$";
    default:
        // Punctuation has its own character code as its id, so the id of "{" prints as "{".
        return std::string(1, static_cast<char>(t.id));
    }
}

std::vector<std::string> shown(const std::string& text, std::uint32_t skipComments = 1)
{
    std::vector<std::string> out;
    for (const auto& t : tokenize(text, skipComments))
        out.push_back(show(t));
    return out;
}

using Shown = std::vector<std::string>;

TEST(Lexer, TokenSequences)
{
    struct Case {
        // A std::string and not a char pointer, so that the case with a zero byte keeps the "B"
        // behind it and shows that reading stops at the zero byte.
        std::string text;
        std::uint32_t skip;
        Shown tokens;
    };
    // Negative numbers wrap at 32 bits: "- 7" gives 4294967296 - 7 = 4294967289. A leading zero
    // does not mean octal, so "017" is 17, and just the lower-case "0x" starts a hexadecimal
    // number, so "0X1F" splits into 0 and the word X1F.
    const Case cases[] = {
        {"WRITE32 ( 0x10 , 5 ) ;", 1, {"s:WRITE32", "(", "#16", ",", "#5", ")", ";", "$"}},
        {"A{5}", 1, {"s:A", "{", "#5", "}", "$"}},
        {"-0x1", 1, {"#4294967295", "$"}},
        {"- 7", 1, {"#4294967289", "$"}},
        {"+\n7", 1, {"#7", "$"}},
        {"-", 1, {"$"}},
        {"-x 5", 1, {"?", "#5", "$"}},
        {"0x1F 0x1f 0xaBc", 1, {"#31", "#31", "#2748", "$"}},
        {"0X1F", 1, {"#0", "s:X1F", "$"}},
        {"017", 1, {"#17", "$"}},
        {"5x3", 1, {"#5", "s:x3", "$"}},
        {"12ab", 1, {"#12", "s:ab", "$"}},
        {"4294967295 X", 1, {"#4294967295", "s:X", "$"}},
        {"0xFFFFFFFF X", 1, {"#4294967295", "s:X", "$"}},
        {"0x000000000001 X", 1, {"#1", "s:X", "$"}},
        // Too large for 32 bits: the rest of the text is gone.
        {"4294967296 X", 1, {"#4294967295", "$"}},
        {"0x100000000 X", 1, {"#4294967295", "$"}},
        // "0x" without a digit cannot be read either.
        {"0xG X", 1, {"#0", "$"}},
        {"a_1b2_ c", 1, {"s:a_1b2_", "s:c", "$"}},
        {"_a", 1, {"?", "s:a", "$"}},
        {"@ \xC3\xA9", 1, {"?", "?", "?", "$"}},
        {"/* c */ VERSION", 1, {"s:VERSION", "$"}},
        {"/* c */ VERSION", 0, {"c:/* c */", "s:VERSION", "$"}},
        {"/*a*//*b*/X", 1, {"s:X", "$"}},
        {"/**/X/***/", 0, {"c:/**/", "s:X", "c:/***/", "$"}},
        {"/* a\n * b */", 0, {"c:/* a\n * b */", "$"}},
        {"// end", 0, {"c:// end", "$"}},
        {"// end", 1, {"$"}},
        {"// one\nX", 0, {"c:// one", "s:X", "$"}},
        {"//\r\nX", 1, {"s:X", "$"}},
        {"- /* c */ 3", 1, {"#4294967293", "$"}},
        {"- /* c */ 3", 0, {"?", "?", "s:c", "?", "?", "#3", "$"}},
        // A "/" that begins no comment takes the character after it along.
        {"/x 1", 0, {"?", "#1", "$"}},
        // While skipping comments both the skip and the token read after it take a character.
        {"/x1 2", 1, {"?", "#2", "$"}},
        {"A\0B"s, 1, {"s:A", "$"}},
        {"", 0, {"$"}},
        {" \t\r\n\v\f", 0, {"$"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.text, c.skip), c.tokens) << "text: " << c.text << " skip " << c.skip;
    }
}

TEST(Lexer, PositionsTrackLinesAndColumns)
{
    // The position is that of the next character to read: after the four characters of "A{5}" the
    // column is 1 + 4 = 5.
    WordAnalyser a("A{5}", 1);
    for (int i = 0; i < 4; ++i)
        a.Next();
    EXPECT_EQ(a.GetTokenRecord().line, 1u);
    EXPECT_EQ(a.GetTokenRecord().column, 5u);

    // Numbers and identifiers look one character ahead; putting a newline back restores the column.
    const auto tokens = tokenize("abc\n  12\nX\n", 1);
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(std::make_pair(tokens[0].line, tokens[0].column), std::make_pair(1u, 4u));
    EXPECT_EQ(std::make_pair(tokens[1].line, tokens[1].column), std::make_pair(2u, 5u));
    EXPECT_EQ(std::make_pair(tokens[2].line, tokens[2].column), std::make_pair(3u, 2u));
    EXPECT_EQ(std::make_pair(tokens[3].line, tokens[3].column), std::make_pair(4u, 1u));

    // Reaching the end of the text does not move the column on, so the word and the end token
    // share column 3.
    const auto atEnd = tokenize("ab", 1);
    EXPECT_EQ(atEnd[0].column, 3u);
    EXPECT_EQ(atEnd[1].column, 3u);
}

TEST(Lexer, UntouchedFieldsKeepThePreviousToken)
{
    WordAnalyser a("NAME { 7 } ( ;", 1);
    // Six calls read up to the semicolon. The punctuation after NAME and 7 sets neither text nor
    // number, so both are still there.
    for (int i = 0; i < 6; ++i)
        a.Next();
    EXPECT_EQ(a.GetTokenId(), static_cast<std::uint32_t>(';'));
    EXPECT_EQ(a.GetText(), "NAME");
    EXPECT_EQ(a.GetNumber(), 7u);
}

TEST(Lexer, UnclosedBlockCommentIsTheTokenizersOnlyError)
{
    for (const std::uint32_t skip : {0u, 1u}) {
        for (const char* text : {"X /* open", "/*", "/*/", "/* *"}) {
            WordAnalyser a(text, skip);
            try {
                for (int i = 0; i < 3; ++i)
                    a.Next();
                ADD_FAILURE() << "no error for " << text;
            } catch (const Lexer::Error& e) {
                EXPECT_EQ(e.message(), "Expected c-comment closing not found");
                EXPECT_EQ(e.line(), 1u);
                EXPECT_EQ(e.column(), std::string(text).size() + 1) << text;
            }
        }
    }
}

TEST(Lexer, RequiredTokenChecks)
{
    using Check = void (*)(bool, Lexer::Analyser&);
    struct Case {
        Check check;
        const char* good;
        const char* message;
    };
    const Case cases[] = {
        {Lexer::ExpectLeftBrace, "{", "Expected Token (\"{\") not found"},
        {Lexer::ExpectRightBrace, "}", "Expected Token (\"}\") not found"},
        {Lexer::ExpectLeftParen, "(", "Expected Token (\"(\") not found"},
        {Lexer::ExpectRightParen, ")", "Expected Token (\")\") not found"},
        {Lexer::ExpectSemicolon, ";", "Expected Token (\";\") not found"},
        {Lexer::ExpectComma, ",", "Expected Token (\",\") not found"},
        {Lexer::ExpectValue, "-1", "Expected Token (value) not found"},
        {Lexer::ExpectString, "name", "Expected Token (character string) not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        WordAnalyser good(c.good, 0);
        // With true the helper reads a token first, with false it looks at the current one, so the
        // second call depends on this one.
        EXPECT_NO_THROW(c.check(true, good));
        EXPECT_NO_THROW(c.check(false, good)) << "current token is checked without reading";

        WordAnalyser bad("  @", 0);
        try {
            c.check(true, bad);
            ADD_FAILURE() << "no error";
        } catch (const Lexer::Error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.token().id, Lexer::Unknown);
            EXPECT_EQ(e.column(), 4u);
        }
    }

    // Comments between the tokens of a statement are passed over, except before a string.
    WordAnalyser commented("/* a */ // b\n ( /* c */ 5", 0);
    // The analyser hands out comments here, so it is the helpers that pass over them. Both calls
    // work on the same text, one after the other.
    EXPECT_NO_THROW(Lexer::ExpectLeftParen(true, commented));
    EXPECT_NO_THROW(Lexer::ExpectValue(true, commented));
    WordAnalyser beforeString("/* a */ name", 0);
    EXPECT_THROW(Lexer::ExpectString(true, beforeString), Lexer::Error);
}

TEST(Lexer, BaseClassifierKnowsNoIdentifiers)
{
    Lexer::Analyser a("WRITE32", 0);
    EXPECT_EQ(a.Next(), Lexer::Unknown);
    EXPECT_EQ(a.GetText(), "WRITE32");
}

TEST(Lexer, FreshResultIsSuccessfulAtLineOneColumnOne)
{
    const Lexer::ParseResult r;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error.message(), "");
    EXPECT_EQ(r.error.token().id, 0u);
    EXPECT_EQ(r.error.token().number, 0u);
    EXPECT_EQ(r.error.line(), 1u);
    EXPECT_EQ(r.error.column(), 1u);
}

} // namespace
