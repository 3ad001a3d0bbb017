#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tvk {

// Four-letter pool tag stored so that its bytes read as written ("F002" in a memory dump).
constexpr uint32_t poolTag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16
         | uint32_t(uint8_t(t[3])) << 24;
}
std::string poolTagText(uint32_t tag);

// Tagged allocations with a leak check. Fresh memory is filled with a pattern, not zeroed, so code
// that forgets to initialise what it allocates shows up in tests.
class Pool {
public:
    struct Allocation {
        const void* address;
        size_t size;
        uint32_t tag;
    };

    ~Pool();
    void* allocate(size_t size, uint32_t tag);
    // Freeing memory the pool did not hand out (or freeing twice) is a driver bug: it aborts.
    void free(void* p);

    std::vector<Allocation> outstanding() const;
    // One line per allocation not freed ("F002: 16 bytes"), empty when nothing leaked.
    std::string leakReport() const;

    // Fault injection: the next `count` allocations (of `tag`, or any tag when 0) fail.
    void failNext(size_t count, uint32_t tag = 0);

private:
    mutable std::mutex mutex_;
    std::map<const void*, Allocation> live_;
    size_t failCount_ = 0;
    uint32_t failTag_ = 0;
};

} // namespace tvk
