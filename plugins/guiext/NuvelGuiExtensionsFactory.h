#pragma once

#include "interfaces/NuvelGUIExtensionsFactoryIF.h"

// The widget set's one factory, handed out by getPluginFactory. It holds nothing.
class NuvelGuiExtensionsFactory : public iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF {
    Q_OBJECT

public:
    using NuvelGUIExtensionsFactoryIF::NuvelGUIExtensionsFactoryIF;

    iNuvelGUIExtensions::SpinBox64BitIF* createSpinBox64Bit(QWidget* parent) override;
    iNuvelGUIExtensions::ItemDelegateComboBoxIF* createItemDelegateComboBox(QObject* parent) override;
    iNuvelGUIExtensions::MultiItemDelegateIF* createMultiItemDelegate(QObject* parent) override;
};
