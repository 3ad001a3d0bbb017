/*
 * Wraps malloc in a mutex-guarded table of live blocks with their size and tag, which lets it
 * report leaks, abort on a bad free and fail chosen allocations on demand.
 */
#include "driver/kernel/Pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvk {

// The lowest byte comes first, so 0x44434241 reads "ABCD".
std::string poolTagText(uint32_t tag)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[i] = char((tag >> (8 * i)) & 0xFF);
    return s;
}

Pool::~Pool()
{
    for (auto& [p, a] : live_)
        std::free(const_cast<void*>(p));
}

void* Pool::allocate(size_t size, uint32_t tag)
{
    std::lock_guard lock(mutex_);
    // A tag of 0 matches any allocation; otherwise other tags succeed and leave the count
    // untouched.
    if (failCount_ > 0 && (failTag_ == 0 || failTag_ == tag)) {
        --failCount_;
        return nullptr;
    }
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    // The nonzero fill exposes code that expects fresh memory to be cleared.
    std::memset(p, 0xA5, size);
    live_[p] = Allocation{p, size, tag};
    return p;
}

void Pool::free(void* p)
{
    if (!p)
        return;
    std::lock_guard lock(mutex_);
    auto it = live_.find(p);
    if (it == live_.end()) {
        std::fprintf(stderr, "tvk::Pool: free of %p that the pool does not hold\n", p);
        std::abort();
    }
    live_.erase(it);
    std::free(p);
}

std::vector<Pool::Allocation> Pool::outstanding() const
{
    std::lock_guard lock(mutex_);
    std::vector<Allocation> out;
    for (auto& [p, a] : live_)
        out.push_back(a);
    return out;
}

std::string Pool::leakReport() const
{
    std::string report;
    // Iterates over a copy, so the lock is not held while the text is built.
    for (const auto& a : outstanding())
        report += poolTagText(a.tag) + ": " + std::to_string(a.size) + " bytes\n";
    return report;
}

void Pool::failNext(size_t count, uint32_t tag)
{
    std::lock_guard lock(mutex_);
    failCount_ = count;
    failTag_ = tag;
}

} // namespace tvk
