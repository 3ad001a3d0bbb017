// Version texts come from firmware containers, card records and users: any text must parse to a
// value whose text forms read back as the same value, and any packed value must survive its
// text forms.
#include "addonry/version/VersionNumber.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool Blank(const VersionNumber& v)
{
    return v.toString(VersionNumber::Dotted) == QLatin1String("---");
}

void CheckTexts(const VersionNumber& v)
{
    const QString dotted = v.toString(VersionNumber::Dotted);
    const QString firmware = v.toString(VersionNumber::Firmware);
    Check(v.toString() == dotted);
    Check(v.toString(2).isEmpty() || Blank(v));
    Check(VersionNumber::toString(v.getParts(), VersionNumber::Firmware) == firmware);
    if (Blank(v)) {
        Check(firmware == QLatin1String("---"));
        return;
    }
    // Parts read from a text are at most 999, so both forms read back.
    if (v.getMajor() > 999 || v.getMinor() > 999 || v.getUpdate() > 999 || v.getBuild() > 999)
        return;
    VersionNumber back;
    Check(back.parse(dotted) == v);
    back.parse(firmware);
    const uint32_t build = v.getBuild() == 255 ? 0 : v.getBuild();
    Check(back == VersionNumber(v.getMajor(), v.getMinor(), 0u, build));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const qsizetype length = qsizetype(size);
    for (const QString& s : {QString::fromUtf8(text, length), QString::fromLatin1(text, length)}) {
        VersionNumber v(1, 2, 3, 4);
        v.parse(s);
        Check(VersionNumber::fromString(s) == v.toUInt());
        Check(v.getMajor() <= 999 && v.getMinor() <= 999 && v.getUpdate() <= 999 && v.getBuild() <= 999);
        CheckTexts(v);
    }

    if (size >= 4) {
        uint32_t packed;
        std::memcpy(&packed, data, sizeof packed);
        const VersionNumber v(packed);
        Check(v.toUInt() == packed);
        Check(VersionNumber::toString(packed, VersionNumber::Dotted) == v.toString());
        if (!Blank(v))
            Check(VersionNumber::fromString(v.toString()) == packed);
        CheckTexts(v);
    }
    return 0;
}
