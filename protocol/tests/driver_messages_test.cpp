/*
 * Checks the driver message table against a golden copy on disk, and checks the id layout and the
 * lookups by id and language. The golden file is read three lines at a time, its quoted texts are
 * turned back into real bytes, and the result is compared with the table entry at the same
 * position. The order of the file is therefore part of what is tested. The other tests need no
 * file and query the table directly.
 */
#include "protocol/DriverMessageIds.h"
#include "platform/MessageEntry.h"
#include "protocol/DriverMessages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The golden file holds every message as three lines: "0xID NAME", 'en "text"', 'de "text"'.
// In the quoted texts "\r\n" stands for an inner CR LF; the final CR LF of every text is left out.
struct Golden {
    uint32_t id = 0;
    std::string name, english, german;
};

// Throws unless the line is the tag, a space and a quoted text. `en "a\r\nb"`, with the escapes
// spelled out, gives a, CR LF, b and the final CR LF that the file leaves out.
std::string unquote(const std::string& line, const std::string& tag)
{
    const std::string head = tag + " \"";
    // The length test keeps the opening quote from passing as the closing one: `en "` alone ends
    // in a quote, and the length taken below would wrap around.
    if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + 1 || line.back() != '"')
        throw std::runtime_error("bad golden line: " + line);
    std::string quoted = line.substr(head.size(), line.size() - head.size() - 1);
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted.compare(i, 4, "\\r\\n") == 0) {
            out += "\r\n";
            // With the loop's own increment this skips all four characters of the escape.
            i += 3;
        } else {
            out += quoted[i];
        }
    }
    return out + "\r\n";
}

std::vector<Golden> loadGolden()
{
    // Binary mode keeps the line ends as stored on every platform.
    std::ifstream in(TVD_MESSAGES_GOLDEN, std::ios::binary);
    if (!in)
        throw std::runtime_error("golden file missing");
    std::vector<Golden> all;
    std::string head, en, de;
    // An incomplete group at the end is dropped without an error; the count check in the test then
    // catches it.
    while (std::getline(in, head) && std::getline(in, en) && std::getline(in, de)) {
        Golden g;
        size_t space = head.find(' ');
        g.id = static_cast<uint32_t>(std::stoul(head.substr(0, space), nullptr, 16));
        g.name = head.substr(space + 1);
        g.english = unquote(en, "en");
        g.german = unquote(de, "de");
        all.push_back(g);
    }
    return all;
}

TEST(MessageTable, EveryTextMatchesTheGoldenCopyByteForByte)
{
    const auto golden = loadGolden();
    const auto table = tvd::driverMessages<platform::MessageEntry>();
    // The fixed count notices a message lost from both sides at once. Both size checks must stop
    // the test, since the loop indexes the two lists together.
    ASSERT_EQ(golden.size(), 69u);
    ASSERT_EQ(table.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        SCOPED_TRACE(golden[i].name);
        EXPECT_EQ(table[i].id, golden[i].id);
        EXPECT_STREQ(table[i].name, golden[i].name.c_str());
        EXPECT_EQ(std::string(table[i].english), golden[i].english);
        EXPECT_EQ(std::string(table[i].german), golden[i].german);
    }
}

// In the Windows message layout 0xE0070028 splits into severity 3, customer bit set, facility 7
// and code 0x28.
TEST(MessageTable, IdsCarrySeverityCustomerBitAndFacility)
{
    for (const auto& m : tvd::driverMessages<platform::MessageEntry>()) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(tvd::messageCustomerBit(m.id));
        EXPECT_EQ(tvd::messageFacility(m.id), 7u);
        EXPECT_EQ(tvd::messageCode(m.id) & 0xFF00u, 0u);
        EXPECT_TRUE(tvd::messageSeverity(m.id) == 1u || tvd::messageSeverity(m.id) == 3u);
    }
    // The loop accepts either severity, so known ids pin which one applies.
    EXPECT_EQ(tvd::messageSeverity(tvd::TVD_MSG_DRIVER_LOADED), 1u);
    EXPECT_EQ(tvd::messageSeverity(tvd::TVD_MSG_TIMEOUT), 3u);
    EXPECT_EQ(tvd::messageCode(tvd::TVD_MSG_FIRMWARE_LT_S6V4), 0x41u);
}

// Quirks that users see and that a tidy-up would lose.
TEST(MessageTable, KeepsTheTextsAsUsersKnowThem)
{
    struct Case {
        uint32_t id;
        uint16_t language;
        const char* text;
    } cases[] = {
        {tvd::TVD_MSG_COMMBUF_1MB, tvd::kLanguageEnglish, "1MB Common Buffer was  created.\r\n"},
        {tvd::TVD_MSG_ALREADY_OPEN, tvd::kLanguageEnglish,
         "Another applicaton created a handle for this device already. \r\n"},
        {tvd::TVD_MSG_CC_NOT_CONFIGURED, tvd::kLanguageEnglish, "The commmunication controller is not configured.\r\n"},
        {tvd::TVD_MSG_DEVICE_REMOVED, tvd::kLanguageGerman,
         "Das Geraet %1 wurde enfernt.%n%nWeitere Informationen und Ansprechpartner finden\r\n"
         "Sie in unserer Installationsanleitung.\r\n"},
        {tvd::TVD_MSG_RESOURCES_INVALID, tvd::kLanguageEnglish,
         "The Tarvic driver %1 could not get resource information or the system data \r\n"
         "is wrong.%n%nIf you get this error after a restart again, please contact our\r\n"
         "support hotline. The address you can find in the installation guide.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const char* text = tvd::driverMessageText<platform::MessageEntry>(c.id, c.language);
        // Ends the whole test, so the cases after a missing text are not run.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(MessageTable, LookupMissesGiveNull)
{
    EXPECT_EQ(tvd::findDriverMessage<platform::MessageEntry>(0xE0070028), nullptr); // a gap in the codes
    EXPECT_EQ(tvd::findDriverMessage<platform::MessageEntry>(0), nullptr);
    EXPECT_EQ(tvd::findDriverMessage<platform::MessageEntry>(0xFFFFFFFF), nullptr);
    // The id exists here, so the miss comes from the language alone.
    EXPECT_EQ(tvd::driverMessageText<platform::MessageEntry>(tvd::TVD_MSG_TIMEOUT, 1036), nullptr);
    // Must stop on null, because the next line dereferences the result.
    ASSERT_NE(tvd::findDriverMessage<platform::MessageEntry>(tvd::TVD_MSG_TIMEOUT), nullptr);
    EXPECT_STREQ(tvd::findDriverMessage<platform::MessageEntry>(tvd::TVD_MSG_TIMEOUT)->name, "TVD_MSG_TIMEOUT");
}

} // namespace
