/*
 * Reads a register description and reports its contents entry by entry: Parse starts run on the
 * token stream, findSection skips ahead to the opening brace, and run then hands each version or
 * register to the Action as soon as its closing brace is read. Errors leave as an exception thrown
 * by fail. Since nothing is collected first, values that ActionImpl stored before an error stay in
 * its map.
 */
#include "cardapi/core/CANdbParser.h"

namespace CANdb {

namespace {

[[noreturn]] void fail(const std::string& message, const Lexer::Analyser& analyser)
{
    throw Lexer::Error(message, analyser.GetTokenRecord());
}

// Changes only a to z, so keyword matching does not depend on the locale.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

constexpr const char* kCanceled = "Semantic action canceled parsing process";

} // namespace

std::uint32_t Analyser::ClassifyIdentifier(const std::string& identifier)
{
    if (identifier.empty())
        return Lexer::Unknown;
    const std::string word = upper(identifier);
    if (word == "VERSION")
        return Version;
    if (word == "FLEXRAY")
        return FlexRay;
    return Identifier;
}

ActionImpl::ActionImpl(BoschERay::RegisterMap& map) : map_(std::move(map))
{
    // A moved-from container is valid but not certain to be empty, so the caller's map is cleared
    // explicitly.
    map.clear();
}

bool ActionImpl::OnVersion(const std::string& identifier)
{
    version_ = identifier;
    return true;
}

// Only updates entries the map already holds and never inserts one. The name is looked up as
// written, without the case folding keywords get, and a register given twice keeps the last value.
bool ActionImpl::OnRegister(const std::string& name, std::uint32_t value)
{
    const auto entry = map_.find(name);
    if (entry == map_.end())
        return false;
    entry->second.Value = value;
    entry->second.Assigned = true;
    return true;
}

void Parsing::Parse(Lexer::ParseResult& result, const std::string& text)
{
    Parser::RunGrammar<Analyser>(result, text, [this](Analyser& analyser) { run(analyser); });
}

// Everything before "FlexRay {" is ignored; a FlexRay keyword not followed by "{" starts a new search
// at the token after it.
void Parsing::findSection(Analyser& analyser)
{
    std::uint32_t id = analyser.Next();
    for (;;) {
        if (id == Lexer::End)
            fail("Expected Token (\"FlexRay\") not found", analyser);
        if (id != FlexRay) {
            id = analyser.Next();
            continue;
        }
        // Runs before the brace is checked, so "FlexRay FlexRay {" calls OnStart twice.
        if (action_ && !action_->OnStart())
            fail(kCanceled, analyser);
        id = analyser.Next();
        if (id == Lexer::LeftBrace)
            return;
    }
}

void Parsing::run(Analyser& analyser)
{
    findSection(analyser);
    // The closing brace ends the description; whatever follows it is not read.
    for (std::uint32_t id = analyser.Next(); id != Lexer::RightBrace; id = analyser.Next()) {
        if (id == Version) {
            Lexer::ExpectLeftBrace(true, analyser);
            Lexer::ExpectString(true, analyser);
            // Copied before the brace is read, because the analyser then moves on to another
            // token.
            const std::string identifier = analyser.GetText();
            Lexer::ExpectRightBrace(true, analyser);
            if (action_ && !action_->OnVersion(identifier))
                fail(kCanceled, analyser);
        } else if (id == Identifier) {
            const std::string name = analyser.GetText();
            Lexer::ExpectLeftBrace(true, analyser);
            Lexer::ExpectValue(true, analyser);
            const std::uint32_t value = analyser.GetNumber();
            Lexer::ExpectRightBrace(true, analyser);
            if (action_ && !action_->OnRegister(name, value))
                fail("Unknown register \"" + name + "\" was found", analyser);
        } else {
            // The end of the text also lands here, so a section without its closing brace fails
            // instead of looping.
            fail("Unexpected Token found", analyser);
        }
    }
}

} // namespace CANdb
