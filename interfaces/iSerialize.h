#pragma once

class QDomNode;

// A component that owns a section of the program's configuration file.
class iSerialize {
public:
    // Writes the component's settings into `node`, an element whose owner document makes the children.
    virtual void save(QDomNode& node) = 0;
    // Reads the component's settings back from its element, and only reads: the document is the
    // file's, for every section after this one. Nothing of it is changed, also not through what
    // the node leads to (QDomNode is a handle: its children, a copy of it or toElement() change
    // the document, const or not).
    virtual void load(const QDomNode& node) = 0;

protected:
    // Sections are registered by pointer, never owned or deleted through this interface.
    ~iSerialize() = default;
};
