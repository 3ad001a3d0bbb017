/*
 * Keeps firmware images in one list model, fills it from a container, from raw files or image by
 * image, and writes it back as a container. Blocks read from a container go into the list still
 * packed; raw files get their facts from their name and pass through setImage, which refuses a
 * type text that no container can carry. The lookups take a row of the list and give zero or empty
 * values when no image is there. Widgets show the same list as their model, so a change made here
 * does not have to be repeated per widget.
 */
#include "plugins/firmware/TarvicFirmware.h"

#include "plugins/firmware/FirmwareWidget.h"
#include "plugins/firmware/ImageList.h"
#include "plugins/firmware/StoredFirmwareImage.h"
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/firmware/codec/FirmwareLogging.h"

#include <QFile>

namespace {

// Comes back from removeImage, and so also from setImage when its data pointer is null.
constexpr int kNoSuchImage = 3;
constexpr int kTypeNotWritable = -1;

} // namespace

TarvicFirmware::TarvicFirmware(QObject* parent) : FirmwareIF(parent), list_(new ImageList(this))
{
    connect(this, &TarvicFirmware::sigEditEnabled, list_, &ImageList::setEditEnabled, Qt::UniqueConnection);
    // Matches the initial false of editEnabled_; the signal fires only in setEditEnabled, so the
    // starting state has to be set directly.
    list_->setEditEnabled(false);
    clear();
}

TarvicFirmware::~TarvicFirmware() = default;

void TarvicFirmware::clear()
{
    list_->clear();
}

void TarvicFirmware::update()
{
    list_->update();
    emit newImageCount(list_->imageCount());
}

void TarvicFirmware::setEditEnabled(bool enabled)
{
    // Kept besides being signalled, because createImageWidget reads it for widgets made later.
    editEnabled_ = enabled;
    emit sigEditEnabled(enabled);
}

int TarvicFirmware::parseContainer(QByteArray container)
{
    // Emptied before reading, so a container that cannot be read does not leave the previous
    // images behind. update() runs on failure too, and listeners then still hear the new count.
    clear();
    FirmwareContainer reader;
    const int result = reader.read(container);
    if (result == FirmwareContainer::Ok)
        list_->appendStored(reader.images());
    update();
    return result;
}

QByteArray TarvicFirmware::buildContainer()
{
    FirmwareContainer writer;
    for (int row = 0; row < list_->imageCount(); ++row) {
        const StoredFirmwareImage* image = list_->image(row);
        // The block goes over in its stored form, so saving neither unpacks nor compresses again.
        writer.addBlock(image->getStoredBlock(), image->facts());
    }
    return writer.build();
}

int TarvicFirmware::setImage(int index, QByteArray* data, uint version, int deviceType, int flexRayCount, int canCount,
                             QString type)
{
    // A null pointer asks for removal, whereas a pointer to empty bytes still sets an image.
    if (data == nullptr)
        return removeImage(index);
    const ImageFacts facts{version, deviceType, flexRayCount, canCount, type};
    // Every container built from this object would lose all its images on reading.
    if (const QString refused = facts.typeNotWritable(); !refused.isEmpty()) {
        qCDebug(lcFirmware) << "image not set:" << refused;
        return kTypeNotWritable;
    }
    // The bytes are passed by reference and the pointer is not deleted here, so the caller keeps
    // ownership; addRawImage relies on this when it passes the address of its parameter.
    list_->setImage(index, *data, facts);
    return 0;
}

int TarvicFirmware::removeImage(int index)
{
    return list_->removeImage(index) ? 0 : kNoSuchImage;
}

QWidget* TarvicFirmware::createImageWidget(QWidget* parent)
{
    auto* widget = new FirmwareWidget(parent);
    connect(widget, &FirmwareWidget::sigCurrentChanged, list_, &ImageList::currentChanged);
    connect(widget, &FirmwareWidget::itemClicked, list_, &ImageList::clicked);
    connect(this, &TarvicFirmware::SIGSetWidgetIndex, widget, &FirmwareWidget::setIndex);
    connect(widget, &FirmwareWidget::fileToAdd, this, &TarvicFirmware::addImage);
    // The constructor has made this connection already, and UniqueConnection keeps it single. A
    // plain connect would call setEditEnabled once more per signal for each widget created.
    connect(this, &TarvicFirmware::sigEditEnabled, list_, &ImageList::setEditEnabled, Qt::UniqueConnection);
    widget->setModel(list_);
    // Drops follow the edit mode of the moment the widget is made.
    widget->setEditEnabled(editEnabled_);
    return widget;
}

// The device type must match exactly, while -1 for either count and 0 for the version accept
// anything. Among the matches the highest version wins: versions 5, 9 and 7 in rows 0 to 2 give
// row 1. Without a match the result is -1.
int TarvicFirmware::findImage(int deviceType, uint version, int flexRayCount, int canCount)
{
    const StoredFirmwareImage* best = nullptr;
    int result = -1;
    for (int row = 0; row < list_->imageCount(); ++row) {
        const ImageFacts& facts = list_->image(row)->facts();
        const bool matches =
            facts.deviceType == deviceType && (flexRayCount == -1 || facts.flexRayCount == flexRayCount)
            && (canCount == -1 || facts.canCount == canCount) && (version == 0 || facts.version == version);
        if (!matches)
            continue;
        if (best != nullptr && facts.version == best->getVersion())
            return -1; // two candidates of one version: none is the best
        if (best == nullptr || facts.version > best->getVersion()) {
            best = list_->image(row);
            result = row;
        }
    }
    return result;
}

ImageFacts TarvicFirmware::factsOf(int index) const
{
    const StoredFirmwareImage* image = list_->image(index);
    return image != nullptr ? image->facts() : ImageFacts();
}

QByteArray TarvicFirmware::getImageData(int index)
{
    const StoredFirmwareImage* image = list_->image(index);
    return image != nullptr ? image->getImageData() : QByteArray();
}

int TarvicFirmware::getImageCanCount(int index)
{
    // A 0 can mean an image without CAN channels or a row without an image.
    return factsOf(index).canCount;
}

int TarvicFirmware::getImageFlexRayCount(int index)
{
    return factsOf(index).flexRayCount;
}

uint TarvicFirmware::getImageVersion(int index)
{
    return factsOf(index).version;
}

int TarvicFirmware::getImageDeviceId(int index)
{
    return factsOf(index).deviceType;
}

QString TarvicFirmware::getImageCaption(int index)
{
    // Goes to the image instead of factsOf, because the caption of empty facts would still hold
    // text such as "Can:0 FlexRay:0".
    const StoredFirmwareImage* image = list_->image(index);
    return image != nullptr ? image->facts().caption() : QString();
}

void TarvicFirmware::selectImage(int row)
{
    emit SIGSetWidgetIndex(row, 0);
    // Set directly as well, so the row becomes current even when no widget is connected to the
    // signal.
    list_->setCurrentRow(row);
}

QString TarvicFirmware::getImageType(int index)
{
    return factsOf(index).type;
}

QString TarvicFirmware::getImageFileName(int index)
{
    const StoredFirmwareImage* image = list_->image(index);
    return image != nullptr ? image->facts().rawFileName() : QString();
}

int TarvicFirmware::addRawImage(int index, QByteArray raw, QString fileName)
{
    // The facts come from the name alone; the bytes are not examined. A name with "1FR_2CAN" and
    // ".rbf" gives flexRayCount 1, canCount 2 and type "rbf", unless its card type has fixed
    // counts.
    const ImageFacts facts = ImageFacts::fromRawFileName(fileName);
    return setImage(index, &raw, facts.version, facts.deviceType, facts.flexRayCount, facts.canCount, facts.type);
}

int TarvicFirmware::addImageFile(int index, QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kFileNotOpened;
    const QByteArray raw = file.readAll();
    file.close();
    return addRawImage(index, raw, path);
}

void TarvicFirmware::addImage(QString path)
{
    // A slot has no caller to hand the result to, so a file that cannot be opened or is refused
    // simply adds nothing.
    addImageFile(-1, path);
}
