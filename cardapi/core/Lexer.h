#pragma once

// Tokenizer shared by the configuration-text grammars (CHI texts and register descriptions), with
// the one error type they report and the required-token checks they build on.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace Lexer {

enum TokenId : std::uint32_t {
    End = 0,
    LeftParen = '(',
    RightParen = ')',
    Comma = ',',
    Semicolon = ';',
    LeftBrace = '{',
    RightBrace = '}',
    Number = 61,
    Comment = 62,
    Unknown = 63,
    // Identifier ids come from the grammar's classifier: 256.. register descriptions, 512.. CHI.
    String = 258,
};

// Configuration texts are a few kilobytes; anything far beyond that is refused before reading.
inline constexpr std::size_t kMaxTextLength = 4u << 20;

struct Token {
    std::uint32_t id = End;
    std::string text;
    std::uint32_t number = 0;
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// Raised by the tokenizer and the grammars; the token's line and column are where reading stood.
class Error : public std::exception {
public:
    Error() = default;
    Error(std::string message, Token token) : message_(std::move(message)), token_(std::move(token)) {}

    const std::string& message() const { return message_; }
    const Token& token() const { return token_; }
    std::uint32_t line() const { return token_.line; }
    std::uint32_t column() const { return token_.column; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    Token token_;
};

struct ParseResult {
    bool ok = true;
    Error error;
};

class Analyser {
public:
    Analyser(std::string text, std::uint32_t skipComments);
    virtual ~Analyser() = default;
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    // Reads the next token and makes it current; fields a token does not set keep their values.
    virtual void NextToken(std::uint32_t& tokenId);
    // Maps an identifier (possibly empty) to a token id; the base knows no identifiers.
    virtual std::uint32_t ClassifyIdentifier(const std::string& identifier);

    std::uint32_t GetTokenId() const { return tokenId_; }
    std::uint32_t GetNumber() const { return number_; }
    std::string GetText() const { return text_; }
    Token GetTokenRecord() const { return Token{tokenId_, text_, number_, line_, column_}; }

    // Convenience for the grammars: reads the next token and returns its id.
    std::uint32_t Next()
    {
        std::uint32_t id = End;
        NextToken(id);
        return id;
    }

private:
    char ReadChar();
    void UnreadChar(char c);
    char SkipSpace();
    std::string ReadComment();
    std::uint32_t ReadNumber(char firstDigit);
    std::string ReadIdentifier(char first);
    std::uint32_t ReadDigits(unsigned base);

    std::string stream_;
    std::size_t pos_ = 0;
    bool failed_ = false; // a number could not be read: the rest of the text is gone
    std::uint32_t tokenId_ = End;
    std::string text_;
    std::uint32_t number_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
    std::uint32_t previousColumn_ = 1;
    std::uint32_t skipComments_;
};

// Required-token checks: with readFirst the next token is read first. All but ExpectString pass
// over comment tokens. Each throws Lexer::Error when the required token is not current.
void ExpectLeftBrace(bool readFirst, Analyser& analyser);
void ExpectRightBrace(bool readFirst, Analyser& analyser);
void ExpectLeftParen(bool readFirst, Analyser& analyser);
void ExpectRightParen(bool readFirst, Analyser& analyser);
void ExpectSemicolon(bool readFirst, Analyser& analyser);
void ExpectComma(bool readFirst, Analyser& analyser);
void ExpectValue(bool readFirst, Analyser& analyser);
void ExpectString(bool readFirst, Analyser& analyser);

// Refuses texts longer than kMaxTextLength before any token is read.
void CheckTextLength(const std::string& text);

} // namespace Lexer

namespace Parser {

// A grammar run over one text; failures come back in the result, never as exceptions.
class Parsing {
public:
    virtual ~Parsing() = default;
    virtual void Parse(Lexer::ParseResult& result, const std::string& text) = 0;
};

// Runs one grammar over a text: the result starts afresh, an over-long text is refused, and the
// first Lexer::Error ends the run and is kept in the result.
template <typename GrammarAnalyser, typename Run>
void RunGrammar(Lexer::ParseResult& result, const std::string& text, Run&& run)
{
    result = Lexer::ParseResult{};
    try {
        Lexer::CheckTextLength(text);
        GrammarAnalyser analyser(text);
        run(analyser);
    } catch (const Lexer::Error& error) {
        result.ok = false;
        result.error = error;
    }
}

} // namespace Parser
