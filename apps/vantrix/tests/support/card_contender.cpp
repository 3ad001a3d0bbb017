// Another program on the same cards, as a user runs one beside the analyser: it opens and closes
// the first PCI-family card OPENS times and lists the cards, those in use included, LISTINGS times,
// taking turns, and prints what it met in one line:
//   opens N refused R listings M usb U [refusals: 0x... ...]
// U counts the listings that held a USB card.
//
//   card_contender OPENS LISTINGS
//
// Ended by SIGTERM, SIGINT or SIGHUP, it says on standard error which process sent the signal
// (its id and command line) before the signal ends it.

#include "cardapi/api/tvBase.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Appends the decimal digits of `value` to `text` at `at`; the new end.
size_t appendNumber(char* text, size_t at, long value)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof digits);
    while (count > 0)
        text[at++] = digits[--count];
    return at;
}

// Only what a signal handler may call: the text is made by hand and written at once.
void sayWhoEnds(int signal, siginfo_t* info, void*)
{
    char text[1024];
    const char* head = "card_contender: ended by signal ";
    size_t at = std::strlen(head);
    std::memcpy(text, head, at);
    at = appendNumber(text, at, signal);
    const char* from = " from process ";
    std::memcpy(text + at, from, std::strlen(from));
    at = appendNumber(text, at + std::strlen(from), long(info->si_pid));
    text[at++] = ':';
    text[at++] = ' ';
    char path[64] = "/proc/";
    const size_t end = appendNumber(path, std::strlen(path), long(info->si_pid));
    std::memcpy(path + end, "/cmdline", sizeof "/cmdline");
    if (const int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
        const ssize_t n = ::read(fd, text + at, sizeof text - at - 1);
        for (ssize_t i = 0; i < n; ++i, ++at)
            if (text[at] == '\0')
                text[at] = ' '; // the arguments' separators
        ::close(fd);
    }
    text[at++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(2, text, at);
    ::raise(signal); // the handler was reset: the signal ends the program as it would have
}

constexpr uint32_t kCardTypeUsb = 14;

struct Listing {
    uint32_t pciCardId = 0; // the first PCI-family card's
    bool usb = false;
    bool ok = false;
};

Listing List()
{
    Listing listing;
    tvCardInfo* cards = nullptr;
    if (tvbGetEnumTarvicsV3(&cards, 1) != 0)
        return listing;
    listing.ok = true;
    for (const tvCardInfo* card = cards; card != nullptr; card = card->Next) {
        if (card->CardType == kCardTypeUsb)
            listing.usb = true;
        else if (listing.pciCardId == 0)
            listing.pciCardId = card->CardId;
    }
    tvFreeMemory(tvMemoryCardInfoList, cards);
    return listing;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: card_contender OPENS LISTINGS\n");
        return 2;
    }
    struct sigaction telling {};
    telling.sa_sigaction = sayWhoEnds;
    telling.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &telling, nullptr);
    const int opens = std::atoi(argv[1]);
    const int listings = std::atoi(argv[2]);
    const Listing first = List();
    if (!first.ok || first.pciCardId == 0) {
        std::fprintf(stderr, "card_contender: no PCI-family card listed\n");
        return 1;
    }
    int opened = 0, refused = 0, listed = 0, withUsb = 0;
    std::string refusals;
    for (int turn = 0; turn < opens || turn < listings; ++turn) {
        if (turn < opens) {
            tvHandle handle = nullptr;
            const tvErrorValue result = tvbOpen(&handle, first.pciCardId);
            ++opened;
            if (result != 0) {
                ++refused;
                char value[16];
                std::snprintf(value, sizeof value, " 0x%x", result);
                refusals += value;
            } else {
                tvbClose(handle);
            }
        }
        if (turn < listings) {
            const Listing listing = List();
            listed += listing.ok ? 1 : 0;
            withUsb += listing.usb ? 1 : 0;
        }
    }
    std::printf("opens %d refused %d listings %d usb %d%s%s\n", opened, refused, listed, withUsb,
                refusals.empty() ? "" : " refusals:", refusals.c_str());
    return 0;
}
