// A card's section of the analyser's configuration file is the user's to edit: any bytes as the
// hardware element load into a hardware object (whose card has 2 FlexRay and 2 CAN controllers)
// without harm, every controller the card lacks ends up switched off, and whatever a load leaves
// saves, loads into a fresh object and saves again to the same text. "chi" attributes name files
// that are read as CHI texts: devices, pipes and large files among them are refused.
#include "fuzz/common/QtFuzzApplication.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerBase.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerList.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/tests/support/FakeCadenzo.h"
#include "plugins/vantrixhw/tests/support/FakeMantlet.h"
#include "plugins/vantrixhw/tests/support/XmlText.h"

#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr uint32_t kCardId = 5;

TarvicInfo Card()
{
    return FakeMantlet::card(kCardId, 9, 123456, 2, 2);
}

// The hardware element as the analyser saves it.
QString Saved(Hardware& hardware)
{
    QDomDocument document;
    QDomNode root = document.appendChild(document.createElement("Hardware"));
    hardware.save(root);
    return XmlText(root);
}

void Load(Hardware& hardware, const QByteArray& text)
{
    QDomDocument document;
    if (!document.setContent(text))
        return;
    QDomNode root = document.documentElement();
    hardware.load(root);
}

void SetUp()
{
    fuzz::startQtApplication("fuzz_vantrixhw_channels");
    static FakeCadenzoFactory cadenzo;
    gCadenzoFactory = &cadenzo;
}

// A wrapper of its own for each input: the recording one keeps every call and handle it saw.
std::unique_ptr<FakeMantlet> Wrapper()
{
    auto mantlet = std::make_unique<FakeMantlet>();
    mantlet->setCards({{kCardId, Card()}});
    mantlet->setResult("tvbFRGetMessageBuffer", 0x2C000066);
    gMantlet = mantlet.get();
    return mantlet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (SetUp(), true);
    (void)ready;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::unique_ptr<FakeMantlet> mantlet = Wrapper();

    auto hardware = std::make_unique<Hardware>(nullptr, Card());
    Load(*hardware, input);
    for (CommunicationControllerBase* controller : hardware->controllerList()->controllers()) {
        Check(controller->getBusType() == 0 || controller->getBusType() == 1);
        if (!controller->isAvailable())
            Check(!controller->isEnabled());
    }
    // Each of the card's controllers exists once, whatever the file said.
    for (int busType : {0, 1})
        Check(hardware->controllerList()->countAvailable(busType) == 2);

    const QString saved = Saved(*hardware);
    auto fresh = std::make_unique<Hardware>(nullptr, Card());
    QDomDocument document;
    Check(document.setContent(saved));
    QDomNode root = document.documentElement();
    fresh->load(root);
    Check(Saved(*fresh) == saved);
    // A measurement over whatever was loaded.
    fresh->monitoringPreStart();
    fresh->monitoringStart(true);
    fresh->monitoringStop();
    fresh->monitoringPostStop();
    return 0;
}
