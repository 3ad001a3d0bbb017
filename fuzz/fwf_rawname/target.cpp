// Raw image file names come from whatever file a user drops or picks. Any name gives facts
// without failing: a type of letters only, the fixed counts of the single-variant cards, and a
// proposed export name that imports back as the same facts (the version without its update part
// and with a final build 255 read as 0; the device type and counts whenever the type text names no
// device).
#include "fuzz/common/SmallQuarantine.h"
#include "plugins/firmware/codec/ImageFacts.h"
#include "plugins/mantlet/cardinfo/DeviceId.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool lettersOnly(const QString& text)
{
    for (QChar c : text)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

void checkName(const QString& name)
{
    const ImageFacts facts = ImageFacts::fromRawFileName(name);
    Check(lettersOnly(facts.type));
    Check(facts.flexRayCount >= 0 && facts.canCount >= 0);
    Check((facts.version & 0x0000FF00) == 0);
    switch (facts.deviceType) {
    case 5:
    case 8:
        Check(facts.flexRayCount == 1 && facts.canCount == 2);
        break;
    case 14:
        Check(facts.flexRayCount == 1 && facts.canCount == 3);
        break;
    default:
        break;
    }
    Check(!facts.caption().isEmpty());

    const ImageFacts back = ImageFacts::fromRawFileName(facts.rawFileName());
    Check(back.type == facts.type);
    const uint final = (facts.version & 0xFF) == 0xFF ? facts.version & ~0xFFu : facts.version;
    Check(back.version == final);
    // A device name in the type text may be found first, and bring its own fixed counts.
    if (DeviceId().fromString(facts.type).getType() == 0) {
        Check(back.deviceType == facts.deviceType);
        Check(back.flexRayCount == facts.flexRayCount && back.canCount == facts.canCount);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const qsizetype length = qsizetype(size);
    checkName(QString::fromUtf8(text, length));
    checkName(QString::fromLatin1(text, length));
    return 0;
}
