#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <netinet/in.h>

// Small helpers the socket streams share; not exported.
namespace relayo::detail {

// A dotted IPv4 address ("192.168.1.10") in network byte order; anything else (names, a short or
// over-long text, numbers above 255) is no address. The old inet_addr turned such texts into
// 255.255.255.255, the broadcast address.
std::optional<in_addr> ParseIpv4(const std::string& text);
sockaddr_in MakeAddress(in_addr address, uint16_t port);
bool SetNonBlocking(int descriptor, bool on);
// Bytes waiting in the socket; 0 for a closed one.
int PendingBytes(int descriptor);
void CloseDescriptor(int& descriptor);

} // namespace relayo::detail
