/*
 * Turns configuration text into tokens one at a time and offers checks that demand a given token.
 * NextToken skips white space, picks the token kind from the next character and hands longer
 * tokens to the readers for comments, numbers and identifiers, which move a shared read position
 * together with its line and column. A derived class names its identifiers through
 * ClassifyIdentifier. The checks leave the token they accept current. Once a number is unreadable,
 * failed_ stays set and ReadChar reports the end of the text from then on.
 */
#include "cardapi/core/Lexer.h"

#include <limits>

namespace Lexer {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for a character that is no digit in the base, which ends the loop in ReadDigits: 'a' is
// 10 in base 16 but -1 in base 10.
int digitValue(char c, unsigned base)
{
    int v = -1;
    if (isDigit(c))
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

void expect(bool readFirst, Analyser& analyser, std::uint32_t id, const char* message, bool passComments = true)
{
    if (readFirst)
        analyser.Next();
    // Comments are passed over even when readFirst is false, so a comment left current by the
    // caller does not fail the check.
    while (passComments && analyser.GetTokenId() == Comment)
        analyser.Next();
    if (analyser.GetTokenId() != id)
        throw Error(message, analyser.GetTokenRecord());
}

} // namespace

Analyser::Analyser(std::string text, std::uint32_t skipComments) : stream_(std::move(text)), skipComments_(skipComments)
{
}

std::uint32_t Analyser::ClassifyIdentifier(const std::string&)
{
    return Unknown;
}

char Analyser::ReadChar()
{
    // An embedded zero ends the text, as it would for the zero-terminated texts of the interface.
    if (failed_ || pos_ >= stream_.size() || stream_[pos_] == '\0')
        return '\0';
    const char c = stream_[pos_++];
    if (c == '\n') {
        ++line_;
        previousColumn_ = column_;
        column_ = 1;
    } else {
        ++column_;
    }
    return c;
}

void Analyser::UnreadChar(char c)
{
    // Reading the end consumed nothing, so there is nothing to put back.
    if (failed_ || c == '\0' || pos_ == 0)
        return;
    --pos_;
    if (c == '\n') {
        --line_;
        // previousColumn_ remembers one line only, so two newlines must not be put back in a row.
        column_ = previousColumn_;
    } else {
        --column_;
    }
}

// Comments vanish here only when skipComments_ is 1; otherwise the slash is returned and NextToken
// makes a Comment token of it.
char Analyser::SkipSpace()
{
    char c = ReadChar();
    for (;;) {
        if (isSpace(c)) {
            c = ReadChar();
        } else if (skipComments_ == 1 && c == '/') {
            if (ReadComment().empty())
                return c;
            c = ReadChar();
        } else {
            return c;
        }
    }
}

std::string Analyser::ReadComment()
{
    const char kind = ReadChar();
    if (kind == '*') {
        std::string comment = "/*";
        for (;;) {
            const char first = ReadChar();
            const char second = ReadChar();
            if (first == '*' && second == '/')
                break;
            // The current token is not set yet, so the error carries the id of the token before
            // the comment, with the line and column where the text ended.
            if (first == '\0' || second == '\0')
                throw Error("Expected c-comment closing not found", GetTokenRecord());
            comment += first;
            UnreadChar(second);
        }
        return comment + "*/";
    }
    if (kind == '/') {
        std::string comment = "//";
        for (char c = ReadChar(); c != '\n' && c != '\0'; c = ReadChar())
            comment += c;
        return comment;
    }
    return {};
}

std::uint32_t Analyser::ReadDigits(unsigned base)
{
    std::uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    while (pos_ < stream_.size()) {
        const int digit = digitValue(stream_[pos_], base);
        if (digit < 0)
            break;
        ++pos_;
        ++column_;
        any = true;
        value = value * base + static_cast<unsigned>(digit);
        // The clamp keeps the 64-bit product from wrapping however many digits follow, and those
        // digits are still consumed: 4294967296 gives 4294967295 and sets overflow.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            overflow = true;
            value = std::numeric_limits<std::uint32_t>::max();
        }
    }
    if (!any) {
        failed_ = true;
        return 0;
    }
    if (overflow)
        failed_ = true;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t Analyser::ReadNumber(char firstDigit)
{
    const char next = ReadChar();
    UnreadChar(next);
    UnreadChar(firstDigit);
    // Both characters are back, so pos_ is at the first digit again. "0x1F" skips two characters
    // and reads 31; "1x5" has no leading zero, so it reads just the 1 and stops at the x.
    const unsigned base = next == 'x' ? 16 : 10;
    if (base == 16 && stream_[pos_] == '0') {
        // The "0x" prefix belongs to the number; without a digit after it the number is unreadable.
        pos_ += 2;
        column_ += 2;
    }
    return ReadDigits(base);
}

std::string Analyser::ReadIdentifier(char first)
{
    if (!isLetter(first))
        return {};
    std::string identifier(1, first);
    for (;;) {
        const char c = ReadChar();
        if (!(isLetter(c) || isDigit(c) || c == '_')) {
            UnreadChar(c);
            return identifier;
        }
        identifier += c;
    }
}

void Analyser::NextToken(std::uint32_t& tokenId)
{
    const char c = SkipSpace();
    switch (c) {
    case '\0':
        tokenId_ = End;
        break;
    case '(':
    case ')':
    case ',':
    case ';':
    case '{':
    case '}':
        tokenId_ = static_cast<unsigned char>(c);
        break;
    case '+':
    case '-': {
        // Space may stand between the sign and the digits. The minus is applied modulo 2^32, so "-
        // 5" gives 0xFFFFFFFB.
        const char d = SkipSpace();
        if (d == '\0') {
            tokenId_ = End;
        } else if (isDigit(d)) {
            const std::uint32_t magnitude = ReadNumber(d);
            number_ = c == '-' ? 0u - magnitude : magnitude;
            tokenId_ = Number;
        } else {
            tokenId_ = Unknown;
        }
        break;
    }
    case '/': {
        std::string comment = ReadComment();
        if (comment.empty()) {
            tokenId_ = Unknown;
        } else {
            text_ = std::move(comment);
            tokenId_ = Comment;
        }
        break;
    }
    default:
        if (isDigit(c)) {
            number_ = ReadNumber(c);
            tokenId_ = Number;
        } else {
            // A character that starts no token is consumed here too; it gives an empty identifier,
            // whose id the classifier decides.
            text_ = ReadIdentifier(c);
            tokenId_ = ClassifyIdentifier(text_);
        }
        break;
    }
    tokenId = tokenId_;
}

void ExpectLeftBrace(bool readFirst, Analyser& a)
{
    expect(readFirst, a, LeftBrace, "Expected Token (\"{\") not found");
}
void ExpectRightBrace(bool readFirst, Analyser& a)
{
    expect(readFirst, a, RightBrace, "Expected Token (\"}\") not found");
}
void ExpectLeftParen(bool readFirst, Analyser& a)
{
    expect(readFirst, a, LeftParen, "Expected Token (\"(\") not found");
}
void ExpectRightParen(bool readFirst, Analyser& a)
{
    expect(readFirst, a, RightParen, "Expected Token (\")\") not found");
}
void ExpectSemicolon(bool readFirst, Analyser& a)
{
    expect(readFirst, a, Semicolon, "Expected Token (\";\") not found");
}
void ExpectComma(bool readFirst, Analyser& a)
{
    expect(readFirst, a, Comma, "Expected Token (\",\") not found");
}
void ExpectValue(bool readFirst, Analyser& a)
{
    expect(readFirst, a, Number, "Expected Token (value) not found");
}
void ExpectString(bool readFirst, Analyser& a)
{
    expect(readFirst, a, String, "Expected Token (character string) not found", false);
}

void CheckTextLength(const std::string& text)
{
    if (text.size() > kMaxTextLength)
        throw Error("Text too long", Token{});
}

} // namespace Lexer
