#pragma once

// Register descriptions: a "FlexRay { ... }" section that gives E-Ray registers values by name and
// names the controller version. The values land in the controller's register map.

#include "cardapi/core/Lexer.h"
#include "cardapi/controllers/BoschERayRegisterMap.h"

#include <cstdint>
#include <string>

namespace CANdb {

enum TokenId : std::uint32_t {
    Version = 256,
    FlexRay = 257,
    Identifier = 258,
};

// Keywords in any letter case; every other identifier is a register name or version identifier.
class Analyser : public Lexer::Analyser {
public:
    explicit Analyser(std::string text) : Lexer::Analyser(std::move(text), 1) {}
    std::uint32_t ClassifyIdentifier(const std::string& identifier) override;
};

class Action {
public:
    virtual ~Action() = default;
    virtual bool OnStart() = 0;
    virtual bool OnVersion(const std::string& identifier) = 0;
    // false: the register is unknown.
    virtual bool OnRegister(const std::string& name, std::uint32_t value) = 0;
};

// Puts the description's values into the register map it was given.
class ActionImpl : public Action {
public:
    // Takes the map over; the caller's map is left empty.
    explicit ActionImpl(BoschERay::RegisterMap& map);

    bool OnStart() override { return true; }
    bool OnVersion(const std::string& identifier) override;
    bool OnRegister(const std::string& name, std::uint32_t value) override;

    const BoschERay::RegisterMap& GetRegisterMap() const { return map_; }
    const std::string& GetVersion() const { return version_; }

private:
    BoschERay::RegisterMap map_;
    std::string version_;
};

class Parsing : public Parser::Parsing {
public:
    // action may be null: the text is then only checked.
    explicit Parsing(Action* action) : action_(action) {}
    void Parse(Lexer::ParseResult& result, const std::string& text) override;

private:
    void run(Analyser& analyser);
    void findSection(Analyser& analyser);

    Action* action_;
};

} // namespace CANdb
