/*
 * Wraps the socket calls the streams share: IPv4 parsing and address building, blocking mode,
 * waiting bytes and closing.
 */
#include "relayo/SocketSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace relayo::detail {

std::optional<in_addr> ParseIpv4(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

sockaddr_in MakeAddress(in_addr address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address;
    a.sin_port = htons(port);
    return a;
}

bool SetNonBlocking(int descriptor, bool on)
{
    const int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0)
        return false;
    // The flags read above are written back, so O_NONBLOCK alone changes.
    return fcntl(descriptor, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

int PendingBytes(int descriptor)
{
    int count = 0;
    if (descriptor < 0 || ioctl(descriptor, FIONREAD, &count) != 0)
        return 0;
    return count;
}

void CloseDescriptor(int& descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    // Resetting the caller's variable makes a second close do nothing; the old number may by then
    // belong to another descriptor.
    descriptor = -1;
}

} // namespace relayo::detail
