#include "platform/FileVersion.h"

#include "platform/LoadedDrivers.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Copies a T from the image at offset, when it lies wholly inside.
template <typename T>
bool readAt(std::span<const uint8_t> image, uint64_t offset, T& out)
{
    if (offset > image.size() || image.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// The zero-terminated name at offset inside the string table section.
std::string_view sectionName(std::span<const uint8_t> image, const Elf64_Shdr& strtab, uint32_t offset)
{
    if (offset >= strtab.sh_size || strtab.sh_offset > image.size() || image.size() - strtab.sh_offset < strtab.sh_size)
        return {};
    const char* begin = reinterpret_cast<const char*>(image.data() + strtab.sh_offset);
    const size_t limit = size_t(strtab.sh_size - offset);
    const char* name = begin + offset;
    return std::string_view(name, strnlen(name, limit));
}

// Maps a file read-only for the parser; unmapped when it goes out of scope.
class MappedFile {
public:
    explicit MappedFile(const std::string& path)
    {
        // Non-blocking, so that naming a FIFO without a writer gives no version instead of a hang.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const uint8_t*>(p);
                size_ = size_t(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (data_)
            ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace

std::string FileVersion::text() const
{
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "."
         + std::to_string(parts[3]);
}

namespace {

// The bytes of the named section of a 64-bit little-endian ELF image: std::nullopt when the image
// is none or its headers point outside it, an empty span when it has no such section.
std::optional<std::span<const uint8_t>> findSection(std::span<const uint8_t> image, std::string_view name)
{
    Elf64_Ehdr header{};
    if (!readAt(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB
        || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;

    auto sectionHeader = [&](uint32_t index, Elf64_Shdr& out) {
        return readAt(image, header.e_shoff + uint64_t(index) * sizeof(Elf64_Shdr), out);
    };
    Elf64_Shdr strtab{};
    if (!sectionHeader(header.e_shstrndx, strtab))
        return std::nullopt;

    for (uint32_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!sectionHeader(i, section))
            return std::nullopt;
        if (section.sh_type == SHT_NOBITS || sectionName(image, strtab, section.sh_name) != name)
            continue;
        if (section.sh_offset > image.size() || image.size() - section.sh_offset < section.sh_size)
            return std::nullopt;
        return image.subspan(size_t(section.sh_offset), size_t(section.sh_size));
    }
    return std::span<const uint8_t>();
}

} // namespace

std::optional<FileVersion> parseEmbeddedVersion(std::span<const uint8_t> image)
{
    const auto section = findSection(image, kEmbeddedVersionSection);
    EmbeddedVersionRecord record{};
    if (!section || !readAt(*section, 0, record)
        || std::memcmp(record.magic, kEmbeddedVersionMagic, sizeof(record.magic)) != 0)
        return std::nullopt;
    FileVersion version;
    std::memcpy(version.parts.data(), record.parts, sizeof(record.parts));
    return version;
}

std::optional<VersionStrings> parseEmbeddedVersionStrings(std::span<const uint8_t> image)
{
    const auto section = findSection(image, kVersionStringsSection);
    if (!section || section->size() < sizeof(kVersionStringsMagic)
        || std::memcmp(section->data(), kVersionStringsMagic, sizeof(kVersionStringsMagic)) != 0)
        return std::nullopt;
    const char* at = reinterpret_cast<const char*>(section->data()) + sizeof(kVersionStringsMagic);
    const char* const end = reinterpret_cast<const char*>(section->data()) + section->size();
    // The next text up to its zero byte, or nothing when the section ends first.
    auto next = [&]() -> std::optional<std::string> {
        const char* zero = static_cast<const char*>(std::memchr(at, 0, size_t(end - at)));
        if (!zero)
            return std::nullopt;
        std::string text(at, zero);
        at = zero + 1;
        return text;
    };
    VersionStrings entries;
    for (;;) {
        const auto key = next();
        if (!key)
            return std::nullopt;
        if (key->empty())
            return entries;
        const auto value = next();
        if (!value)
            return std::nullopt;
        entries[*key] = *value;
    }
}

std::optional<FileVersion> readFileVersion(const std::string& path)
{
    if (auto driver = findLoadedDriver(path)) {
        if (driver->version)
            return driver->version;
        if (driver->filePath.empty())
            return std::nullopt;
        return parseEmbeddedVersion(MappedFile(driver->filePath).bytes());
    }
    return parseEmbeddedVersion(MappedFile(path).bytes());
}

std::optional<VersionStrings> readFileVersionStrings(const std::string& path)
{
    return parseEmbeddedVersionStrings(MappedFile(path).bytes());
}

} // namespace platform
