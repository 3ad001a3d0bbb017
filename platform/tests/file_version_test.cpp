/*
 * Builds small ELF images in memory and feeds them to the version parsers, then tries
 * readFileVersion on real paths. Both image builders wrap their payload with elfWithSection, so a
 * test varies only the section name, the magic or the bytes after it. Malformed input must give an
 * empty result, which for the string list differs from a valid list without entries.
 */
#include "platform/FileVersion.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A minimal ELF file: header, section-name table, one section with the given bytes, section headers.
std::vector<uint8_t> elfWithSection(const char* sectionName, const std::string& content)
{
    // The explicit length keeps the embedded zeros. Offset 0 is the empty name, ".shstrtab" starts
    // at 1 and the caller's section name at 1 + 9 + 1 = 11; the sh_name values below rely on these
    // offsets.
    std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    const uint64_t namesAt = sizeof(Elf64_Ehdr);
    const uint64_t recordAt = namesAt + names.size();
    // The section headers go last, so cutting even one byte off the image leaves their table
    // incomplete. The truncation loops below depend on this order.
    const uint64_t headersAt = recordAt + content.size();
    std::vector<uint8_t> image(headersAt + 3 * sizeof(Elf64_Shdr));

    Elf64_Ehdr h{};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_shoff = headersAt;
    h.e_shentsize = sizeof(Elf64_Shdr);
    h.e_shnum = 3;
    h.e_shstrndx = 1;
    std::memcpy(image.data(), &h, sizeof(h));
    std::memcpy(image.data() + namesAt, names.data(), names.size());
    std::memcpy(image.data() + recordAt, content.data(), content.size());

    // Entry 0 stays zeroed because ELF reserves the first section header as the null section; the
    // name table is therefore index 1, matching e_shstrndx.
    Elf64_Shdr sections[3]{};
    sections[1] = Elf64_Shdr{1, SHT_STRTAB, 0, 0, namesAt, names.size(), 0, 0, 1, 0};
    sections[2] = Elf64_Shdr{11, SHT_PROGBITS, SHF_ALLOC, 0, recordAt, content.size(), 0, 0, 16, 0};
    std::memcpy(image.data() + headersAt, sections, sizeof(sections));
    return image;
}

std::vector<uint8_t> elfImage(const char* sectionName = ".tarvic_version", bool goodMagic = true)
{
    platform::EmbeddedVersionRecord record{};
    std::memcpy(record.magic, platform::kEmbeddedVersionMagic, 8);
    if (!goodMagic)
        record.magic[0] = 'X';
    const uint16_t parts[4] = {1, 2, 3, 4};
    std::memcpy(record.parts, parts, sizeof(parts));
    return elfWithSection(sectionName, std::string(reinterpret_cast<const char*>(&record), sizeof(record)));
}

std::vector<uint8_t> stringsImage(const std::string& afterMagic)
{
    return elfWithSection(".tarvic_version_strings", std::string("TVFILES1", 8) + afterMagic);
}

TEST(FileVersion, ReadsTheEmbeddedRecord)
{
    auto version = platform::parseEmbeddedVersion(elfImage());
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text(), "1.2.3.4");
}

TEST(FileVersion, RejectsImagesWithoutAValidRecord)
{
    EXPECT_FALSE(platform::parseEmbeddedVersion(elfImage(".other_section")));
    EXPECT_FALSE(platform::parseEmbeddedVersion(elfImage(".tarvic_version", false)));
    EXPECT_FALSE(platform::parseEmbeddedVersion({}));
    const auto whole = elfImage();
    for (size_t cut = 0; cut < whole.size(); ++cut) // every truncation: no record, no read outside
        EXPECT_FALSE(platform::parseEmbeddedVersion(std::span(whole.data(), cut))) << cut;
}

TEST(FileVersion, ReadsTheEmbeddedStrings)
{
    struct Case {
        const char* what;
        std::string afterMagic;
        std::optional<platform::VersionStrings> expected;
    };
    // Each list is name, zero, value, zero, repeated, and one more zero ends it. Lengths are
    // passed because the bytes contain zeros: "A", "1" and the end marker take 2 + 2 + 1 = 5
    // bytes, leaving "junk" as the last 4 of 9. Literals are split after \0 so that a following
    // digit is not read as part of an octal escape.
    const Case cases[] = {
        {"two entries", std::string("Revision\0" "2138\0" "Compiler\0" "win32-gcc\0\0", 34),
         platform::VersionStrings{{"Revision", "2138"}, {"Compiler", "win32-gcc"}}},
        {"an empty value", std::string("Comment\0\0\0", 10), platform::VersionStrings{{"Comment", ""}}},
        {"no entry", std::string("\0", 1), platform::VersionStrings{}},
        {"bytes after the end", std::string("A\0" "1\0\0junk", 9), platform::VersionStrings{{"A", "1"}}},
        {"no end of the list", std::string("A\0" "1\0", 4), std::nullopt},
        {"a value without its zero", std::string("A\0" "1", 3), std::nullopt},
        {"nothing after the magic", std::string(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::parseEmbeddedVersionStrings(stringsImage(c.afterMagic)), c.expected) << c.what;
    // One wrong letter in the magic is enough for refusal, even under the right section name.
    EXPECT_FALSE(platform::parseEmbeddedVersionStrings(elfWithSection(".tarvic_version_strings", "TVFILEX1A\0")));
    // This image has only ".tarvic_version", a prefix of the wanted section name, so names must
    // match in full.
    EXPECT_FALSE(platform::parseEmbeddedVersionStrings(elfImage()));
    const auto whole = stringsImage(std::string("A\0" "1\0\0", 5));
    for (size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_FALSE(platform::parseEmbeddedVersionStrings(std::span(whole.data(), cut))) << cut;
}

TEST(FileVersion, ProgramWithoutRecordAndMissingFileHaveNoVersion)
{
    EXPECT_FALSE(platform::readFileVersion("/proc/self/exe"));
    EXPECT_FALSE(platform::readFileVersion("/no/such/file"));
    // A directory exists but holds no file contents to parse; it counts as no version, like a
    // missing file.
    EXPECT_FALSE(platform::readFileVersion("/"));
}

TEST(FileVersion, FifoWithoutWriterIsNoVersionAndDoesNotBlock)
{
    const std::string fifo = ::testing::TempDir() + "version_fifo_" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so the call runs on
    // another thread and the test can time it.
    auto read = std::async(std::launch::async, [&] { return platform::readFileVersion(fifo); });
    const bool returned = read.wait_for(tvtest::guard(std::chrono::seconds(60))) == std::future_status::ready;
    if (!returned) {
        // Releases a reader stuck in its open, so the test can end.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so there may be
        // nothing to close. Without the release, read.get() below would wait forever.
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_TRUE(returned);
    EXPECT_FALSE(read.get());
    ::unlink(fifo.c_str());
}

} // namespace
