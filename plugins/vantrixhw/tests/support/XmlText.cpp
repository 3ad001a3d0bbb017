/*
 * Serialises a DOM subtree by recursion, escaping text and attribute values on the way.
 */
#include "plugins/vantrixhw/tests/support/XmlText.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QStringList>

QString XmlText(const QDomNode& node)
{
    // Also true for CDATA sections, which therefore come out as ordinary escaped text.
    if (node.isText())
        return node.nodeValue().toHtmlEscaped();
    if (!node.isElement())
        return {};
    const QDomElement element = node.toElement();
    const QDomNamedNodeMap attributes = element.attributes();
    QStringList names;
    for (int i = 0; i < attributes.count(); ++i)
        names.append(attributes.item(i).nodeName());
    names.sort();
    QString text = "<" + element.tagName();
    for (const QString& name : std::as_const(names))
        text += QString(" %1=\"%2\"").arg(name, element.attribute(name).toHtmlEscaped());
    QString children;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        children += XmlText(child);
    // Tests the children's text, not their number, so an element holding just a comment is also
    // written in the short form.
    if (children.isEmpty())
        return text + "/>";
    return text + ">" + children + "</" + element.tagName() + ">";
}
