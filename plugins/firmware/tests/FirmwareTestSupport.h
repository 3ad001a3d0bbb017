#pragma once

#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/firmware/codec/ImageFacts.h"

#include <QByteArray>
#include <QString>

#include <ostream>

// Texts, bytes and facts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << bytes.size() << " bytes " << bytes.left(48).toHex(' ').toStdString() << (bytes.size() > 48 ? " ..." : "");
}

inline void PrintTo(const ImageFacts& facts, std::ostream* os)
{
    *os << "{version 0x" << std::hex << facts.version << std::dec << ", device " << facts.deviceType << ", FR "
        << facts.flexRayCount << ", CAN " << facts.canCount << ", type \"" << facts.type.toStdString() << "\"}";
}

inline void PrintTo(const FirmwareContainer::Image& image, std::ostream* os)
{
    PrintTo(image.facts, os);
    *os << " block ";
    PrintTo(image.block, os);
}

// The image of the golden one-image container: a PMC II image of version 6.1.0.9 with one FlexRay
// and no CAN controller. Its block is given as bytes, so the golden file does not depend on the
// zlib that packs.
inline const ImageFacts kGoldenFacts{0x06010009, 9, 1, 0, QStringLiteral("rbf")};

inline QByteArray goldenImage()
{
    return QByteArray("\x7fTARVIC image 6.1.0.9\0\x01\x02\x03", 25);
}

inline QByteArray goldenBlock()
{
    static const unsigned char bytes[] = {0x00, 0x00, 0x00, 0x19, 0x78, 0xda, 0xab, 0x0f, 0x71, 0x0c, 0x0a, 0xf3, 0x74,
                                          0x56, 0xc8, 0xcc, 0x4d, 0x4c, 0x4f, 0x55, 0x30, 0xd3, 0x33, 0xd4, 0x33, 0xd0,
                                          0xb3, 0x64, 0x60, 0x64, 0x62, 0x06, 0x00, 0x5f, 0xcb, 0x05, 0xec};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline QByteArray goldenContainer()
{
    return FirmwareContainer().addBlock(goldenBlock(), kGoldenFacts).build();
}
