#pragma once

#include "plugins/firmware/codec/FirmwareContainer.h"

#include <QAbstractTableModel>
#include <QList>

class FirmwareImage;
class StoredFirmwareImage;

// The image table of a firmware container object: one row per image, the columns device type,
// version, FlexRay count, CAN count and type, and an "X" in the row header of the current image.
// It owns the images as its children.
//
// Views hear a change of the number of images as a model reset and a change of the current row
// alone as a layout change; the current row survives a reset. Edits through setData announce
// nothing.
class ImageList : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { DeviceColumn = 0, VersionColumn, FlexRayColumn, CanColumn, TypeColumn, ColumnCount };

    explicit ImageList(QObject* parent = nullptr);
    ~ImageList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The image at an index, a negative index meaning the current row; null when there is none.
    StoredFirmwareImage* image(int index) const;
    int imageCount() const { return int(images_.size()); }
    int currentRow() const { return currentRow_; }
    bool isEditEnabled() const { return editable_; }

    // Any row, also one that names no image.
    void setCurrentRow(int row);
    // Appends (index below 0 or beyond the list) or replaces an image from uncompressed bytes.
    void setImage(int index, const QByteArray& data, const ImageFacts& facts);
    // Appends images as a container holds them, blocks unchanged.
    void appendStored(const QList<FirmwareContainer::Image>& images);
    // False when there is no such row. The current row stays, unless it named the last row.
    bool removeImage(int index);

public slots:
    void clicked(const QModelIndex& index);
    void currentChanged(const QModelIndex& current, const QModelIndex& previous);
    void update();
    // Deletes every image; the current row stays as it was.
    void clear();
    void setEditEnabled(bool enabled);

private:
    QList<StoredFirmwareImage*> images_;
    int currentRow_ = 0;
    bool editable_ = false;
};
