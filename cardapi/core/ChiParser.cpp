/*
 * Turns a CHI text into a flat series of Action calls. Parsing::run takes one token at a time,
 * passes comments straight on and gives keywords to statement, which reads the arguments in the
 * shape formOf assigns and then calls the matching Action method. ActionImpl appends a Command for
 * each call, so its list keeps the order of the text. Commands recorded before a syntax error stay
 * in the list.
 */
#include "cardapi/core/ChiParser.h"

#include <array>
#include <string_view>
#include <utility>

namespace Chi {

namespace {

// Maps the spelling to the token id. A new keyword also needs its enum value, a form in formOf, a
// place inside the range isKeyword tests and a case in Parsing::statement.
constexpr std::array<std::pair<std::string_view, Keyword>, 19> kKeywords{{
    {"WAIT_TIMEOUT", WAIT_TIMEOUT},
    {"COMMENT16", COMMENT16},
    {"COMMENT32", COMMENT32},
    {"COMMENTSTRING", COMMENTSTRING},
    {"WRITE16", WRITE16},
    {"WRITE32", WRITE32},
    {"SET16", SET16},
    {"SET32", SET32},
    {"WAIT_TILL_SET16", WAIT_TILL_SET16},
    {"WAIT_TILL_SET32", WAIT_TILL_SET32},
    {"CLEAR16", CLEAR16},
    {"CLEAR32", CLEAR32},
    {"WAIT_TILL_CLEARED16", WAIT_TILL_CLEARED16},
    {"WAIT_TILL_CLEARED32", WAIT_TILL_CLEARED32},
    {"CHECK_CTRL_TYPE", CHECK_CTRL_TYPE},
    {"CHECKMVR", CHECKMVR},
    {"UNSET16", UNSET16},
    {"SET_CONFIGMODE", SET_CONFIGMODE},
    {"CONFIG_COMPLETE", CONFIG_COMPLETE},
}};

// The argument shapes: (n); then (n, n); then (); and last the keyword alone, with neither
// parentheses nor semicolon.
enum class Form { OneNumber, TwoNumbers, Empty, Bare };

Form formOf(std::uint32_t keyword)
{
    switch (keyword) {
    case WAIT_TIMEOUT:
    case CHECK_CTRL_TYPE:
    case CHECKMVR:
        return Form::OneNumber;
    case SET_CONFIGMODE:
    case CONFIG_COMPLETE:
        return Form::Empty;
    case COMMENTSTRING:
        return Form::Bare;
    // A keyword not listed above is read as value and offset, so one with another shape must get
    // its own case.
    default:
        return Form::TwoNumbers;
    }
}

// Relies on the enum running without gaps from WAIT_TIMEOUT, 512, to CONFIG_COMPLETE, 530. A
// keyword numbered outside that range would be rejected as an unexpected token.
bool isKeyword(std::uint32_t id)
{
    return id >= WAIT_TIMEOUT && id <= CONFIG_COMPLETE;
}

[[noreturn]] void fail(const char* message, const Lexer::Analyser& analyser)
{
    throw Lexer::Error(message, analyser.GetTokenRecord());
}

} // namespace

// The comparison is exact, so "write32" is Unknown and run reports it as a syntax error.
std::uint32_t Analyser::ClassifyIdentifier(const std::string& identifier)
{
    for (const auto& [word, id] : kKeywords)
        if (identifier == word)
            return id;
    return Lexer::Unknown;
}

// Takes the numbers in statement order, while Command holds the address first, hence the swap in
// the initialiser. WRITE32(0x10, 0x80) arrives as value 0x10 and address 0x80. It returns true in
// every case, so recording never cancels a parse.
bool ActionImpl::add(Keyword kind, std::uint32_t value, std::uint32_t address)
{
    commands_.push_back(Command{address, value, {}, kind});
    return true;
}

bool ActionImpl::OnHeaderComment(const std::string& text)
{
    commands_.push_back(Command{0, 0, text, Lexer::Comment});
    return true;
}

bool ActionImpl::OnCommentString(const std::string& text, std::uint32_t number)
{
    commands_.push_back(Command{number, 0, text, COMMENTSTRING});
    return true;
}

// Shares its value and flag with OnCheckMvr, so the later of the two statements decides
// GetCtrlCheckValue; only the recorded kind tells them apart. The flag distinguishes a check for 0
// from no check at all.
bool ActionImpl::OnCheckCtrlType(std::uint32_t a)
{
    ctrlCheckValue_ = a;
    hasCtrlCheckValue_ = true;
    return add(CHECK_CTRL_TYPE, a, 0);
}

bool ActionImpl::OnCheckMvr(std::uint32_t a)
{
    ctrlCheckValue_ = a;
    hasCtrlCheckValue_ = true;
    return add(CHECKMVR, a, 0);
}

// Searches backwards, so with writes to 0x80 at indexes 0 and 2 it gives 2. SET and CLEAR commands
// on the same address are passed over. When nothing matches, index is left untouched.
bool ActionImpl::FindLastWrite(std::uint32_t address, std::uint32_t& index) const
{
    // Testing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
    // list skips the loop.
    for (std::size_t i = commands_.size(); i-- > 0;) {
        const Command& command = commands_[i];
        if ((command.kind == WRITE16 || command.kind == WRITE32) && command.address == address) {
            index = static_cast<std::uint32_t>(i);
            return true;
        }
    }
    return false;
}

void Parsing::Parse(Lexer::ParseResult& result, const std::string& text)
{
    Parser::RunGrammar<Analyser>(result, text, [this](Analyser& analyser) { run(analyser); });
}

void Parsing::run(Analyser& analyser)
{
    for (std::uint32_t id = analyser.Next(); id != Lexer::End; id = analyser.Next()) {
        if (id == Lexer::Unknown)
            fail("Syntax error. Unknown token detected", analyser);
        if (id == Lexer::Comment) {
            if (action_ && !action_->OnHeaderComment(analyser.GetText()))
                fail("Semantic action canceled parsing process", analyser);
        } else if (isKeyword(id)) {
            statement(analyser, id);
        } else {
            // Catches known tokens that cannot start a statement, such as a number between two
            // statements.
            fail("Syntax error. Unexpected token detected", analyser);
        }
    }
}

void Parsing::statement(Analyser& analyser, std::uint32_t keyword)
{
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    switch (formOf(keyword)) {
    case Form::Bare:
        // Nothing is consumed here, so the token after COMMENTSTRING goes back to run, which
        // rejects a parenthesis or semicolon there.
        break;
    case Form::Empty:
        Lexer::ExpectLeftParen(true, analyser);
        Lexer::ExpectRightParen(true, analyser);
        Lexer::ExpectSemicolon(true, analyser);
        break;
    case Form::OneNumber:
        Lexer::ExpectLeftParen(true, analyser);
        Lexer::ExpectValue(true, analyser);
        a = analyser.GetNumber();
        Lexer::ExpectRightParen(true, analyser);
        Lexer::ExpectSemicolon(true, analyser);
        break;
    case Form::TwoNumbers:
        Lexer::ExpectLeftParen(true, analyser);
        Lexer::ExpectValue(true, analyser);
        // The first number must be saved before the second ExpectValue moves the analyser on.
        a = analyser.GetNumber();
        Lexer::ExpectComma(true, analyser);
        Lexer::ExpectValue(true, analyser);
        b = analyser.GetNumber();
        Lexer::ExpectRightParen(true, analyser);
        Lexer::ExpectSemicolon(true, analyser);
        break;
    }
    // Without an action the statement's syntax has been checked in full by now, and there is
    // nobody to report it to.
    if (!action_)
        return;

    // Starting with true means a keyword that has no case below would be skipped without an error.
    bool accepted = true;
    switch (keyword) {
    case WAIT_TIMEOUT:
        accepted = action_->OnWaitTimeout(a);
        break;
    case COMMENT16:
        accepted = action_->OnComment16(a, b);
        break;
    case COMMENT32:
        accepted = action_->OnComment32(a, b);
        break;
    // The keyword stands alone; nothing reads the number a COMMENTSTRING command carries.
    case COMMENTSTRING:
        accepted = action_->OnCommentString(std::string(), 0);
        break;
    case WRITE16:
        accepted = action_->OnWrite16(a, b);
        break;
    case WRITE32:
        accepted = action_->OnWrite32(a, b);
        break;
    case SET16:
        accepted = action_->OnSet16(a, b);
        break;
    case SET32:
        accepted = action_->OnSet32(a, b);
        break;
    case WAIT_TILL_SET16:
        accepted = action_->OnWaitTillSet16(a, b);
        break;
    case WAIT_TILL_SET32:
        accepted = action_->OnWaitTillSet32(a, b);
        break;
    case CLEAR16:
        accepted = action_->OnClear16(a, b);
        break;
    case CLEAR32:
        accepted = action_->OnClear32(a, b);
        break;
    case WAIT_TILL_CLEARED16:
        accepted = action_->OnWaitTillCleared16(a, b);
        break;
    case WAIT_TILL_CLEARED32:
        accepted = action_->OnWaitTillCleared32(a, b);
        break;
    case CHECK_CTRL_TYPE:
        accepted = action_->OnCheckCtrlType(a);
        break;
    case CHECKMVR:
        accepted = action_->OnCheckMvr(a);
        break;
    case UNSET16:
        accepted = action_->OnUnset16(a, b);
        break;
    case SET_CONFIGMODE:
        accepted = action_->OnSetConfigMode();
        break;
    case CONFIG_COMPLETE:
        accepted = action_->OnConfigComplete();
        break;
    }
    if (!accepted)
        fail("Semantic action canceled parsing process", analyser);
}

} // namespace Chi
