#pragma once

// A driver device whose requests a test records byte by byte and answers as it scripts: each
// request takes the next scripted answer of its control code (status, reply bytes, reply length),
// or succeeds with a reply of zeros and the full length.

#include "cardapi/core/Error.h"
#include "cardapi/tests/TestSupport.h"
#include "cardapi/tests/recording_host/RecordingHost.h"
#include "platform/Device.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tvtest {

struct RecordedRequest {
    uint32_t code = 0;
    std::vector<unsigned char> in;
    uint32_t outLength = 0;
};

struct ScriptedAnswer {
    uint32_t status = 0;
    std::vector<unsigned char> reply;    // written over the output buffer
    std::optional<uint32_t> replyLength; // bytes returned; the full output length when unset
};

template <typename Record>
std::vector<unsigned char> Bytes(const Record& record)
{
    // The whole object representation is copied, so padding bytes inside the record count in a
    // comparison too.
    std::vector<unsigned char> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Little-endian words as a request carries them.
inline std::vector<unsigned char> Words(const std::vector<uint32_t>& words)
{
    // Shifting fixes the byte order whatever the host's own is: 0x06030001 becomes 01 00 03 06.
    std::vector<unsigned char> bytes;
    for (const uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back((unsigned char)(w >> (8 * i)));
    return bytes;
}

inline void ExpectRequests(const std::vector<RecordedRequest>& seen, const std::vector<RecordedRequest>& expected)
{
    // The size check ends this helper on a mismatch, which keeps the loop from indexing past the
    // shorter list.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].code, expected[i].code) << i;
        EXPECT_EQ(seen[i].in, expected[i].in) << i << " code " << std::hex << seen[i].code;
        EXPECT_EQ(seen[i].outLength, expected[i].outLength) << i;
    }
}

// A successful call of a controller operation and the requests it must send.
template <typename Controller>
struct RequestCase {
    const char* what;
    std::function<tvErrorValue(Controller&)> call;
    std::vector<RecordedRequest> expected;
};

class RecordingDevice {
public:
    RecordingDevice()
    {
        // The recording host lies beside the test program (TV_RECORDING_HOST: its name there).
        const std::string path = tvtest::BesideProgram(TV_RECORDING_HOST);
        // The library stays loaded for the life of the process, so each later instance reaches the
        // same host and sets the same handler again.
        void* host = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        EXPECT_NE(host, nullptr) << ::dlerror();
        if (host) {
            auto set = reinterpret_cast<RecordingHostSetHandler>(::dlsym(host, kRecordingHostSetHandler));
            EXPECT_NE(set, nullptr);
            if (set)
                set(&Handle);
        }
        // Set before the device is opened, so that a request sent during the open already finds
        // its recorder.
        current() = this;
        auto opened = platform::Device::open("\\\\.\\TARVICK31_ERAY_D0");
        EXPECT_TRUE(opened.hasValue()) << platform::Device::hostLoadError();
        if (opened)
            device_.emplace(std::move(*opened));
    }
    // The pointer is cleared before the members are destroyed, so a request sent while device_
    // closes is answered with 0 and not recorded.
    ~RecordingDevice() { current() = nullptr; }
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;

    // Null when the open failed; the constructor only reports that as a test failure and goes on.
    platform::Device* device() { return device_ ? &*device_ : nullptr; }
    void Answer(uint32_t code, ScriptedAnswer answer) { script_[code].push_back(std::move(answer)); }
    // With a nonzero status Handle returns before it looks at the reply or its length.
    void Fail(uint32_t code, uint32_t status) { Answer(code, {status, {}, 0}); }
    void Clear()
    {
        requests.clear();
        script_.clear();
    }

    template <typename Controller>
    void ExpectCases(Controller& controller, const std::vector<RequestCase<Controller>>& cases)
    {
        for (const RequestCase<Controller>& k : cases) {
            SCOPED_TRACE(k.what);
            // This also drops answers scripted beforehand, so a case that needs one has to script
            // it inside its own call.
            Clear();
            EXPECT_EQ(k.call(controller), 0u);
            ExpectRequests(requests, k.expected);
        }
    }

    std::vector<RecordedRequest> requests;

private:
    static RecordingDevice*& current()
    {
        static RecordingDevice* device = nullptr;
        return device;
    }

    static uint32_t Handle(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                           uint32_t* bytesReturned)
    {
        RecordingDevice* self = current();
        if (!self)
            return 0;
        const auto* bytes = static_cast<const unsigned char*>(in);
        self->requests.push_back({code, std::vector<unsigned char>(bytes, bytes + inLength), outLength});
        ScriptedAnswer answer;
        // Answers queue per control code, so requests with other codes in between don't use them
        // up.
        if (auto it = self->script_.find(code); it != self->script_.end() && !it->second.empty()) {
            answer = std::move(it->second.front());
            it->second.pop_front();
        }
        if (answer.status != 0)
            return answer.status;
        if (out && outLength) {
            // A short reply is padded with zeros and a long one cut: 3 scripted bytes for an
            // output of 8 give those 3 and 5 zeros.
            std::vector<unsigned char> reply(outLength, 0);
            std::copy_n(answer.reply.begin(), std::min<size_t>(answer.reply.size(), outLength), reply.begin());
            std::memcpy(out, reply.data(), outLength);
        }
        *bytesReturned = answer.replyLength.value_or(outLength);
        return 0;
    }

    std::optional<platform::Device> device_;
    std::map<uint32_t, std::deque<ScriptedAnswer>> script_;
};

} // namespace tvtest
