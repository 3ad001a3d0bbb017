/*
 * Turns a socket path into an address that bind and connect accept. A short path is copied as it
 * is; a long one is rewritten to go through a descriptor of its folder. The text then contains
 * that descriptor's number, so the object owns the descriptor, and a move hands on both together.
 */
#include "platform/SocketAddress.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kPathRoom = sizeof(sockaddr_un::sun_path); // with its terminating NUL

} // namespace

Expected<SocketAddress> SocketAddress::of(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return Error(SystemError::InvalidParameter, "no socket path");
    SocketAddress a;
    a.address_.sun_family = AF_UNIX;
    std::string name = path;
    // With Linux's 108 bytes of room, a path of 107 is copied and one of 108 takes the folder
    // form.
    if (path.size() >= kPathRoom) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size())
            return Error(SystemError::InvalidParameter, path + ": no socket name in the path");
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        a.folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (a.folder_ < 0)
            return errnoError(folder);
        // The slash is kept: for a name "s.sock" and descriptor 7 this gives
        // "/proc/self/fd/7/s.sock".
        name = "/proc/self/fd/" + std::to_string(a.folder_) + path.substr(slash);
        if (name.size() >= kPathRoom)
            return Error(SystemError::InvalidParameter, path + ": socket name too long");
    }
    std::memcpy(a.address_.sun_path, name.c_str(), name.size() + 1);
    a.length_ = socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    return a;
}

SocketAddress::~SocketAddress()
{
    if (folder_ >= 0)
        ::close(folder_);
}

// The source gives up the descriptor, else its destructor would close the folder this address
// still names.
SocketAddress::SocketAddress(SocketAddress&& other) noexcept
    : address_(other.address_), length_(other.length_), folder_(std::exchange(other.folder_, -1))
{
}

SocketAddress& SocketAddress::operator=(SocketAddress&& other) noexcept
{
    if (this != &other) {
        if (folder_ >= 0)
            ::close(folder_);
        address_ = other.address_;
        length_ = other.length_;
        folder_ = std::exchange(other.folder_, -1);
    }
    return *this;
}

} // namespace platform
