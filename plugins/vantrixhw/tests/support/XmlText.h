#pragma once

#include <QDomNode>
#include <QString>

// A node as one line of XML text with each element's attributes in name order, so that texts can
// be compared: QDom keeps attributes in a hash and writes them in an order of its own. Elements
// without children are written as "<tag/>"; comments and processing instructions are left out.
QString XmlText(const QDomNode& node);
