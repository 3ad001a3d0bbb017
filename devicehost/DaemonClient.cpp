#include "devicehost/DaemonClient.h"

#include "devicehost/DaemonClientHooks.h"
#include "devicehost/DaemonConnection.h"
#include "devicehost/DaemonConnector.h"
#include "devicehost/DaemonFrames.h"
#include "devicehost/DaemonIdentity.h"
#include "devicehost/DaemonSocket.h"
#include "devicehost/EventHandleField.h"
#include "platform/Event.h"
#include "platform/SystemError.h"
#include "protocol/TVK310Protocol.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

extern char** environ;

namespace devicehost::daemon {

namespace {

using platform::SystemError;
using platform::toValue;

std::chrono::milliseconds controlCeiling(uint32_t code)
{
    switch (code) {
    case tvd::IOCTL_TVD_RECONFIGURE_START:
    case tvd::IOCTL_TVD_RECONFIGURE_START_V2:
        return kFlashEraseCeiling;
    default:
        return kCommandCeiling;
    }
}

// The driver's event kind of a surprise removal: what the client signals itself when the daemon,
// and with it the card, is gone.
constexpr uint32_t kSurpriseRemovalKind = 13;

struct ClientHandle {
    std::shared_ptr<ClientConnection> connection;
    uint64_t id;
};

// Held only for a moment, never across a connection's making or a daemon's start: the quit's cut
// (clientEndWaits) and the reason of an outage are never held up by a start under way.
std::mutex gMutex; // gConnection, gUnreachable, gEnded
std::shared_ptr<ClientConnection> gConnection;
std::string gUnreachable;
// Set by clientEndWaits: the program quits, and no call connects or starts a daemon any more.
bool gEnded = false;
// One caller at a time connects, or starts a daemon; the others wait for its connection.
std::mutex gConnecting;
#ifdef TV_DAEMON_CLIENT_TEST_HOOKS
// The test seam of tvDaemonClientSignalSent: an eventfd signalled at each request sent, or -1.
std::atomic<int> gSentSignal{-1};
#endif
// What a program is told once the daemon has gone, until the next open starts another.
constexpr const char* kDaemonGone =
    "driver host gone: the driver-host daemon has ended or no longer answers, and the driver with it";
// ... while the daemon answers its connection but has not answered a request within its ceiling.
constexpr const char* kDaemonStalled =
    "driver host stalled: the driver-host daemon is there but has not answered a request in the time it may take";
// ... once the program has ended its waits on the daemon (it quits).
constexpr const char* kEndedHere = "driver host let go: this program has ended its calls to the driver-host daemon";

std::string ownFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::optional<std::string> daemonProgram()
{
    const std::string folder = ownFolder();
    for (const std::string& path : {folder + "/../../bin/" + kDaemonProgram, folder + "/" + kDaemonProgram})
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    return std::nullopt;
}

// Starts the daemon and waits until it listens; the error when it does not. The daemon detaches
// itself; the process started here ends at once. It gets none of this program's descriptors but
// the ready pipe: its output goes to its log, and a pipe around this program ends with it.
std::optional<platform::Error> startDaemon()
{
    const auto program = daemonProgram();
    if (!program)
        return platform::Error(SystemError::FileNotFound,
                               std::string("no ") + kDaemonProgram + " beside the driver host library in " + ownFolder());
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return platform::Error(platform::systemErrorFromErrno(errno), "pipe for the daemon's start");
    constexpr int kReadyFd = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kReadyFd + 1);
    const std::string readyArgument = "--ready-fd=" + std::to_string(kReadyFd);
    char* argv[] = {const_cast<char*>(program->c_str()), const_cast<char*>(readyArgument.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        ::close(ready[0]);
        return platform::Error(platform::systemErrorFromErrno(spawned), *program + ": cannot start");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // One ready byte, or why it cannot serve, then the end of the pipe.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{ready[0], POLLIN, 0};
        char chunk[256];
        const int polled = left.count() > 0 ? ::poll(&wait, 1, int(left.count())) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        const ssize_t n = polled == 1 ? ::read(ready[0], chunk, sizeof chunk) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || answer.size() > 1024)
            break;
        answer.append(chunk, size_t(n));
        if (answer == std::string(1, kReadyByte))
            break;
    }
    ::close(ready[0]);
    if (answer == std::string(1, kReadyByte))
        return std::nullopt;
    if (!answer.empty())
        return platform::Error(SystemError::FileNotFound, answer);
    return platform::Error(SystemError::FileNotFound, *program + " did not come up (its log: " + daemonLogPath() + ")");
}

// This build, as the daemon it meets must be: the library holding this code.
const std::string& ownIdentity()
{
    static const std::string identity = moduleIdentity(reinterpret_cast<const void*>(&ownIdentity));
    return identity;
}

bool endedHere()
{
    std::lock_guard lock(gMutex);
    return gEnded;
}

// A connection to the user's daemon of this build; starts one when none answers, unless the
// program has ended its calls to the daemon meanwhile.
platform::Expected<int> connectOrStart()
{
    const auto folder = daemonFolder();
    if (!folder)
        return folder.error();
    return connectToDaemon(*folder, ownIdentity(), []() -> std::optional<platform::Error> {
        if (endedHere())
            return platform::Error(SystemError::FileNotFound, kEndedHere);
        return startDaemon();
    });
}

// The connection that serves now; null (the reason kept) when none can be had, and at once after
// the program's cut.
std::shared_ptr<ClientConnection> liveConnection()
{
    {
        std::lock_guard lock(gMutex);
        if (gEnded)
            return nullptr;
        if (gConnection && gConnection->alive())
            return gConnection;
    }
    std::lock_guard connecting(gConnecting);
    {
        // Another caller may have connected while this one waited.
        std::lock_guard lock(gMutex);
        if (gEnded)
            return nullptr;
        if (gConnection && gConnection->alive())
            return gConnection;
        gConnection.reset();
    }
    auto fd = connectOrStart();
    std::lock_guard lock(gMutex);
    if (gEnded) {
        // Cut while connecting: the connection is not used.
        if (fd)
            ::close(*fd);
        return nullptr;
    }
    if (!fd) {
        gUnreachable = fd.error().reason().empty() ? "the driver-host daemon cannot be reached" : fd.error().reason();
        return nullptr;
    }
    gUnreachable.clear();
    gConnection = std::make_shared<ClientConnection>(*fd);
#ifdef TV_DAEMON_CLIENT_TEST_HOOKS
    gConnection->onRequestSent([] {
        if (const int signal = gSentSignal.load(); signal >= 0)
            platform::signalEventDescriptor(signal);
    });
#endif
    return gConnection;
}

uint32_t clientOpen(const char* name, uint32_t /*processId: the daemon reads it off the socket*/, void** handle)
{
    if (name == nullptr || handle == nullptr)
        return toValue(SystemError::InvalidParameter);
    // A daemon that ends just as this open reaches it leaves the request unanswered: once more,
    // with a daemon that serves.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = liveConnection();
        if (!connection)
            return toValue(SystemError::FileNotFound);
        const auto reply = connection->call(FrameType::Open, [&](FrameWriter& f) { f.text(name); }, -1, kOpenCeiling);
        // Past its ceiling the daemon is of no use now; ended by this program, it is not to be asked.
        if (!reply && (connection->alive() || connection->endedHere()))
            return toValue(SystemError::DeviceNotConnected);
        if (!reply)
            continue;
        const auto decoded = decodeOpenReply(reply->payload);
        if (!decoded)
            return toValue(SystemError::DeviceNotConnected);
        if (decoded->error != 0)
            return decoded->error;
        *handle = new ClientHandle{std::move(connection), decoded->handleId};
        return 0;
    }
    return toValue(SystemError::FileNotFound);
}

uint32_t clientControl(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                       uint32_t* bytesReturned)
{
    if (bytesReturned)
        *bytesReturned = 0;
    if (handle == nullptr)
        return toValue(SystemError::InvalidHandle);
    if ((in == nullptr && inLength != 0) || (out == nullptr && outLength != 0))
        return toValue(SystemError::InvalidUserBuffer);
    if (inLength > kMaxFramePayload - 20 || outLength > kMaxControlOutput)
        return toValue(SystemError::InvalidParameter);
    auto* h = static_cast<ClientHandle*>(handle);
    const std::span input(static_cast<const std::byte*>(in), inLength);

    // The caller's event goes along as a descriptor; a number that is no event of this process goes
    // as it is, and the daemon makes the driver refuse it.
    int descriptor = -1;
    uint64_t eventHandle = 0;
    const auto field = eventHandleField(code, inLength);
    if (field) {
        eventHandle = readField(input, *field);
        if (eventHandle != 0 && eventHandle <= uint64_t(INT32_MAX) && isEventDescriptor(int(eventHandle)))
            descriptor = int(eventHandle);
    }
    const uint32_t flags = descriptor >= 0 ? kControlCarriesDescriptor : 0;
    const auto reply = h->connection->call(
        FrameType::Control,
        [&](FrameWriter& f) { f.u64(h->id).u32(code).u32(outLength).u32(flags).bytes(input); }, descriptor,
        controlCeiling(code));
    const auto decoded = reply ? decodeControlReply(reply->payload) : std::nullopt;
    if (!decoded || decoded->output.size() > outLength)
        return toValue(SystemError::DeviceNotConnected);
    if (decoded->error != 0)
        return decoded->error;
    if (!decoded->output.empty())
        std::memcpy(out, decoded->output.data(), decoded->output.size());
    if (bytesReturned)
        *bytesReturned = uint32_t(decoded->output.size());
    if (field && eventKind(input) == kSurpriseRemovalKind)
        h->connection->keepRemovalEvent(h->id, eventHandle == 0 ? -1 : descriptor);
    return 0;
}

void clientClose(void* handle)
{
    auto* h = static_cast<ClientHandle*>(handle);
    if (h == nullptr)
        return;
    h->connection->call(FrameType::Close, [&](FrameWriter& f) { f.u64(h->id); }, -1, kCloseCeiling);
    h->connection->keepRemovalEvent(h->id, -1);
    delete h;
}

void clientCancel(void* handle)
{
    auto* h = static_cast<ClientHandle*>(handle);
    if (h != nullptr)
        h->connection->call(FrameType::Cancel, [&](FrameWriter& f) { f.u64(h->id); }, -1, kCommandCeiling);
}

uint32_t clientSimulate(uint32_t cardSlot, const char* action)
{
    if (action == nullptr)
        return toValue(SystemError::InvalidParameter);
    auto connection = liveConnection();
    if (!connection)
        return toValue(SystemError::FileNotFound);
    const auto reply =
        connection->call(FrameType::Simulate, [&](FrameWriter& f) { f.u32(cardSlot).text(action); }, -1, kSimulateCeiling);
    const auto decoded = reply ? decodeErrorReply(reply->payload) : std::nullopt;
    return decoded ? decoded->error : toValue(SystemError::DeviceNotConnected);
}

uint32_t clientUnreachableReason(char* buffer, uint32_t size)
{
    std::lock_guard lock(gMutex);
    const std::string reason = gEnded                                  ? std::string(kEndedHere)
                               : gConnection && !gConnection->alive()  ? std::string(kDaemonGone)
                               : gConnection && gConnection->stalled() ? std::string(kDaemonStalled)
                                                                       : gUnreachable;
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min<size_t>(reason.size(), size - 1);
        std::memcpy(buffer, reason.data(), n);
        buffer[n] = '\0';
    }
    return uint32_t(reason.size());
}

void clientEndWaits()
{
    std::shared_ptr<ClientConnection> connection;
    {
        std::lock_guard lock(gMutex);
        gEnded = true;
        connection = gConnection;
    }
    if (connection)
        connection->end();
}

constexpr platform::DeviceBackend kClientBackend{platform::kDeviceBackendAbiVersion,
                                                 clientOpen,
                                                 clientControl,
                                                 clientClose,
                                                 clientSimulate,
                                                 clientCancel,
                                                 clientUnreachableReason,
                                                 clientEndWaits};

} // namespace

const platform::DeviceBackend& clientBackend()
{
    return kClientBackend;
}

} // namespace devicehost::daemon

#ifdef TV_DAEMON_CLIENT_TEST_HOOKS
extern "C" __attribute__((visibility("default"))) void tvDaemonClientSignalSent(int eventDescriptor)
{
    devicehost::daemon::gSentSignal.store(eventDescriptor);
}

extern "C" __attribute__((visibility("default"))) void tvDaemonClientResume()
{
    std::lock_guard lock(devicehost::daemon::gMutex);
    devicehost::daemon::gEnded = false;
}
#endif
