#pragma once

// What the GUI thread was doing while input waited for it. While an input the probe posted has not
// been delivered, a sampler thread takes the GUI thread's stack once a millisecond: a signal to
// the GUI thread, whose handler unwinds its own stack into a mailbox (the unwinder is loaded
// before the first signal, and the code it walks is the program's own). The last few seconds of
// samples are kept in a ring; the samples of the worst wait so far are copied out when that wait
// ends, and put in words after the run: the path of calls most samples share, and the functions
// the thread was in. A frame is named by the module's dynamic symbol that holds it, else by
// addr2line from the module's own symbol table, else as the module and the offset in it.

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qtbench {

class GuiStacks {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDepth = 128;
    // A second and a half of samples at the sampler's pace of one a millisecond, more than any
    // wait lasts that a run is judged by.
    static constexpr size_t kRing = 1536;

    struct Sample {
        Clock::time_point at;
        void* pc = nullptr; // where the thread was when the signal came
        int depth = 0;
        void* frames[kDepth];
    };

    // Made in the GUI thread, which it samples while `inputWaiting` says so.
    explicit GuiStacks(std::function<bool()> inputWaiting)
        : inputWaiting_(std::move(inputWaiting))
        , gui_(pthread_self())
        , ring_(kRing)
    {
        void* warm[4];
        ::backtrace(warm, 4); // loads the unwinder here, not in the handler
        ::sem_init(&Mailbox::get().done, 0, 0);
        struct sigaction action {};
        action.sa_sigaction = &GuiStacks::onSignal;
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber(), &action, &previous_);
        thread_ = std::thread([this] { run(); });
    }

    ~GuiStacks()
    {
        stop_ = true;
        thread_.join();
        ::sigaction(signalNumber(), &previous_, nullptr);
        ::sem_destroy(&Mailbox::get().done);
    }

    GuiStacks(const GuiStacks&) = delete;
    GuiStacks& operator=(const GuiStacks&) = delete;

    // Keeps the samples taken from `from` to `to` (the wait of the worst input so far) in place of
    // those kept before. In any thread.
    void keep(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard lock(mutex_);
        kept_.clear();
        for (size_t i = 0; i < std::min(taken_, kRing); ++i) {
            const Sample& sample = ring_[i];
            if (sample.at >= from && sample.at <= to)
                kept_.push_back(sample);
        }
        std::sort(kept_.begin(), kept_.end(), [](const Sample& a, const Sample& b) { return a.at < b.at; });
    }

    // The samples kept, and from now on none.
    std::vector<Sample> takeKept()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(kept_, {});
    }

    uint64_t samples() const
    {
        std::lock_guard lock(mutex_);
        return taken_;
    }

    // The samples in words: the functions on the stack in most of them, with the share of samples
    // each is on (of those on as many, only the innermost: their callers say little more), then the
    // functions the thread was in itself. A stall shows as a function of the program on the stack
    // in (nearly) every sample.
    static std::string describe(const std::vector<Sample>& samples, size_t functions = 8)
    {
        if (samples.empty())
            return "no sample of the GUI thread";
        std::map<void*, std::string> names = Names(samples);
        struct Seen {
            size_t samples = 0;
            double depth = 0; // summed over the samples it is on, from the innermost frame
        };
        std::map<std::string, Seen> onStack;
        std::map<std::string, size_t> innermost;
        for (const Sample& sample : samples) {
            std::map<std::string, int> calls; // each function once a sample, at its innermost frame
            const int first = Interrupted(sample);
            for (int i = first; i < sample.depth; ++i)
                calls.emplace(names[sample.frames[i]], i - first);
            for (const auto& [name, depth] : calls) {
                ++onStack[name].samples;
                onStack[name].depth += depth;
            }
            if (first < sample.depth)
                ++innermost[names[sample.frames[first]]];
        }
        std::vector<std::pair<std::string, Seen>> order(onStack.begin(), onStack.end());
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.second.samples != b.second.samples)
                return a.second.samples > b.second.samples;
            return a.second.depth / double(a.second.samples) < b.second.depth / double(b.second.samples);
        });
        // Of the functions on the stack in as many samples (its callers, mostly), the innermost.
        order.erase(std::unique(order.begin(), order.end(),
                                [](const auto& a, const auto& b) { return a.second.samples == b.second.samples; }),
                    order.end());
        const auto percent = [&](size_t count) { return std::to_string(100 * count / samples.size()) + "%"; };
        std::string text = std::to_string(samples.size()) + " samples; on the stack:";
        for (size_t i = 0; i < std::min(functions, order.size()); ++i)
            text += (i ? ", " : " ") + order[i].first + " " + percent(order[i].second.samples);
        std::vector<std::pair<size_t, std::string>> self;
        for (const auto& [name, count] : innermost)
            self.emplace_back(count, name);
        std::sort(self.begin(), self.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        text += "; in the function itself:";
        for (size_t i = 0; i < std::min<size_t>(3, self.size()); ++i)
            text += (i ? ", " : " ") + self[i].second + " " + percent(self[i].first);
        return text;
    }

private:
    // The first frame of the interrupted code: the one at the interrupted instruction, after those
    // of the handler and of the signal's return trampoline (two, or more where a sanitizer wraps
    // the unwinder).
    static int Interrupted(const Sample& sample)
    {
        for (int i = 0; i < sample.depth; ++i)
            if (sample.frames[i] == sample.pc)
                return i;
        return std::min(2, sample.depth);
    }

    struct Mailbox {
        sem_t done;
        std::atomic<int> depth{0};
        timespec at{};
        void* pc = nullptr;
        void* frames[kDepth];
        static Mailbox& get()
        {
            static Mailbox mailbox;
            return mailbox;
        }
    };

    static int signalNumber() { return SIGRTMIN + 5; }

    static void onSignal(int, siginfo_t*, void* context)
    {
        const int saved = errno;
        Mailbox& box = Mailbox::get();
        ::clock_gettime(CLOCK_MONOTONIC, &box.at);
        box.pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
        box.depth.store(::backtrace(box.frames, kDepth), std::memory_order_release);
        ::sem_post(&box.done);
        errno = saved;
    }

    void run()
    {
        using namespace std::chrono;
        Mailbox& box = Mailbox::get();
        while (!stop_) {
            std::this_thread::sleep_for(milliseconds(1));
            if (!inputWaiting_())
                continue;
            if (::pthread_kill(gui_, signalNumber()) != 0)
                return;
            timespec limit{};
            ::clock_gettime(CLOCK_REALTIME, &limit);
            limit.tv_sec += 1;
            int waited;
            while ((waited = ::sem_timedwait(&box.done, &limit)) != 0 && errno == EINTR) {
            }
            if (waited != 0)
                return; // the GUI thread did not answer within a second: no more samples, rather than mixed ones
            std::lock_guard lock(mutex_);
            Sample& sample = ring_[taken_ % kRing];
            // steady_clock is CLOCK_MONOTONIC on Linux.
            sample.at = Clock::time_point(duration_cast<Clock::duration>(seconds(box.at.tv_sec) + nanoseconds(box.at.tv_nsec)));
            sample.depth = box.depth.load(std::memory_order_acquire);
            sample.pc = box.pc;
            std::copy(box.frames, box.frames + sample.depth, sample.frames);
            ++taken_;
        }
    }

    // Every frame's function: the dynamic symbol that holds it; else, in a module with a symbol
    // table of its own, what addr2line finds there (one call per module); else the module and the
    // offset in it.
    static std::map<void*, std::string> Names(const std::vector<Sample>& samples)
    {
        std::map<std::string, std::vector<std::pair<void*, uintptr_t>>> lookups; // module -> frame, offset
        std::map<void*, std::string> names;
        for (const Sample& sample : samples) {
            const int first = Interrupted(sample);
            for (int i = first; i < sample.depth; ++i) {
                void* frame = sample.frames[i];
                if (names.count(frame))
                    continue;
                // A return address points past its call; the first frame is where the thread was.
                const uintptr_t at = reinterpret_cast<uintptr_t>(frame) - (i == first ? 0 : 1);
                Dl_info info{};
                void* entry = nullptr;
                if (::dladdr1(reinterpret_cast<void*>(at), &info, &entry, RTLD_DL_SYMENT) == 0 || info.dli_fname == nullptr) {
                    names[frame] = Hex(at);
                    continue;
                }
                const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
                const uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
                if (info.dli_sname != nullptr && symbol != nullptr && at >= start && at < start + symbol->st_size) {
                    names[frame] = Shortened(Demangled(info.dli_sname));
                    continue;
                }
                const uintptr_t offset = at - reinterpret_cast<uintptr_t>(info.dli_fbase);
                names[frame] = std::string(Basename(info.dli_fname)) + "+" + Hex(offset);
                if (HasSymbolTable(info.dli_fname))
                    lookups[info.dli_fname].emplace_back(frame, offset);
            }
        }
        for (const auto& [path, frames] : lookups) {
            std::string command = "addr2line -f -C -e '" + path + "'";
            for (const auto& [frame, offset] : frames)
                command += " " + Hex(offset);
            FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
            if (pipe == nullptr)
                continue;
            char function[4096];
            char place[4096];
            for (const auto& [frame, offset] : frames) {
                if (std::fgets(function, sizeof function, pipe) == nullptr ||
                    std::fgets(place, sizeof place, pipe) == nullptr)
                    break;
                std::string name(function);
                name.erase(name.find_last_not_of('\n') + 1);
                if (name != "??")
                    names[frame] = Shortened(name);
            }
            ::pclose(pipe);
        }
        return names;
    }

    // Whether the ELF file at `path` has a symbol table besides its dynamic one (it is not stripped).
    static bool HasSymbolTable(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        ElfW(Ehdr) header{};
        if (!file.read(reinterpret_cast<char*>(&header), sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_shentsize != sizeof(ElfW(Shdr)))
            return false;
        for (unsigned i = 0; i < header.e_shnum; ++i) {
            ElfW(Shdr) section{};
            file.seekg(std::streamoff(header.e_shoff + i * sizeof section));
            if (!file.read(reinterpret_cast<char*>(&section), sizeof section))
                return false;
            if (section.sh_type == SHT_SYMTAB)
                return true;
        }
        return false;
    }

    static std::string Demangled(const char* name)
    {
        int status = 0;
        char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        std::string out = status == 0 && text ? text : name;
        std::free(text);
        return out;
    }

    // A demangled name without its template arguments and its parameters:
    // "std::vector<T, A>::_M_fill_assign(unsigned long, T const&)" -> "std::vector<>::_M_fill_assign".
    static std::string Shortened(const std::string& name)
    {
        std::string out;
        int angles = 0;
        int parentheses = 0;
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            if (c == '(' && name.compare(i, 21, "(anonymous namespace)") == 0) {
                if (angles == 0 && parentheses == 0)
                    out += "(anonymous namespace)";
                i += 20;
                continue;
            }
            if (c == '<') {
                const bool isOperator = (i >= 8 && name.compare(i - 8, 8, "operator") == 0) ||
                                        (i >= 9 && name.compare(i - 9, 9, "operator<") == 0);
                if (isOperator) {
                    if (angles == 0 && parentheses == 0)
                        out += c;
                    continue;
                }
                if (angles++ == 0 && parentheses == 0)
                    out += "<>";
                continue;
            }
            if (c == '>' && angles > 0) {
                --angles;
                continue;
            }
            if (c == '(' && angles == 0) {
                // "operator()" keeps its name; any other parenthesis opens the parameters.
                if (name.compare(i >= 8 ? i - 8 : 0, 10, "operator()") == 0) {
                    out += "()";
                    ++i;
                    continue;
                }
                ++parentheses;
                continue;
            }
            if (c == ')' && parentheses > 0) {
                --parentheses;
                continue;
            }
            if (angles == 0 && parentheses == 0)
                out += c;
        }
        // What followed the parameters (" const", a clone's suffix) says nothing here.
        if (const size_t space = out.find(" const"); space != std::string::npos)
            out.erase(space);
        return out;
    }

    static std::string Hex(uintptr_t value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
        return text;
    }

    static const char* Basename(const char* path)
    {
        const char* slash = std::strrchr(path, '/');
        return slash ? slash + 1 : path;
    }

    std::function<bool()> inputWaiting_;
    pthread_t gui_;
    struct sigaction previous_ {};
    std::vector<Sample> ring_;
    size_t taken_ = 0;
    std::vector<Sample> kept_;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace qtbench
