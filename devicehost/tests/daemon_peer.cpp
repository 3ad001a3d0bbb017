// A second program for the daemon's tests: reads commands from standard input, one a line, and
// answers each with one line, so a test drives it step by step without waiting on time.
//
//   open TAIL [CARD]   opens card CARD (default 0) with the name tail TAIL ("-" for none)
//                                                                            -> "open ERROR"
//   holder             IOCTL_TVD_OPEN with this process's id                -> "holder ID GRANTED ERROR"
//   level              an owner-checked request with this process's id     -> "level ERROR"
//   memread / memwrite a word of the card's first register window          -> "mem ERROR BYTES"
//   program SLOT ADDR  writes a block of zeros into a flash image slot      -> "program ERROR"
//   read SLOT ADDR     reads a word of a flash image slot                   -> "read ERROR WORD"
//   erase SLOT         answers first, then erases the slot (taking seconds) -> "erasing", "erased ERROR"
//   daemon             the daemon's process id, from its socket            -> "daemon PID"
//   close              closes the card                                      -> "closed"

#include "devicehost/DaemonSocket.h"
#include "platform/Device.h"
#include "platform/ProcessInfo.h"
#include "protocol/TVK310Protocol.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

int main()
{
    std::optional<platform::Device> card;
    const uint32_t pid = platform::currentProcessId();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "open") {
            std::string tail;
            unsigned cardSlot = 0;
            words >> tail >> cardSlot;
            const std::string name =
                std::string(tvd::kUserNamePrefix) + std::to_string(cardSlot) + (tail == "-" ? "" : "\\" + tail);
            auto opened = platform::Device::open(name);
            if (opened)
                card = std::move(*opened);
            std::cout << "open " << (opened ? 0u : opened.error().value()) << std::endl;
        } else if (command == "holder") {
            tvd::OpenRecord record{pid, 0, 0, {}};
            const auto r = card->control(tvd::IOCTL_TVD_OPEN, &record, sizeof record, &record, sizeof record);
            std::cout << "holder " << record.holderOwnerId << " " << unsigned(record.accessGranted) << " " << r.error
                      << std::endl;
        } else if (command == "level") {
            tvd::SwitchWithValueRequest level{pid, 1, {}, 50};
            const auto r = card->control(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, &level, sizeof level, nullptr, 0);
            std::cout << "level " << r.error << std::endl;
        } else if (command == "memread" || command == "memwrite") {
            const bool write = command == "memwrite";
            const tvd::MemoryAccessHeader header{4, write ? 2u : 1u, 0, 0, 0, 1, 0, {}, 4};
            std::vector<uint8_t> in(sizeof header + (write ? 4 : 0));
            std::memcpy(in.data(), &header, sizeof header);
            uint8_t out[4] = {};
            const auto r = card->control(tvd::IOCTL_TVD_MEMORY_ACCESS, in.data(), uint32_t(in.size()),
                                         write ? nullptr : out, write ? 0 : 4);
            std::cout << "mem " << r.error << " " << r.bytesReturned << std::endl;
        } else if (command == "program") {
            tvd::ReconfigureWriteV2Request block{pid, 0, {}, 0};
            words >> block.imageIndex >> block.address;
            const auto r = card->control(tvd::IOCTL_TVD_RECONFIGURE_WRITE_V2, &block, sizeof block, nullptr, 0);
            std::cout << "program " << r.error << std::endl;
        } else if (command == "read") {
            tvd::ReconfigureSlotRequest request{pid, 0, 0, 0};
            words >> request.imageIndex >> request.address;
            uint32_t word = 0;
            const auto r = card->control(tvd::IOCTL_TVD_RECONFIGURE_READ_V2, &request, sizeof request, &word, 4);
            std::cout << "read " << r.error << " " << word << std::endl;
        } else if (command == "erase") {
            tvd::ReconfigureSlotRequest request{pid, 0, 0, 0};
            words >> request.imageIndex;
            std::cout << "erasing" << std::endl;
            const auto r = card->control(tvd::IOCTL_TVD_RECONFIGURE_START_V2, &request, sizeof request, nullptr, 0);
            std::cout << "erased " << r.error << std::endl;
        } else if (command == "daemon") {
            std::cout << "daemon " << long(devicehost::daemon::servingDaemon()) << std::endl;
        } else if (command == "close") {
            card.reset();
            std::cout << "closed" << std::endl;
        } else {
            std::cout << "unknown " << command << std::endl;
        }
    }
    return 0;
}
