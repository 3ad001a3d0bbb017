/*
 * Holds one image as its facts plus a packed block: raw bytes are packed when set and unpacked on
 * each read, so callers of getImageData should keep the result rather than ask repeatedly.
 */
#include "plugins/firmware/StoredFirmwareImage.h"

#include "plugins/firmware/codec/ImageBlock.h"
#include "plugins/mantlet/cardinfo/DeviceId.h"

// Packs empty data, so a new image starts with whatever block ImageBlock makes of no bytes.
StoredFirmwareImage::StoredFirmwareImage(QObject* parent) : StoredFirmwareImage({}, ImageBlock::pack({}), parent) {}

StoredFirmwareImage::StoredFirmwareImage(const ImageFacts& facts, const QByteArray& block, QObject* parent)
    : FirmwareImage(parent), facts_(facts), block_(block)
{
}

StoredFirmwareImage::~StoredFirmwareImage() = default;

void StoredFirmwareImage::setDeviceName(const QString& name)
{
    facts_.deviceType = DeviceId().fromString(name).getType();
}

void StoredFirmwareImage::setType(const QString& type)
{
    if (ImageFacts{.type = type}.typeNotWritable().isEmpty())
        facts_.type = type;
}

void StoredFirmwareImage::setImageData(const QByteArray& data)
{
    block_ = ImageBlock::pack(data);
}

QByteArray StoredFirmwareImage::getImageData() const
{
    return ImageBlock::unpack(block_);
}
