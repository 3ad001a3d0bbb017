// The shared library as a program loads it: the notices it posts to the tracer control window at
// load and at the entry of the exports that announce themselves, each with its wParam, and nothing
// from the exports that do not.

#include "cardapi/api/tvBase.h"
#include "platform/WindowMessage.h"
#include "protocol/TracerNotify.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Stands in for the tracer: it owns the control window the library posts to, so a test can read
// the notices back. The window is opened before a test loads the library, otherwise a load notice
// would have no receiver.
class Exports : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Two levels up from the program: /b/bin/test leads to /b/lib/tarvic/libtvBase.so.
        path = exe.parent_path().parent_path() / "lib" / "tarvic" / "libtvBase.so";
        if (ec || !std::filesystem::exists(path))
            GTEST_SKIP() << "libtvBase.so not built";
        // A runtime directory of this test's own, so no other program's window or block is seen.
        char dir[] = "/tmp/tvbase-exports-XXXXXX";
        // mkdtemp writes the final name over the X characters, so dir has to be a writable array.
        // The name is kept for removal only once the directory exists.
        ASSERT_NE(::mkdtemp(dir), nullptr);
        runtimeDir = dir;
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
        // Opened after the environment variable is set, so that the window belongs to the new
        // runtime directory.
        auto opened = platform::WindowMessageReceiver::open(tvnotify::kTracerControlTitle);
        ASSERT_TRUE(opened);
        window.emplace(std::move(*opened));
    }
    // Runs after a skipped or failed SetUp too, when there may be neither a window nor a
    // directory.
    void TearDown() override
    {
        // The window goes before the directory it was opened under is removed.
        window.reset();
        if (!runtimeDir.empty()) {
            std::error_code ec;
            // The error_code form keeps a failed removal from throwing out of the teardown.
            std::filesystem::remove_all(runtimeDir, ec);
        }
    }

    // Function has to match the export's real signature, as the cast cannot check it. dlsym gives
    // null for an unknown name, and calling that would crash the test program.
    template <class Function>
    Function Find(void* library, const char* name)
    {
        return reinterpret_cast<Function>(::dlsym(library, name));
    }

    // Empties the window and returns the wParams in the order received, checking on the way that
    // each message is a library notice. Because it drains, a later call reports only what was
    // posted since.
    std::vector<uint64_t> Notices()
    {
        std::vector<uint64_t> seen;
        while (auto message = window->tryReceive()) {
            EXPECT_EQ(message->message, tvnotify::WM_TVB_NOTIFY);
            EXPECT_TRUE(tvnotify::isFromLibrary(message->lParam));
            seen.push_back(message->wParam);
        }
        return seen;
    }

    std::filesystem::path path;
    // Stays empty until the directory is made, which tells TearDown that there is nothing to
    // delete.
    std::string runtimeDir;
    // Optional so that a test can close the window early and run without a receiver.
    std::optional<platform::WindowMessageReceiver> window;
};

TEST_F(Exports, EachExportPostsItsNoticeBeforeItRuns)
{
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a case; RTLD_LOCAL
    // keeps the library's symbols out of the global lookup, so the test reaches them through Find.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load ends the test here, before Find is given a null library.
    ASSERT_NE(library, nullptr) << ::dlerror();
    // The library stays loaded once loaded: its load notice goes out at the first load only.
    const std::vector<uint64_t> loaded = Notices();
    // Empty when an earlier test in the same process already loaded the library, otherwise exactly
    // one notice. Reading it here also keeps it out of the first case below.
    EXPECT_TRUE(loaded.empty() || loaded == std::vector<uint64_t>{0x10001});

    // A made-up value that no open returned, so calls taking a handle fail without needing a card.
    const tvHandle never = reinterpret_cast<tvHandle>(uintptr_t(0x1234));
    tvHandle handle = nullptr;
    const struct {
        const char* name;
        std::function<void()> call;
        // The wParams expected from this one call; an empty list means that the export must stay
        // silent.
        std::vector<uint64_t> posted;
    } cases[] = {
        {"tvbOpen", [&] { Find<tvErrorValue (*)(tvHandle*, uint32_t)>(library, "tvbOpen")(&handle, 99); }, {0x10000}},
        {"tvbOpenInternal",
         [&] {
             // Same card number as the tvbOpen case, yet no notice: the internal form does not
             // announce itself.
             Find<tvErrorValue (*)(tvHandle*, uint32_t, uint32_t)>(library, "tvbOpenInternal")(&handle, 99, 0x10000000);
         },
         {}},
        {"tvbClose", [&] { Find<tvErrorValue (*)(tvHandle)>(library, "tvbClose")(never); }, {0x10000}},
        {"tvbGetEnumTarvicsV3",
         [&] {
             // A null list pointer: refused after the notice, without a search.
             Find<tvErrorValue (*)(tvCardInfo**, uint32_t)>(library, "tvbGetEnumTarvicsV3")(nullptr, 1);
         },
         {0x10000}},
        {"tvbReconfigureStart",
         [&] { Find<tvErrorValue (*)(tvHandle)>(library, "tvbReconfigureStart")(never); },
         {0x10000}},
        {"tvbMonitoringStart",
         [&] {
             // The one announcing export in this table whose wParam is 0 instead of 0x10000; the
             // FlexRay form further down posts nothing.
             Find<tvErrorValue (*)(tvHandle, tvMonitoringModes, uint32_t, uint32_t, uint32_t, uint32_t)>(
                 library, "tvbMonitoringStart")(never, tvMonitoringSynchronous, 0, 0, 0, 0);
         },
         {0}},
        {"tvbMonitoringStop",
         [&] { Find<tvErrorValue (*)(tvHandle)>(library, "tvbMonitoringStop")(never); },
         {0x10000}},
        {"tvbFRMonitoringStart",
         [&] {
             Find<tvErrorValue (*)(tvHandle, uint32_t, tvMonitoringModes, uint32_t, uint32_t, uint32_t, uint32_t)>(
                 library, "tvbFRMonitoringStart")(never, 0, tvMonitoringSynchronous, 0, 0, 0, 0);
         },
         {}},
        {"tvbChiCcConfiguration",
         [&] { Find<tvErrorValue (*)(tvHandle, const char*)>(library, "tvbChiCcConfiguration")(never, ""); },
         {}},
    };
    for (const auto& c : cases) {
        // The error value is dropped on purpose, as these calls are expected to fail and only
        // their notices count. Each comparison empties the window, so a stray notice is charged to
        // the export that sent it.
        c.call();
        EXPECT_EQ(Notices(), c.posted) << c.name;
    }
    ::dlclose(library);
}

// The CAN and message buffer exports forward their arguments: checks that need no card answer
// before the handle is looked up, a flag counts by its low byte only, and a payload length too.
TEST_F(Exports, CanAndMessageBufferExportsCheckTheirArgumentsBeforeTheHandle)
{
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // Reduces a full error value to its code, so the table does not depend on the type and origin
    // bits.
    auto errorCode = Find<uint32_t (*)(tvErrorValue)>(library, "tvGetErrorCode");
    const tvHandle never = reinterpret_cast<tvHandle>(uintptr_t(0x1234));
    auto canTransmit = Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t)>(
        library, "tvbCANTransmit");
    auto frTransmit =
        Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t, const uint16_t*, uint32_t)>(library, "tvbFRTransmit");
    // This older form looks up the handle first: 3 words without data give 104 here, but 101
    // through tvbFRTransmit.
    auto transmit = Find<tvErrorValue (*)(tvHandle, uint32_t, const uint16_t*, uint32_t)>(library, "tvbTransmit");
    auto fifoTransmit = Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t, uint32_t, const void*, uint32_t)>(
        library, "tvbCANTxFifoTransmit");
    const struct {
        const char* what;
        std::function<tvErrorValue()> call;
        // 101 answers a null pointer and 102 a value out of range, both before the handle counts.
        // 104 is the unknown handle, which shows that the call got past its argument checks. For
        // example, new data 0x100 has low byte 0, counts as false, needs no data and so ends in
        // 104, while 1 ends in 101. Mode 8 is refused with 102, but mode -1 gets as far as the
        // handle.
        uint32_t code;
    } cases[] = {
        {"new data 1 without data", [&] { return canTransmit(never, 0, 1, nullptr, 1, 0); }, 101},
        {"new data 0x100 counts as false", [&] { return canTransmit(never, 0, 1, nullptr, 0x100, 0); }, 104},
        {"FIFO frame of 1 byte without data", [&] { return fifoTransmit(never, 0, 5, 0, nullptr, 1); }, 101},
        {"FIFO frame of 0 bytes", [&] { return fifoTransmit(never, 0, 5, 0, nullptr, 0); }, 104},
        {"payload of 3 words without data", [&] { return frTransmit(never, 0, 1, nullptr, 3); }, 101},
        {"payload length 0x100 counts as 0", [&] { return frTransmit(never, 0, 1, nullptr, 0x100); }, 104},
        {"classic form: the handle first", [&] { return transmit(never, 1, nullptr, 3); }, 104},
        {"null state",
         [&] {
             return Find<tvErrorValue (*)(tvHandle, uint32_t, int32_t*)>(library, "tvbCANGetCcState")(never, 0,
                                                                                                      nullptr);
         },
         101},
        {"null buffer id",
         [&] {
             // The id is an output here, so a null pointer for it is refused with 101.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t*, tvMsgBufCfg)>(
                 library, "tvbFRConfigureMessageBuffer")(never, 0, nullptr, tvMsgBufCfg{});
         },
         101},
        {"buffer id 0",
         [&] {
             // Here the id is an input, and 0 is refused as a value with 102.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t, tvMsgBufCfg)>(
                 library, "tvbFRReconfigureMessageBuffer")(never, 0, 0, tvMsgBufCfg{});
         },
         102},
        {"mode 8",
         [&] { return Find<tvErrorValue (*)(tvHandle, int32_t)>(library, "tvbFRSetMsgBufCfgMode")(never, 8); }, 102},
        {"mode -1",
         [&] { return Find<tvErrorValue (*)(tvHandle, int32_t)>(library, "tvbFRSetMsgBufCfgMode")(never, -1); }, 104},
        {"CAN monitoring stop",
         [&] { return Find<tvErrorValue (*)(tvHandle, uint32_t)>(library, "tvbCANMonitoringStop")(never, 0); }, 104},
        {"re-initialise",
         [&] {
             // No argument is refused beforehand, so the unknown handle decides.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t)>(library,
                                                                         "tvbReinitializeCcMessageBuffer")(never, 1, 0);
         },
         104},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorCode(c.call()), c.code) << c.what;
    ::dlclose(library);
}

TEST_F(Exports, WithoutAWindowTheCallsAnswerUnchanged)
{
    // Closed before the calls, so their notices have no receiver; the results must be the same as
    // with one.
    window.reset();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto errorCode = Find<uint32_t (*)(tvErrorValue)>(library, "tvGetErrorCode");
    tvHandle handle = nullptr;
    // Card 99 does not exist here, so the open fails with 111.
    EXPECT_EQ(errorCode(Find<tvErrorValue (*)(tvHandle*, uint32_t)>(library, "tvbOpen")(&handle, 99)), 111u);
    // Closes whatever the failed open left in the handle, which began as null; 104 shows that it
    // is not an open card.
    EXPECT_EQ(errorCode(Find<tvErrorValue (*)(tvHandle)>(library, "tvbClose")(handle)), 104u);
    ::dlclose(library);
}

// The FlexRay, self-synchronisation and configuration exports reach their operations with their
// arguments: checks that come before the handle answer, the others meet the unknown handle.
TEST_F(Exports, FlexRayExportsForwardTheirArguments)
{
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto code = [&](tvErrorValue value) { return Find<uint32_t (*)(tvErrorValue)>(library, "tvGetErrorCode")(value); };
    const tvHandle never = reinterpret_cast<tvHandle>(uintptr_t(0x1234));
    // A real list of two ids, so a refusal in the filter cases cannot come from a null pointer.
    uint32_t ids[] = {1, 2};
    const uint16_t payload[2] = {};
    // The same reading as in the CAN table: 101, 102 and 115 come from checks made before the
    // handle is looked up, and 104 shows that the call reached that lookup.
    const struct {
        const char* name;
        std::function<tvErrorValue()> call;
        uint32_t code;
    } cases[] = {
        {"tvbFRSetCcRegister unaligned",
         [&] {
             // 0x1A2 is 418, which leaves 2 when divided by 4, so the register address is refused
             // as unaligned.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t, uint32_t)>(library, "tvbFRSetCcRegister")(
                 never, 0, 0x1A2, 0);
         },
         102},
        {"tvbFRGetCcState null",
         [&] {
             return Find<tvErrorValue (*)(tvHandle, uint32_t, int32_t*)>(library, "tvbFRGetCcState")(never, 0, nullptr);
         },
         101},
        {"tvbFRSetHardwareTransmitFilter channel 0",
         [&] {
             // The ids and their count are usable, which leaves the zero channel as the reason for
             // 102.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t, uint32_t)>(
                 library, "tvbFRSetHardwareTransmitFilter")(never, 0, 0, ids, 2, 1, 1);
         },
         102},
        {"tvbFilter",
         [&] {
             return Find<tvErrorValue (*)(tvHandle, int32_t, uint32_t*, int32_t)>(library, "tvbFilter")(never, 1, ids,
                                                                                                        2);
         },
         104},
        // Only the low byte of the length counts: 0x100 is no payload.
        {"tvbTransmitSelfSynchronization 0x100",
         [&] {
             return Find<tvErrorValue (*)(tvHandle, uint32_t, const uint16_t*, uint32_t)>(
                 library, "tvbTransmitSelfSynchronization")(never, 1, nullptr, 0x100);
         },
         104},
        {"tvbTransmitSelfSynchronization 2",
         [&] {
             // Two words are announced without data: unlike tvbTransmit, this export checks the
             // pointer before the handle.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, const uint16_t*, uint32_t)>(
                 library, "tvbTransmitSelfSynchronization")(never, 1, nullptr, 2);
         },
         101},
        {"tvbTransmitSelfSynchronization payload",
         [&] {
             // The same length with real data reaches the handle, so the 101 above was due to the
             // null pointer alone.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, const uint16_t*, uint32_t)>(
                 library, "tvbTransmitSelfSynchronization")(never, 1, payload, 2);
         },
         104},
        {"tvbFRSetCcConfigurationChi syntax",
         [&] {
             // The text is parsed before the handle is looked up, so malformed text gives 115 even
             // with an unknown handle.
             return Find<tvErrorValue (*)(tvHandle, uint32_t, const char*)>(library, "tvbFRSetCcConfigurationChi")(
                 never, 0, "WRITE32(1 2);");
         },
         115},
        {"tvbCanDbCcConfiguration null",
         [&] {
             // Here the order is the other way round: the handle is looked up first and the null
             // text is not reported.
             return Find<tvErrorValue (*)(tvHandle, const char*)>(library, "tvbCanDbCcConfiguration")(never, nullptr);
         },
         104},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code(c.call()), c.code) << c.name;
    ::dlclose(library);
}

} // namespace
