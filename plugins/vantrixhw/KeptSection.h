#pragma once

#include <QDomDocument>
#include <QDomNode>

// The settings of a part whose own form is not read yet: the child elements it was loaded from,
// kept and written back unchanged, so that a configuration passes through a load and a save
// without losing them.
class KeptSection {
public:
    KeptSection();

    // Keeps copies of the children of `node`, after those kept before.
    void load(const QDomNode& node);
    // Appends copies of the kept children to `node`.
    void save(QDomNode& node) const;

private:
    QDomDocument document_;
    QDomElement kept_;
};
