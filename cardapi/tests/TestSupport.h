#pragma once

// Helpers of the controller tests: log lines, detailed error texts, byte-wise record comparison.

#include "cardapi/core/Error.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/core/TracerOutput.h"
#include "platform/Event.h"
#include "testsupport/TestTime.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvtest {

// A path the build gives relative to the test program's folder (TV_TEST_DATA_DIR: the source
// tree's tests/data/), made whole at run time: compiled in as it stands, an absolute path would
// make every checkout in another folder compile the test anew instead of taking it from the
// compiler cache.
inline std::string BesideProgram(const std::string& relative)
{
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    return (program.parent_path() / relative).lexically_normal().string();
}

#ifdef TV_TEST_DATA_DIR
// A file of the source tree's tests/data/.
inline std::string TestData(const std::string& name)
{
    return BesideProgram(std::string(TV_TEST_DATA_DIR) + "/" + name);
}
#endif

// The text tvGetErrorText gives for the value: its detailed message when it carries one.
inline std::string DetailText(tvErrorValue value)
{
    char* text = nullptr;
    tv::Error::Instance().GetText(value, &text);
    std::string result = text ? text : "";
    tv::FreeBlock(text);
    return result;
}

// Records compared as the bytes that cross the library boundary.
template <typename Record>
bool SameBytes(const Record& a, const Record& b)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Catches what a tracer writes while the object lives, as (level, message) pairs without the
// line's time and tracer name.

struct TraceLine {
    std::string level;
    std::string message;
    bool operator==(const TraceLine&) const = default;
};

class TraceCapture {
public:
    explicit TraceCapture(tv::Tracer* tracer, int32_t level = tv::LevelDebug)
        : tracer_(tracer), previous_(tv::Tracer::GetLevel(tracer)), output_(std::make_shared<Output>())
    {
        tv::Tracer::AddOutput(tracer_, output_);
        tv::Tracer::SetLevel(tracer_, level);
    }
    ~TraceCapture()
    {
        tv::Tracer::SetLevel(tracer_, previous_);
        tv::Tracer::RemoveOutput(tracer_, output_.get());
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // "TARVIC: [hh:mm:ss.mmm] LEVEL name - message\n" split into level and message.
    std::vector<TraceLine> Lines() const
    {
        std::lock_guard lock(output_->mutex);
        std::vector<TraceLine> lines;
        for (const std::string& raw : output_->lines) {
            const size_t levelStart = raw.find("] ") + 2;
            const size_t levelEnd = raw.find(' ', levelStart);
            const size_t message = raw.find(" - ", levelEnd) + 3;
            std::string text = raw.substr(message);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            lines.push_back({raw.substr(levelStart, levelEnd - levelStart), text});
        }
        return lines;
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const TraceLine& line : Lines())
            messages.push_back(line.message);
        return messages;
    }
    void Clear()
    {
        std::lock_guard lock(output_->mutex);
        output_->lines.clear();
    }

private:
    struct Output : tv::TracerOutput {
        void Write(const char* line) override
        {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        }
        bool Open(const char*) override { return true; }
        const char* GetKindName() const override { return "Debug"; }
        std::string GetFileName() const override { return {}; }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    tv::Tracer* tracer_;
    int32_t previous_;
    std::shared_ptr<Output> output_;
};

// Signals once the tracer writes a line holding the text; the tracer logs at DEBUG meanwhile.
class LineSeen {
public:
    LineSeen(tv::Tracer* tracer, std::string text)
        : tracer_(tracer), output_(std::make_shared<Output>(std::move(text))), previous_(tv::Tracer::GetLevel(tracer))
    {
        tv::Tracer::AddOutput(tracer_, output_);
        tv::Tracer::SetLevel(tracer_, tv::LevelDebug);
    }
    ~LineSeen()
    {
        tv::Tracer::SetLevel(tracer_, previous_);
        tv::Tracer::RemoveOutput(tracer_, output_.get());
    }
    LineSeen(const LineSeen&) = delete;
    LineSeen& operator=(const LineSeen&) = delete;

    bool Wait() { return output_->seen.wait(platform::Timeout(guard())); }

private:
    struct Output : tv::TracerOutput {
        explicit Output(std::string t) : text(std::move(t)) {}
        void Write(const char* line) override
        {
            if (std::string(line).find(text) != std::string::npos)
                seen.set();
        }
        bool Open(const char*) override { return true; }
        const char* GetKindName() const override { return "Debug"; }
        std::string GetFileName() const override { return {}; }
        const std::string text;
        platform::Event seen{platform::Event::Reset::Auto};
    };
    tv::Tracer* tracer_;
    std::shared_ptr<Output> output_;
    int32_t previous_;
};

// Signals once the card table has released a card on its own (its worker wrote the last line of
// the release).
class CardReleased : public LineSeen {
public:
    CardReleased() : LineSeen(tvb::GetCommonTracer(), "[cleanUpSpecificCommonHelper()] ch.LockPtr is deleted") {}
};

} // namespace tvtest
