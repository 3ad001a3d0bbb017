// One step of a firmware update in a process of its own, as the update program would take it:
// the wrapper on the card API library of the build tree and the simulated cards. The firmware
// card test runs the steps one after the other, so each sees what the one before left in the
// cards' flash.
//
//   mantlet_firmware_step write TYPE SLOT VERSION   write an image carrying the version word
//                                                   (hexadecimal), then show the slots and select it
//   mantlet_firmware_step delete TYPE SLOT          delete the slot, then show the slots
//   mantlet_firmware_step info TYPE                 show the slots
//   mantlet_firmware_step cut TYPE SLOT VERSION K   write such an image into the slot and end the
//                                                   process by SIGKILL, with the simulated cards it
//                                                   holds, once K blocks are written
//
// TYPE picks the first card of that device type. Output lines: "result N" (firmwareReturn),
// "activate N" (the selection's error value), and one line per slot:
// "slot S occupied O version A.B.C.D active F".
#include "plugins/mantlet/FirmwareWriter.h"
#include "plugins/mantlet/Mantlet.h"
#include "plugins/mantlet/tests/SimCardClocks.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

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
    if (!simclocks::pciOnVirtualClock()) {
        std::fprintf(stderr, "firmware_step: no virtual clock for the PCI cards\n");
        return 2;
    }
    const simclocks::UsbClock usbClock;
    if (!usbClock.isRunning()) {
        std::fprintf(stderr, "firmware_step: no virtual clock for the USB cards\n");
        return 2;
    }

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
    } else if (step == "cut") {
        const long cutAfter = argc > 5 ? std::atol(argv[5]) : 1;
        const auto open = wrapper.entryPoints().tvbOpenInternal;
        tvHandle handle = nullptr;
        if (open == nullptr || open(&handle, cardId, 0x20000000) != 0) {
            std::fprintf(stderr, "firmware_step: the card does not open for reconfiguration\n");
            return 2;
        }
        // The image has fewer than a hundred blocks: the writer reports progress after each one.
        FirmwareWriter writer(&wrapper);
        long written = 0;
        QObject::connect(
            &writer, &FirmwareWriter::progress, &writer,
            [&](int) {
                if (++written == cutAfter)
                    ::kill(::getpid(), SIGKILL);
            },
            Qt::DirectConnection);
        const QByteArray image = imageWith(version);
        writer.startUpdate(&image, slot, false, handle, DeviceId(type));
        writer.wait();
        wrapper.tvbClose(handle);
        std::printf("result %d\n", writer.getResult());
    } else {
        std::fprintf(stderr, "firmware_step: unknown step %s\n", step.c_str());
        return 2;
    }
    return 0;
}
