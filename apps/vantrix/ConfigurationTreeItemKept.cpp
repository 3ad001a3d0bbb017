/*
 * Holds a private deep copy of a configuration element and takes name and factory from its
 * attributes. The copy goes back into a document on save, while the reason serves as the
 * information text.
 */
#include "apps/vantrix/ConfigurationTreeItemKept.h"

#include <QPixmap>

ConfigurationTreeItemKept::ConfigurationTreeItemKept(ConfigurationTreeModel* model, const QDomElement& element,
                                                     const QString& reason)
    : ConfigurationTreeItem(model), reason_(reason)
{
    setKind(KeptItem);
    // A DOM node belongs to the document that made it, so it is imported before it is appended;
    // true takes the whole subtree.
    document_.appendChild(document_.importNode(element, true));
}

QVariant ConfigurationTreeItemKept::data(int column, int role) const
{
    if (role == Qt::DisplayRole && column == 0)
        return getName();
    if (role == Qt::DecorationRole && column == 0)
        return QPixmap(QStringLiteral(":/icon_state/Critical.png"));
    if (role == Qt::ToolTipRole)
        return getInfo();
    return ConfigurationTreeItem::data(column, role);
}

QString ConfigurationTreeItemKept::getInfo() const
{
    return reason_;
}

QString ConfigurationTreeItemKept::getName() const
{
    return document_.documentElement().attribute(QStringLiteral("name"));
}

QString ConfigurationTreeItemKept::getFactoryName() const
{
    return document_.documentElement().attribute(QStringLiteral("factory"));
}

void ConfigurationTreeItemKept::save(QDomNode& node) const
{
    // Imported again for the target document. The kept copy stays here, so saving can be repeated.
    node.appendChild(node.ownerDocument().importNode(document_.documentElement(), true));
}
