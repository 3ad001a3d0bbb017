/*
 * Creates the widget set's objects on the heap and hands each out as its interface. The factory
 * keeps no pointer to them, so with a null parent the caller must delete the object.
 */
#include "plugins/guiext/NuvelGuiExtensionsFactory.h"
#include "plugins/guiext/ItemDelegateComboBox.h"
#include "plugins/guiext/MultiItemDelegate.h"
#include "plugins/guiext/SpinBox64Bit.h"

iNuvelGUIExtensions::SpinBox64BitIF* NuvelGuiExtensionsFactory::createSpinBox64Bit(QWidget* parent)
{
    return new SpinBox64Bit(parent);
}

iNuvelGUIExtensions::ItemDelegateComboBoxIF* NuvelGuiExtensionsFactory::createItemDelegateComboBox(QObject* parent)
{
    return new ItemDelegateComboBox(parent);
}

iNuvelGUIExtensions::MultiItemDelegateIF* NuvelGuiExtensionsFactory::createMultiItemDelegate(QObject* parent)
{
    return new MultiItemDelegate(parent);
}
