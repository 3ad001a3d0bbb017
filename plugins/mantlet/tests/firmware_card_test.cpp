// Firmware through the wrapper, the card API library of the build tree, the driver and the
// simulated PMC II and USB cards, each step in a process of its own (firmware_step.cpp): an image
// carrying a version word is written and checked, shown and selected; a new process sees it in
// the slot and running; a delete empties the slot again.
#include "examples/ProgramRun.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

namespace {

const auto* const gOwnCardState = ::testing::AddGlobalTestEnvironment(new examples::OwnCardState("mantlet_fw_"));

struct Slot {
    bool occupied = false;
    std::string version;
    bool active = false;
};

struct Step {
    int exitCode = -1;
    std::string output;
    int result = -1;
    long activate = -1;
    std::map<int, Slot> slots;
};

Step runStep(const std::string& arguments)
{
    const examples::Outcome run = examples::runProgram(TV_FIRMWARE_STEP, arguments);
    Step step;
    step.exitCode = run.exitCode;
    step.output = run.output;
    std::smatch m;
    if (std::regex_search(run.output, m, std::regex(R"(\nresult (-?\d+)\n)")))
        step.result = std::stoi(m[1]);
    if (std::regex_search(run.output, m, std::regex(R"(\nactivate (\d+)\n)")))
        step.activate = std::stol(m[1]);
    const std::regex slot(R"(slot (\d+) occupied ([01]) version ([0-9.]+) active ([01]))");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), slot); it != std::sregex_iterator(); ++it)
        step.slots[std::stoi((*it)[1])] = Slot{(*it)[2] == "1", (*it)[3], (*it)[4] == "1"};
    return step;
}

struct Card {
    const char* name;
    int type;
    int slot;
    size_t slotCount;
    const char* versionWord;
    const char* version; // as the card reports the version word
};

class FirmwareOnTheCard : public ::testing::TestWithParam<Card> {};

TEST_P(FirmwareOnTheCard, WrittenCheckedSelectedSeenByANewProcessAndDeleted)
{
    const Card& card = GetParam();
    const std::string type = std::to_string(card.type);
    const std::string slot = std::to_string(card.slot);

    const Step written = runStep("write " + type + " " + slot + " " + card.versionWord);
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_EQ(written.result, 0) << written.output;
    EXPECT_NE(written.output.find("successfully completed"), std::string::npos) << written.output;
    ASSERT_EQ(written.slots.size(), card.slotCount) << written.output;
    EXPECT_TRUE(written.slots.at(card.slot).occupied);
    EXPECT_EQ(written.slots.at(card.slot).version, card.version);
    EXPECT_EQ(written.activate, 0) << written.output;

    // The card starts from the selected image in the next process.
    const Step seen = runStep("info " + type);
    ASSERT_EQ(seen.exitCode, 0) << seen.output;
    ASSERT_EQ(seen.slots.size(), card.slotCount) << seen.output;
    EXPECT_TRUE(seen.slots.at(card.slot).occupied);
    EXPECT_EQ(seen.slots.at(card.slot).version, card.version);
    EXPECT_TRUE(seen.slots.at(card.slot).active) << seen.output;

    const Step deleted = runStep("delete " + type + " " + slot);
    ASSERT_EQ(deleted.exitCode, 0) << deleted.output;
    EXPECT_EQ(deleted.result, 0) << deleted.output;
    EXPECT_NE(deleted.output.find("deletion of slot " + slot + " completed"), std::string::npos) << deleted.output;
    ASSERT_EQ(deleted.slots.size(), card.slotCount) << deleted.output;
    EXPECT_FALSE(deleted.slots.at(card.slot).occupied);
    EXPECT_EQ(deleted.slots.at(card.slot).version, "255.255.0.255");
}

// A write whose process ends by SIGKILL (with the simulated cards it holds, as a power cut ends
// both) after some of its blocks: a new process finds the slot empty, whether the kill came after
// the first block or after every one but the image's first.
TEST_P(FirmwareOnTheCard, CutShortByAKillLeavesTheSlotEmpty)
{
    const Card& card = GetParam();
    const std::string type = std::to_string(card.type);
    const std::string slot = std::to_string(card.slot);
    constexpr int kBlocks = 66; // the step's image
    for (const int cutAfter : {1, kBlocks - 1}) {
        SCOPED_TRACE("killed after block " + std::to_string(cutAfter));
        const Step cut = runStep("cut " + type + " " + slot + " " + card.versionWord + " " + std::to_string(cutAfter));
        EXPECT_NE(cut.exitCode, 0) << cut.output;
        EXPECT_EQ(cut.result, -1) << "killed before its end: " << cut.output;

        const Step seen = runStep("info " + type);
        ASSERT_EQ(seen.exitCode, 0) << seen.output;
        ASSERT_EQ(seen.slots.size(), card.slotCount) << seen.output;
        EXPECT_FALSE(seen.slots.at(card.slot).occupied) << seen.output;
        EXPECT_EQ(seen.slots.at(card.slot).version, "255.255.0.255");
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, FirmwareOnTheCard,
                         ::testing::Values(Card{"pmc2_slot3", 9, 3, 9, "60307", "6.3.0.7"},
                                           Card{"usb_slot1", 14, 1, 3, "60411", "6.4.0.17"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
