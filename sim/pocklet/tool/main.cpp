// pocklet_sim: the simulated Quadrel Pocklet for manual runs. Listens until interrupted.
//   pocklet_sim [--address A] [--port TCP] [--tftp-port N] [--fpga-port N] [--stream-interval MS]
// Started streams get one frame per interval (100 ms; 0 sends none).
#include "sim/pocklet/PockletServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    sim::pocklet::PockletOptions options;
    // A manual run streams once a stream is started; tests send frames when they choose.
    long interval = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](long max) {
            char* end = nullptr;
            const long n = value ? std::strtol(value, &end, 10) : -1;
            if (!value || *end != '\0' || n < 0 || n > max) {
                std::fprintf(stderr, "pocklet_sim: %s needs a number up to %ld\n", arg.c_str(), max);
                std::exit(2);
            }
            ++i;
            return n;
        };
        if (arg == "--address" && value) {
            options.address = value;
            ++i;
        } else if (arg == "--port") {
            options.tcpPort = uint16_t(number(65535));
        } else if (arg == "--tftp-port") {
            options.firmwarePort = uint16_t(number(65535));
        } else if (arg == "--fpga-port") {
            options.fpgaPort = uint16_t(number(65535));
        } else if (arg == "--stream-interval") {
            interval = number(60'000);
        } else {
            std::fprintf(stderr, "usage: pocklet_sim [--address A] [--port TCP] [--tftp-port N] [--fpga-port N] "
                                 "[--stream-interval MS]\n");
            return 2;
        }
    }
    // Signals are taken by sigwait below, not by handlers.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    sim::pocklet::PockletServer server(options);
    if (!server.ok()) {
        std::fprintf(stderr, "pocklet_sim: %s\n", server.error().c_str());
        return 1;
    }
    server.setStreamInterval(std::chrono::milliseconds(interval));
    if (!server.start()) {
        std::fprintf(stderr, "pocklet_sim: cannot start the server thread\n");
        return 1;
    }
    std::printf("pocklet_sim: %s TCP %u, TFTP firmware %u, FPGA %u\n", server.address().c_str(), server.tcpPort(),
                server.tftpPort(sim::pocklet::TftpEndpoint::Firmware),
                server.tftpPort(sim::pocklet::TftpEndpoint::Fpga));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    std::printf("pocklet_sim: %zu requests, %llu address probes\n", server.requestCount(),
                static_cast<unsigned long long>(server.probeConnections()));
    return 0;
}
