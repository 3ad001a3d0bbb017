#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QItemDelegate>

namespace iNuvelGUIExtensions {

// An item delegate that edits every cell with a combo box of the choices the model holds in
// Qt::UserRole.
class TV_INTERFACES_EXPORT ItemDelegateComboBoxIF : public QItemDelegate {
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;
    ~ItemDelegateComboBoxIF() override;
};

} // namespace iNuvelGUIExtensions
