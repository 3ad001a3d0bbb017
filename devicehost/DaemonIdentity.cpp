/*
 * Builds the text that tells one build of a module from another. dladdr finds the file that holds
 * the address, its version starts the text, and a walk over the loaded modules looks for the
 * linker's build id in memory. Without one, the file's size and change time take its place, or its
 * path when those cannot be read.
 */
#include "devicehost/DaemonIdentity.h"

#include "platform/FileVersion.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

namespace devicehost::daemon {

namespace {

struct BuildIdSearch {
    uintptr_t address;
    std::string hex;
};

std::string toHex(const unsigned char* bytes, size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// The GNU build-id note among the notes of one segment.
std::string buildIdIn(const unsigned char* notes, size_t size)
{
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) note;
        std::memcpy(&note, notes + at, sizeof note);
        const size_t name = at + sizeof note;
        // Name and descriptor are each padded to 4 bytes. With a 12-byte header, a name of 4 and a
        // 20-byte id, the name is at 12, the id at 16 and the next note at 36.
        const size_t desc = name + ((note.n_namesz + 3) & ~size_t(3));
        const size_t next = desc + ((note.n_descsz + 3) & ~size_t(3));
        if (next > size)
            break;
        // Note types are numbered per owner, so the name must match too; its length of 4 counts
        // the NUL.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0)
            return toHex(notes + desc, note.n_descsz);
        at = next;
    }
    return {};
}

// dl_iterate_phdr calls this per loaded module until it returns nonzero: 0 passes on to the next,
// 1 ends the walk at the module that holds the address, build id or not.
int findBuildId(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<BuildIdSearch*>(data);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        holds = segment.p_type == PT_LOAD && search->address >= start && search->address < start + segment.p_memsz;
    }
    if (!holds)
        return 0;
    // A module may have several note segments; the first build id found ends the loop.
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && search->hex.empty(); ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_NOTE)
            search->hex =
                buildIdIn(reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz);
    }
    return 1;
}

} // namespace

std::string moduleIdentity(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return "unknown module";
    const auto version = platform::readFileVersion(info.dli_fname);
    std::string identity = version ? version->text() : std::string("unversioned");
    BuildIdSearch search{reinterpret_cast<uintptr_t>(address), {}};
    ::dl_iterate_phdr(findBuildId, &search);
    if (!search.hex.empty())
        return identity + " " + search.hex;
    struct stat st {};
    if (::stat(info.dli_fname, &st) == 0)
        return identity + " " + std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "."
             + std::to_string(st.st_mtim.tv_nsec);
    return identity + " " + info.dli_fname;
}

} // namespace devicehost::daemon
