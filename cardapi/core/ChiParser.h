#pragma once

// CHI texts: an E-Ray configuration written as register statements (WRITE32(value, offset); and
// friends), turned into an ordered command list. Nothing here touches a card.

#include "cardapi/core/Lexer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Chi {

enum Keyword : std::uint32_t {
    WAIT_TIMEOUT = 512,
    COMMENT16 = 513,
    COMMENT32 = 514,
    COMMENTSTRING = 515,
    WRITE16 = 516,
    WRITE32 = 517,
    SET16 = 518,
    SET32 = 519,
    WAIT_TILL_SET16 = 520,
    WAIT_TILL_SET32 = 521,
    CLEAR16 = 522,
    CLEAR32 = 523,
    WAIT_TILL_CLEARED16 = 524,
    WAIT_TILL_CLEARED32 = 525,
    CHECK_CTRL_TYPE = 526,
    CHECKMVR = 527,
    UNSET16 = 528,
    SET_CONFIGMODE = 529,
    CONFIG_COMPLETE = 530,
};

// One statement or comment of the text. Statements are written value first, offset second.
struct Command {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::string text;                    // comment text with its delimiters; empty otherwise
    std::uint32_t kind = Lexer::Comment; // keyword token id, or the comment token id
};

class Analyser : public Lexer::Analyser {
public:
    explicit Analyser(std::string text) : Lexer::Analyser(std::move(text), 0) {}
    std::uint32_t ClassifyIdentifier(const std::string& identifier) override;
};

// Receives one call per statement; returning false cancels the parse.
class Action {
public:
    virtual ~Action() = default;
    virtual bool OnHeaderComment(const std::string& text) = 0;
    virtual bool OnWaitTimeout(std::uint32_t a) = 0;
    virtual bool OnComment16(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnComment32(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnCommentString(const std::string& text, std::uint32_t number) = 0;
    virtual bool OnWrite16(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnWrite32(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnSet16(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnSet32(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnWaitTillSet16(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnWaitTillSet32(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnClear16(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnClear32(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnWaitTillCleared16(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnWaitTillCleared32(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnCheckCtrlType(std::uint32_t a) = 0;
    virtual bool OnCheckMvr(std::uint32_t a) = 0;
    virtual bool OnUnset16(std::uint32_t a, std::uint32_t b) = 0;
    virtual bool OnSetConfigMode() = 0;
    virtual bool OnConfigComplete() = 0;
};

// Records every statement as a Command, in text order.
class ActionImpl : public Action {
public:
    ActionImpl() = default;

    bool OnHeaderComment(const std::string& text) override;
    bool OnWaitTimeout(std::uint32_t a) override { return add(WAIT_TIMEOUT, a, 0); }
    bool OnComment16(std::uint32_t a, std::uint32_t b) override { return add(COMMENT16, a, b); }
    bool OnComment32(std::uint32_t a, std::uint32_t b) override { return add(COMMENT32, a, b); }
    bool OnCommentString(const std::string& text, std::uint32_t number) override;
    bool OnWrite16(std::uint32_t a, std::uint32_t b) override { return add(WRITE16, a, b); }
    bool OnWrite32(std::uint32_t a, std::uint32_t b) override { return add(WRITE32, a, b); }
    bool OnSet16(std::uint32_t a, std::uint32_t b) override { return add(SET16, a, b); }
    bool OnSet32(std::uint32_t a, std::uint32_t b) override { return add(SET32, a, b); }
    bool OnWaitTillSet16(std::uint32_t a, std::uint32_t b) override { return add(WAIT_TILL_SET16, a, b); }
    bool OnWaitTillSet32(std::uint32_t a, std::uint32_t b) override { return add(WAIT_TILL_SET32, a, b); }
    bool OnClear16(std::uint32_t a, std::uint32_t b) override { return add(CLEAR16, a, b); }
    bool OnClear32(std::uint32_t a, std::uint32_t b) override { return add(CLEAR32, a, b); }
    bool OnWaitTillCleared16(std::uint32_t a, std::uint32_t b) override { return add(WAIT_TILL_CLEARED16, a, b); }
    bool OnWaitTillCleared32(std::uint32_t a, std::uint32_t b) override { return add(WAIT_TILL_CLEARED32, a, b); }
    bool OnCheckCtrlType(std::uint32_t a) override;
    bool OnCheckMvr(std::uint32_t a) override;
    bool OnUnset16(std::uint32_t a, std::uint32_t b) override { return add(UNSET16, a, b); }
    bool OnSetConfigMode() override { return add(SET_CONFIGMODE, 0, 0); }
    bool OnConfigComplete() override { return add(CONFIG_COMPLETE, 0, 0); }

    std::uint32_t GetCommandCount() const { return static_cast<std::uint32_t>(commands_.size()); }
    const Command& GetCommand(std::uint32_t index) const { return commands_.at(index); }
    // Index of the last WRITE16 or WRITE32 to this register offset.
    bool FindLastWrite(std::uint32_t address, std::uint32_t& index) const;
    std::uint32_t GetCtrlCheckValue() const { return ctrlCheckValue_; }
    bool HasCtrlCheckValue() const { return hasCtrlCheckValue_; }

private:
    // value is the statement's first number, address its second.
    bool add(Keyword kind, std::uint32_t value, std::uint32_t address);

    std::vector<Command> commands_;
    std::uint32_t ctrlCheckValue_ = 0;
    bool hasCtrlCheckValue_ = false;
};

class Parsing : public Parser::Parsing {
public:
    // action may be null: the text is then only checked.
    explicit Parsing(Action* action) : action_(action) {}
    void Parse(Lexer::ParseResult& result, const std::string& text) override;

private:
    void run(Analyser& analyser);
    void statement(Analyser& analyser, std::uint32_t keyword);

    Action* action_;
};

} // namespace Chi
