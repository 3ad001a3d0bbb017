#pragma once

#include "interfaces/FirmwareImage.h"
#include "plugins/firmware/codec/ImageFacts.h"

// The plug-in's FirmwareImage: the facts and the stored block. It adds no meta-object of its own,
// so it answers to the class name "FirmwareImage" like every image.
class StoredFirmwareImage : public FirmwareImage {
public:
    explicit StoredFirmwareImage(QObject* parent = nullptr);
    StoredFirmwareImage(const ImageFacts& facts, const QByteArray& block, QObject* parent = nullptr);
    ~StoredFirmwareImage() override;

    uint getVersion() const override { return facts_.version; }
    void setVersion(uint version) override { facts_.version = version; }
    int getDeviceType() const override { return facts_.deviceType; }
    void setDeviceType(int deviceType) override { facts_.deviceType = deviceType; }
    void setDeviceName(const QString& name) override;
    int getFlexRayCount() const override { return facts_.flexRayCount; }
    void setFlexRayCount(int count) override { facts_.flexRayCount = count; }
    int getCanCount() const override { return facts_.canCount; }
    void setCanCount(int count) override { facts_.canCount = count; }
    QString getType() const override { return facts_.type; }
    // A text a container cannot carry (ImageFacts::typeNotWritable) is refused: the type stays.
    void setType(const QString& type) override;

    void setImageData(const QByteArray& data) override;
    QByteArray getImageData() const override;
    void setStoredBlock(const QByteArray& block) override { block_ = block; }
    QByteArray getStoredBlock() const override { return block_; }

    const ImageFacts& facts() const { return facts_; }
    void setFacts(const ImageFacts& facts) { facts_ = facts; }

private:
    ImageFacts facts_;
    QByteArray block_;
};
