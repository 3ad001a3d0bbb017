// One step of a firmware update in a process of its own, as the update program would take it:
// the wrapper on the card API library of the build tree and the simulated cards. The firmware
// card test runs the steps one after the other, so each sees what the one before left in the
// cards' flash.
//
//   mantlet_firmware_step write TYPE SLOT VERSION   write an image carrying the version word
//                                                   (hexadecimal), then show the slots and select it
//   mantlet_firmware_step delete TYPE SLOT          delete the slot, then show the slots
//   mantlet_firmware_step info TYPE                 show the slots
//
// TYPE picks the first card of that device type. Output lines: "result N" (firmwareReturn),
// "activate N" (the selection's error value), and one line per slot:
// "slot S occupied O version A.B.C.D active F".
#include "devicehost/SimClockHooks.h"
#include "plugins/mantlet/Mantlet.h"

#include <QCoreApplication>
#include <QDir>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The image: the type word (two 4-bit controller counts, as the card reports them), the version
// word, then bytes of a pattern; one block and a bit more past 4 KiB, so the last block is partial.
QByteArray imageWith(uint32_t versionWord)
{
    QByteArray image(4096 + 64 + 23, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + 5) & 0x7F);
    const uint32_t words[2] = {0x12, versionWord};
    std::memcpy(image.data(), words, sizeof words);
    return image;
}

void show(Mantlet& wrapper, uint32_t cardId)
{
    FirmwareSlotList slotList;
    const tvErrorValue read = wrapper.getImageInfo(cardId, slotList);
    std::printf("info %u\n", read);
    for (qsizetype s = 0; s < slotList.images.size(); ++s) {
        const tvFWImageInfo& image = slotList.images[s];
        std::printf("slot %lld occupied %d version %u.%u.%u.%u active %u\n", static_cast<long long>(s),
                    slotList.occupied[s] ? 1 : 0, image.Version[0], image.Version[1], image.Version[2],
                    image.Version[3], image.Flags & 1u);
    }
}

// The PCI cards run on a virtual clock that the driver's waits move, so a slot's erase takes no
// time. It must be chosen before the first card is opened.
void pciOnVirtualClock()
{
    const QString host = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/tarvic/libTVK310Host.so");
    void* library = ::dlopen(QFile::encodeName(host).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto useVirtual = library != nullptr ? reinterpret_cast<devicehost::SimPciUseVirtualClockFn>(
                                               ::dlsym(library, "tvSimPciUseVirtualClock"))
                                         : nullptr;
    if (useVirtual == nullptr || useVirtual(1'000'000'000) != 1) {
        std::fprintf(stderr, "firmware_step: no virtual clock for the PCI cards\n");
        std::exit(2);
    }
}

// The USB cards run on a virtual clock too, moved on here twenty times as fast as the real one:
// the card API waits for a sector erase with pauses on the real clock, in which the card's own time
// must pass as on the hardware.
class UsbClock {
public:
    UsbClock()
    {
        const QString standIn = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/tarvic/libtvFtd.so");
        void* library = ::dlopen(QFile::encodeName(standIn).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        using UseVirtual = int (*)(uint64_t);
        auto useVirtual =
            library != nullptr ? reinterpret_cast<UseVirtual>(::dlsym(library, "tvSimUsbUseVirtualClock")) : nullptr;
        advance_ = library != nullptr ? reinterpret_cast<Advance>(::dlsym(library, "tvSimUsbAdvanceClock")) : nullptr;
        if (useVirtual == nullptr || advance_ == nullptr || useVirtual(1'000'000'000) != 1) {
            std::fprintf(stderr, "firmware_step: no virtual clock for the USB cards\n");
            std::exit(2);
        }
        ticker_ = std::thread([this] {
            while (!done_.load()) {
                advance_(20'000'000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~UsbClock()
    {
        done_ = true;
        ticker_.join();
    }

private:
    using Advance = void (*)(uint64_t);
    Advance advance_ = nullptr;
    std::atomic<bool> done_{false};
    std::thread ticker_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: mantlet_firmware_step write|delete|info TYPE [SLOT [VERSION]]\n");
        return 2;
    }
    const std::string step = argv[1];
    const int type = std::atoi(argv[2]);
    const uint32_t slot = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 0;
    const uint32_t version = argc > 4 ? uint32_t(std::strtoul(argv[4], nullptr, 16)) : 0;
    pciOnVirtualClock();
    const UsbClock usbClock;

    Mantlet wrapper;
    if (!wrapper.isLoaded()) {
        std::fprintf(stderr, "firmware_step: %s\n", qPrintable(wrapper.getLastError()));
        return 2;
    }
    iMantlet::CardMap cards;
    if (const tvErrorValue e = wrapper.getEnumTarvics(cards); e != 0) {
        std::fprintf(stderr, "firmware_step: enumeration 0x%08X\n", e);
        return 2;
    }
    uint32_t cardId = 0;
    for (const TarvicInfo& card : std::as_const(cards))
        if (cardId == 0 && card.getDeviceId() == type)
            cardId = card.getCardId();
    if (cardId == 0) {
        std::fprintf(stderr, "firmware_step: no card of type %d\n", type);
        return 2;
    }

    if (step == "write") {
        const QByteArray image = imageWith(version);
        std::printf("result %d\n", wrapper.updateFirmware(&image, slot, false, cardId, nullptr));
        show(wrapper, cardId);
        std::printf("activate %u\n", wrapper.activateImage(cardId, slot));
    } else if (step == "delete") {
        std::printf("result %d\n", wrapper.updateFirmware(nullptr, slot, true, cardId, nullptr));
        show(wrapper, cardId);
    } else if (step == "info") {
        show(wrapper, cardId);
    } else {
        std::fprintf(stderr, "firmware_step: unknown step %s\n", step.c_str());
        return 2;
    }
    return 0;
}
