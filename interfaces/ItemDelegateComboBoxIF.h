#pragma once

#include <QItemDelegate>

namespace iNuvelGUIExtensions {

// An item delegate that edits every cell with a combo box of the choices the model holds in
// Qt::UserRole.
class ItemDelegateComboBoxIF : public QItemDelegate {
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;
};

} // namespace iNuvelGUIExtensions
