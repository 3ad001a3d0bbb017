#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QWidget;

namespace iFirmware {

// The largest image, in bytes, that is ever unpacked from a container's stored block. A block
// declaring more gives empty image bytes without any allocation; whoever reads images from files
// or cards holds them to the same bound.
inline constexpr qsizetype kMaxImageBytes = qsizetype(64) * 1024 * 1024;

// The firmware container (interface name "FirmwareInterface", version 1.3): an ordered list of
// firmware images with their facts, read from and written to ".fwf" containers and raw image
// files, with one image marked as the current one.
//
// An index below 0 means the current image. An image that does not exist (an index beyond the
// list, or a current row that names no image) gives neutral results: empty bytes or text, 0.
//
// The operations keep the order of the interface version 1.3.
class TV_INTERFACES_EXPORT FirmwareIF : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FirmwareIF() override;

public slots:
    // Deletes every image; the current row stays as it was and no count is reported.
    virtual void clear() = 0;
    // Refreshes the image tables and reports the image count (newImageCount).
    virtual void update() = 0;
    virtual void setEditEnabled(bool enabled) = 0;
    // Replaces every image by those of a container: 0, -1 (short, damaged or mis-sized), -2 (the
    // header is not well-formed XML, or is refused unparsed: it nests or has attributes past the
    // reader's bounds, or its document type declares something). The object holds no image of an
    // earlier container either way.
    virtual int parseContainer(QByteArray container) = 0;
    virtual QByteArray buildContainer() = 0;
    // Appends (index below 0 or beyond the list) or replaces an image from its uncompressed bytes;
    // 0. A null data pointer removes the image at the index instead and gives removeImage's result.
    // A type text that a container cannot carry (a control character but tab, line feed and
    // carriage return; U+FFFE, U+FFFF) changes nothing and gives -1.
    virtual int setImage(int index, QByteArray* data, uint version, int deviceType, int flexRayCount, int canCount,
                         QString type) = 0;
    // 0, or 3 when there is no such image.
    virtual int removeImage(int index) = 0;
    // A new image table on this object, owned by `parent`.
    virtual QWidget* createImageWidget(QWidget* parent) = 0;
    // The best image for a card: the device type must equal, -1 counts and version 0 match any.
    // -1 when nothing matches or two matching images share the highest version found so far.
    virtual int findImage(int deviceType, uint version, int flexRayCount, int canCount) = 0;
    // The uncompressed bytes, unpacked on every call.
    virtual QByteArray getImageData(int index) = 0;
    virtual int getImageCanCount(int index) = 0;
    virtual int getImageFlexRayCount(int index) = 0;
    virtual uint getImageVersion(int index) = 0;
    virtual int getImageDeviceId(int index) = 0;
    // "Tarvic PMCII - 6.1.0.9 - Can:0 FlexRay:1"
    virtual QString getImageCaption(int index) = 0;
    // Any row; one outside the list leaves no current image.
    virtual void selectImage(int row) = 0;
    virtual QString getImageType(int index) = 0;
    // The raw image file name, such as "Tarvic_PMCII_1FR_0CAN_S6V1-009.rbf".
    virtual QString getImageFileName(int index) = 0;
    // Stores raw bytes under the facts read from the file name; 0.
    virtual int addRawImage(int index, QByteArray raw, QString fileName) = 0;
    // Reads a raw image file and adds it by the name it was opened with; 2014 when it cannot be
    // opened.
    virtual int addImageFile(int index, QString path) = 0;

    // Declared here only: a signal declared again in an implementation would be a second signal
    // that a consumer connected through this interface never hears.
signals:
    void newImageCount(int count);
    // Type 1 information, 2 warning, 3 error.
    void logMessage(QString message, int type);
};

// The plug-in's factory, handed out by its getPluginFactory.
class TV_INTERFACES_EXPORT FirmwareFactoryIF : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~FirmwareFactoryIF() override;

    // Binds the widget set whose combo box edits the device column: 0, or -1 when it is missing.
    virtual int init() = 0;
    // A new container object owned by `parent`; works whether or not init bound the widget set.
    virtual FirmwareIF* createFirmware(QObject* parent) = 0;
    // Reports a line with the plug-in's own source, through the signal below.
    virtual void logMessage(QString message, int type) = 0;

signals:
    void logMessage(QString source, QString message, int type);
};

} // namespace iFirmware
