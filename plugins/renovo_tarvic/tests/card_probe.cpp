// A second program that looks at a card as the analyser's card plug-in reaches it: the card API
// wrapper found by the plug-in manager ("TarvicMantlet" 1.5), the card API library loaded by it.
// The card page's end-to-end test starts it after the page wrote, activated and named a card.
//
//   renovo_tarvic_card_probe PLUGIN_FOLDER TYPE SLOT BYTES
//
// For the first card of device TYPE it prints "firmware A.B.C.D", "user HEX", one line per flash
// slot "slot S version A.B.C.D active F", and "readback MD5" of the first BYTES bytes of flash
// slot SLOT read back through the card API.
#include "addonry/Addonry.h"
#include "addonry/Plugin.h"
#include "interfaces/MantletIF.h"
#include "plugins/mantlet/tests/SimCardClocks.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Opens the card for its flash, as the firmware writer does.
constexpr uint32_t kOpenForReconfiguration = 0x20000000;
constexpr int kBlockBytes = 64;

int fail(const char* what)
{
    std::fprintf(stderr, "card_probe: %s\n", what);
    return 2;
}

// The first `bytes` bytes of the slot, read through the card API library the wrapper loaded.
QByteArray readSlot(const QString& library, uint32_t cardId, uint32_t slot, qsizetype bytes)
{
    void* handle = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return {};
    using Open = tvErrorValue (*)(tvHandle*, uint32_t, uint32_t);
    using Read = tvErrorValue (*)(tvHandle, uint32_t, uint8_t*, uint32_t);
    using Close = tvErrorValue (*)(tvHandle);
    auto open = reinterpret_cast<Open>(::dlsym(handle, "tvbOpenInternal"));
    auto read = reinterpret_cast<Read>(::dlsym(handle, "tvbReconfigureReadV3"));
    auto close = reinterpret_cast<Close>(::dlsym(handle, "tvbClose"));
    tvHandle card = nullptr;
    if (open == nullptr || read == nullptr || close == nullptr || open(&card, cardId, kOpenForReconfiguration) != 0)
        return {};
    QByteArray flash(bytes, Qt::Uninitialized);
    for (qsizetype at = 0; at < bytes; at += kBlockBytes) {
        uint8_t block[kBlockBytes];
        if (read(card, uint32_t(at), block, slot) != 0) {
            close(card);
            return {};
        }
        std::memcpy(flash.data() + at, block, size_t(std::min<qsizetype>(kBlockBytes, bytes - at)));
    }
    close(card);
    return flash;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return fail("usage: renovo_tarvic_card_probe PLUGIN_FOLDER TYPE SLOT BYTES");
    const int type = std::atoi(argv[2]);
    const uint32_t slot = uint32_t(std::strtoul(argv[3], nullptr, 10));
    const qsizetype bytes = qsizetype(std::strtoll(argv[4], nullptr, 10));
    // Reading a megabyte block by block takes no time on the cards' virtual clocks.
    if (!simclocks::pciOnVirtualClock())
        return fail("no virtual clock for the PCI cards");
    const simclocks::UsbClock usbClock;

    Addonry::getInstance()->setPluginPath({QDir(QString::fromLocal8Bit(argv[1]))});
    const QList<Plugin*> plugins = Addonry::getInstance()->getPlugins("TarvicMantlet", 0x01050000, Addonry::Exact);
    if (plugins.isEmpty() || !plugins.first()->load(&app))
        return fail("no card API wrapper");
    auto* mantlet = static_cast<iMantlet::MantletIF*>(plugins.first()->getPluginFactory());
    if (mantlet == nullptr || !mantlet->isLoaded())
        return fail("the card API wrapper has no card API library");

    iMantlet::CardMap cards;
    if (mantlet->getEnumTarvics(cards) != 0)
        return fail("no card list");
    const TarvicInfo* card = nullptr;
    for (const TarvicInfo& info : std::as_const(cards))
        if (card == nullptr && info.getDeviceId().getType() == type)
            card = &info;
    if (card == nullptr)
        return fail("no card of that type");
    std::printf("firmware %s\n", qPrintable(card->getFirmwareVersion().toString(VersionNumber::Dotted)));
    std::printf("user %x\n", card->getUserCardId());

    FirmwareSlotList slotList;
    mantlet->getImageInfo(card->getCardId(), slotList);
    for (qsizetype s = 0; s < slotList.images.size(); ++s) {
        const tvFWImageInfo& image = slotList.images.at(s);
        std::printf("slot %lld version %u.%u.%u.%u active %u\n", static_cast<long long>(s), image.Version[0],
                    image.Version[1], image.Version[2], image.Version[3], image.Flags & 1u);
    }
    const QByteArray flash = readSlot(mantlet->getLibraryFileName(), card->getCardId(), slot, bytes);
    std::printf("readback %s\n", flash.isEmpty()
                                     ? "failed"
                                     : QCryptographicHash::hash(flash, QCryptographicHash::Md5).toHex().constData());
    return 0;
}
