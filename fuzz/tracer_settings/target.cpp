// The shared tracer block as any process of the user may leave it: its bytes are read, applied to
// this process's tracers and published again. Whatever the block held, the synchronisation must
// leave a block that every process can read.
#include "cardapi/core/TracerSettings.h"

#include "platform/DebugOutput.h"
#include "platform/RuntimeDirectory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string g_name;

void RemoveBlock()
{
    if (auto dir = platform::runtimeDirectory()) {
        ::unlink((*dir + "/" + g_name + "_mmf").c_str());
        ::unlink((*dir + "/" + g_name + "_mutex").c_str());
    }
}

SharedMemory& Block()
{
    static SharedMemory* block = [] {
        g_name = "tvfuzz_tracers_" + std::to_string(::getpid());
        std::atexit(RemoveBlock);
        platform::setDebugOutputHook([](std::string_view) {});
        return new SharedMemory(g_name.c_str(), tracerblock::kSize);
    }();
    return *block;
}

// Names from the input are folded onto a small alphabet and length, so the tree stays bounded
// over millions of inputs; paths are dropped so no input makes files.
void Tame(TracerSettingsRecord& r)
{
    static const char alphabet[] = {'a', 'b', '.'};
    size_t length = strnlen(r.fullName, sizeof r.fullName);
    char name[9] = {};
    for (size_t i = 0; i < std::min<size_t>(length, 8); ++i)
        name[i] = alphabet[uint8_t(r.fullName[i]) % 3];
    std::memset(r.fullName, 0, sizeof r.fullName);
    std::memcpy(r.fullName, "fz.", 3);
    std::memcpy(r.fullName + 3, name, sizeof name);
    std::memset(r.filePath, 0, sizeof r.filePath);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SharedMemory& block = Block();
    if (!block.IsValid())
        return 0;
    std::vector<uint8_t> bytes(tracerblock::kSize, 0);
    if (size > 0)
        std::memcpy(bytes.data(), data, std::min<size_t>(size, bytes.size()));
    block.Write(bytes.data(), bytes.size(), 0);

    uint32_t count = 0;
    uint8_t changed = 0;
    std::vector<TracerSettingsRecord> records;
    if (tv::ReadTracerSettings(block, count, records, changed)) {
        if (count > tracerblock::kMaxRecords || records.size() != count)
            std::abort();
        for (auto& r : records)
            Tame(r);
        tv::ApplyTracerSettings(count, records.data());
    }
    tv::WriteTracerSettings(block);
    if (!tv::ReadTracerSettings(block, count, records, changed) || changed != 0)
        std::abort();
    return 0;
}
