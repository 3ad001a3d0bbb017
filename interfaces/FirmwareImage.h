#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// One image of a firmware container: the facts that decide where it may be written and its bytes
// in their stored form (4-byte big-endian length, then a zlib stream). The image is always kept
// stored; the uncompressed bytes are unpacked on every call. The firmware container plug-in
// implements it; the class itself carries only the meta-object every component shares.
class TV_INTERFACES_EXPORT FirmwareImage : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FirmwareImage() override;

    // Packed as major << 24 | minor << 16 | update << 8 | build.
    virtual uint getVersion() const = 0;
    virtual void setVersion(uint version) = 0;
    // Any number is kept, also one that names no device type.
    virtual int getDeviceType() const = 0;
    virtual void setDeviceType(int deviceType) = 0;
    // The type of the first device name found in the text, 0 when none is.
    virtual void setDeviceName(const QString& name) = 0;
    virtual int getFlexRayCount() const = 0;
    virtual void setFlexRayCount(int count) = 0;
    virtual int getCanCount() const = 0;
    virtual void setCanCount(int count) = 0;
    // The kind of image, the extension of the raw file it came from ("rbf").
    virtual QString getType() const = 0;
    virtual void setType(const QString& type) = 0;

    // Compresses the bytes into the stored block.
    virtual void setImageData(const QByteArray& data) = 0;
    // Empty when the stored block does not unpack within iFirmware::kMaxImageBytes.
    virtual QByteArray getImageData() const = 0;
    // Takes a stored block unchanged, valid or not; it is written back as it came.
    virtual void setStoredBlock(const QByteArray& block) = 0;
    virtual QByteArray getStoredBlock() const = 0;
};
