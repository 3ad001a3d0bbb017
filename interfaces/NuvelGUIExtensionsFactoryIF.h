#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QObject>

class QWidget;

namespace iNuvelGUIExtensions {

class SpinBox64BitIF;
class ItemDelegateComboBoxIF;
class MultiItemDelegateIF;

// The widget set's factory, reached through the plug-in's getPluginFactory. Every create operation
// hands a new object over; the caller or the Qt parent owns it.
class TV_INTERFACES_EXPORT NuvelGUIExtensionsFactoryIF : public QObject {
public:
    using QObject::QObject;
    ~NuvelGUIExtensionsFactoryIF() override;

    virtual SpinBox64BitIF* createSpinBox64Bit(QWidget* parent) = 0;
    virtual ItemDelegateComboBoxIF* createItemDelegateComboBox(QObject* parent) = 0;
    // Immediate commit is off on the delegate handed out.
    virtual MultiItemDelegateIF* createMultiItemDelegate(QObject* parent) = 0;
};

} // namespace iNuvelGUIExtensions
