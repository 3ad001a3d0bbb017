// Firmware containers come from files anyone may hand the update program. The first byte picks
// how the rest is fed: as it is (bit 0 clear), or with bytes 0-15 set to the MD5 digest of what
// follows them (bit 0 set), so the reader gets past its integrity check and into the header.
//
// Whatever the bytes: the reader answers Ok, Damaged or HeaderNotXml and holds images only after
// Ok; every image's block lies inside the container; unpacking never gives more than the block
// declares; and writing the images read gives a container that reads back as the same images.
#include "fuzz/common/SmallQuarantine.h"
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/firmware/codec/ImageBlock.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if ((data[0] & 1) != 0 && bytes.size() >= 16)
        bytes.replace(0, 16, QCryptographicHash::hash(QByteArrayView(bytes).sliced(16), QCryptographicHash::Md5));

    FirmwareContainer container;
    const FirmwareContainer::Result result = container.read(bytes);
    if (result != FirmwareContainer::Ok) {
        Check(result == FirmwareContainer::Damaged || result == FirmwareContainer::HeaderNotXml);
        Check(container.images().isEmpty());
        Check(!container.errorString().isEmpty());
        return 0;
    }
    Check(container.errorString().isEmpty());

    for (const FirmwareContainer::Image& image : container.images()) {
        Check(image.block.size() <= bytes.size() - FirmwareContainer::kPrefixBytes);
        const QByteArray unpacked = ImageBlock::unpack(image.block);
        Check(unpacked.size() <= qsizetype(ImageBlock::declaredLength(image.block)));
        Check(!image.facts.caption().isEmpty());
        Check(!image.facts.rawFileName().isEmpty());
    }

    const QByteArray written = FirmwareContainer(container.images()).build();
    FirmwareContainer back;
    Check(back.read(written) == FirmwareContainer::Ok);
    Check(back.images() == container.images());
    Check(FirmwareContainer(back.images()).build() == written);
    return 0;
}
