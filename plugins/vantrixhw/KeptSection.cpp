/*
 * Holds copied XML children under one root element of a private document between load and save.
 */
#include "plugins/vantrixhw/KeptSection.h"

KeptSection::KeptSection() : kept_(document_.createElement("kept"))
{
    document_.appendChild(kept_);
}

void KeptSection::load(const QDomNode& node)
{
    // Importing copies each child; appending it directly would move it out of `node` and cut the
    // walk short.
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        kept_.appendChild(document_.importNode(child, true));
}

void KeptSection::save(QDomNode& node) const
{
    QDomDocument target = node.ownerDocument();
    for (QDomNode child = kept_.firstChild(); !child.isNull(); child = child.nextSibling())
        node.appendChild(target.importNode(child, true));
}
