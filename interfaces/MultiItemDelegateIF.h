#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QStyledItemDelegate>

namespace iNuvelGUIExtensions {

// The item data the delegates read. Both write the editor's result to Qt::EditRole.
enum DataRole {
    ChoicesRole = Qt::UserRole,        // string list of a combo-box cell
    MinimumRole = Qt::UserRole + 1,    // optional bound of a spin-box cell
    MaximumRole = Qt::UserRole + 2,    // optional bound of a spin-box cell
    EditorKindRole = Qt::UserRole + 3, // EditorKind; other values get the standard editor
    NumberBaseRole = Qt::UserRole + 5, // 2, 16, anything else 10 (64-bit spin box)
};

enum EditorKind { ComboBoxEditor = 0, SpinBoxEditor = 1, SpinBox64BitEditor = 2 };

// An item delegate whose editor the model picks per item (combo box, integer spin box, 64-bit spin
// box), with choices, bounds, number base and value from the item's data roles.
class TV_INTERFACES_EXPORT MultiItemDelegateIF : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~MultiItemDelegateIF() override;

    // Editors created afterwards write every change to the model while they stay open.
    virtual void setImmediateCommit(bool on) = 0;
};

} // namespace iNuvelGUIExtensions
