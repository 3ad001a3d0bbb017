// Runs a test program in a private network where the system gives sockets bound to port 0 only the
// ports FIRST to LAST, so that what few ports to choose from bring about happens on every run:
//   few_ports FIRST LAST PROGRAM [ARGS...]
// Ends with 77 (skipped) where no private network can be had.
#include "sim/pocklet/PrivateNetwork.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: few_ports FIRST LAST PROGRAM [ARGS...]\n");
        return 2;
    }
    const auto first = uint16_t(std::atoi(argv[1]));
    const auto last = uint16_t(std::atoi(argv[2]));
    std::string why = sim::pocklet::enterPrivateNetwork();
    if (!why.empty()) {
        std::printf("few_ports: no private network (%s): skipped\n", why.c_str());
        return 77;
    }
    why = sim::pocklet::setLocalPortRange(first, last);
    if (!why.empty()) {
        std::fprintf(stderr, "few_ports: %s\n", why.c_str());
        return 1;
    }
    std::printf("few_ports: ports %u to %u for sockets bound to port 0\n", first, last);
    std::fflush(stdout);
    ::execv(argv[3], argv + 3);
    std::fprintf(stderr, "few_ports: cannot run %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
