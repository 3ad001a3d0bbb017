#pragma once

#include "cardapi/api/tvBase.h"
#include "interfaces/FirmwareSlotList.h"

#include <QAbstractTableModel>
#include <QString>

#include <memory>

// One flash slot as the card API's tvbFWGetImageInfo reports it. Read by field only: byte 0 and 1
// (HeaderField0, HeaderField1) the FlexRay and CAN controller counts the image drives, the version
// parts at 8 to 20, bit 0 of the flags at 24 (the card starts from this slot).
using FirmwareSlotInfo = tvFWImageInfo;
static_assert(sizeof(FirmwareSlotInfo) == 40, "the card API's slot record is 40 bytes");

// The firmware flash slots of a card with slots (PMC II and USB), as a table: one row per user
// slot from slot 1 on (slot 0, the factory image, has no row), with the slot number, whether the
// card starts from it, and the version and controller counts of its image. It keeps a marked row,
// the slot an activation acts on: the activated user slot after each fill, or the row clicked
// last; the vertical header shows it as "X".
//
// A fill (setImageInfo) announces nothing: views show the new contents at their next repaint, and
// learn of a changed row count only from a later update(). A card's row count never changes, and
// the card page attaches after the card object's first fill.
class FirmwareImageList : public QAbstractTableModel {
    Q_OBJECT

public:
    // No parent: the card object holds it as a member.
    FirmwareImageList();
    ~FirmwareImageList() override;

    // The number of user slots; a table has no rows below a row.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display texts only: "Index", "Activated" ("YES", "NO"), "Version", "FlexRay", "Can"; an
    // empty slot shows "---" for the last three.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Cells are enabled only: rows are neither selected nor edited. The root has no flags.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces the slot records and occupied flags (both in slot order from slot 0) and marks the
    // row of the first activated user slot, else row 0. Emits nothing.
    void setImageInfo(const FirmwareSlotList& slotList);
    // Copies both lists out; false, with `slotList` untouched, while either is empty.
    bool getImageInfo(FirmwareSlotList& slotList) const;
    int getMarkedRow() const;
    // Slot 0's version in the dotted form; "---" without records.
    QString getFactoryVersion() const;

public slots:
    // Marks the row of `index` (a click in the page's table).
    void clicked(QModelIndex index);
    // Both announce a new layout and change nothing: clear() keeps the lists.
    void update();
    void clear();

private:
    void announceLayout();

    struct Private;
    std::unique_ptr<Private> d;
};
