#pragma once

class QDomNode;

// A component that owns a section of the program's configuration file.
class iSerialize {
public:
    // Writes the component's settings into `node`, an element whose owner document makes the children.
    virtual void save(QDomNode& node) = 0;
    // Reads the component's settings back from its element.
    virtual void load(QDomNode& node) = 0;

protected:
    // Sections are registered by pointer, never owned or deleted through this interface.
    ~iSerialize() = default;
};
