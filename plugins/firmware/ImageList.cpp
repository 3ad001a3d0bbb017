/*
 * Presents the stored images as an editable table and keeps track of which one is current. Cell
 * reads come from an image's facts, and cell edits go back through the image's setters. Methods
 * that add or remove rows wrap the change in a model reset, while replacing an image or moving the
 * current row sends a layout change. The current row is a plain number that may name no image, so
 * code that turns it into an image checks its range first.
 */
#include "plugins/firmware/ImageList.h"

#include "addonry/version/VersionNumber.h"
#include "plugins/firmware/StoredFirmwareImage.h"
#include "plugins/mantlet/cardinfo/DeviceId.h"

#include <QStringList>

namespace {

const char* const kHeaders[ImageList::ColumnCount] = {"Device Type", "Version", "FlexRay", "Can", "Type"};

bool isCell(const QModelIndex& index, int rows)
{
    // Only upper limits need a test, since a valid index has no negative row or column. With 3
    // images, an index kept from a longer list that says row 3 is refused.
    return index.isValid() && index.row() < rows && index.column() < ImageList::ColumnCount;
}

} // namespace

ImageList::ImageList(QObject* parent) : QAbstractTableModel(parent) {}

ImageList::~ImageList() = default;

int ImageList::rowCount(const QModelIndex& parent) const
{
    // A table: no cell has children.
    return parent.isValid() ? 0 : imageCount();
}

int ImageList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ImageList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section >= 0 && section < ColumnCount)
            return QString::fromLatin1(kHeaders[section]);
        return QString();
    }
    // The range test matters because the current row outlives its image: after clear it may still
    // be 0 with no rows left.
    if (section == currentRow_ && section < imageCount())
        return QStringLiteral("X");
    return {};
}

QVariant ImageList::data(const QModelIndex& index, int role) const
{
    if (!isCell(index, imageCount()))
        return {};
    const ImageFacts& facts = images_.at(index.row())->facts();
    if (role == Qt::UserRole) {
        // The same name list that FirmwareWidget::columnWidth measures, so change both together or
        // a name may not fit its column.
        if (index.column() == DeviceColumn)
            return DeviceId::getNames(true, DeviceId::Display);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case DeviceColumn:
        return DeviceId::typeName(facts.deviceType, DeviceId::Display);
    case VersionColumn:
        return VersionNumber::toString(facts.version, VersionNumber::Dotted);
    case FlexRayColumn:
        return facts.flexRayCount;
    case CanColumn:
        return facts.canCount;
    case TypeColumn:
        return facts.type;
    }
    return {};
}

Qt::ItemFlags ImageList::flags(const QModelIndex& index) const
{
    // The root is no item: Qt 6 views and the model tester expect no flags there.
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Never selectable: the current image is the row header's "X", not a selection.
    if (index.column() >= ColumnCount || !editable_)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool ImageList::setData(const QModelIndex& index, const QVariant& value, int /*role*/)
{
    if (!isCell(index, imageCount()))
        return false;
    StoredFirmwareImage* image = images_.at(index.row());
    switch (index.column()) {
    case DeviceColumn:
        image->setDeviceName(value.toString());
        break;
    case VersionColumn:
        image->setVersion(VersionNumber::fromString(value.toString()));
        break;
    case FlexRayColumn:
        image->setFlexRayCount(int(value.toUInt()));
        break;
    case CanColumn:
        image->setCanCount(int(value.toUInt()));
        break;
    case TypeColumn:
        // Checked here although setType checks too: setType drops a refused text without a word,
        // and the caller has to get false.
        if (!ImageFacts{.type = value.toString()}.typeNotWritable().isEmpty())
            return false;
        image->setType(value.toString());
        break;
    }
    return true;
}

StoredFirmwareImage* ImageList::image(int index) const
{
    // A returned image belongs to the list; the pointer dies with removeImage or clear but
    // survives a replacement by setImage, which reuses the object.
    const int row = index < 0 ? currentRow_ : index;
    if (row < 0 || row >= imageCount())
        return nullptr;
    return images_.at(row);
}

void ImageList::setCurrentRow(int row)
{
    emit layoutAboutToBeChanged();
    currentRow_ = row;
    emit layoutChanged();
}

void ImageList::setImage(int index, const QByteArray& data, const ImageFacts& facts)
{
    // A negative index appends here, unlike in image and removeImage, where it means the current
    // row. With 3 images, index 2 replaces the last one, while -1 and 3 both append.
    if (index >= 0 && index < imageCount()) {
        emit layoutAboutToBeChanged();
        images_.at(index)->setFacts(facts);
        images_.at(index)->setImageData(data);
        emit layoutChanged();
        return;
    }
    beginResetModel();
    auto* image = new StoredFirmwareImage(facts, {}, this);
    image->setImageData(data);
    images_.append(image);
    endResetModel();
}

void ImageList::appendStored(const QList<FirmwareContainer::Image>& images)
{
    beginResetModel();
    // The blocks go in as they are, without the packing that setImage applies to raw bytes.
    for (const FirmwareContainer::Image& stored : images)
        images_.append(new StoredFirmwareImage(stored.facts, stored.block, this));
    endResetModel();
}

bool ImageList::removeImage(int index)
{
    const int row = index < 0 ? currentRow_ : index;
    if (row < 0 || row >= imageCount())
        return false;
    beginResetModel();
    delete images_.takeAt(row);
    // The count is already the reduced one. With 3 images and current row 2, removing any row
    // leaves 2 == 2 and the current row becomes 1; removing the only image at row 0 gives -1. This
    // must precede endResetModel, whose signal makes FirmwareWidget read the current row.
    if (imageCount() == currentRow_)
        currentRow_ = imageCount() - 1;
    endResetModel();
    return true;
}

void ImageList::clicked(const QModelIndex& /*index*/) {}

void ImageList::currentChanged(const QModelIndex& current, const QModelIndex& /*previous*/)
{
    const int row = current.isValid() ? current.row() : -1;
    // Moving between columns of one row, or being told the row the list already holds, ends here
    // without a layout change.
    if (row != currentRow_)
        setCurrentRow(row);
}

void ImageList::update()
{
    // Nothing moves; the pair just makes views read the cells again, for instance after setData,
    // which sends no signal.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ImageList::clear()
{
    beginResetModel();
    qDeleteAll(images_);
    images_.clear();
    endResetModel();
}

void ImageList::setEditEnabled(bool enabled)
{
    editable_ = enabled;
}
