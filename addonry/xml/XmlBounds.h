#pragma once

#include <QString>
#include <QStringView>

// XML read from a file is walked once before any XML library is handed it: one pass over the
// characters, no recursion, nothing kept but a depth and a few counts. Qt's document frees its
// tree by recursion, one frame per level of nesting (140,000 levels overflow the stack), its
// reader compares each attribute of an element with every other one (90,000 attributes take
// seconds), it expands whatever the document type declares, and each node it builds costs time
// and memory: an element, an attribute, a text, a comment, a processing instruction alike (16 MiB
// of 4,000,000 empty elements held the analyser 23 s and 1.2 GB; of elements of 256 attributes,
// 12 s and 1.4 GB; of processing instructions, 4.5 s and 800 MB). So text whose elements nest
// deeper than the format uses, that has more attributes on one element, more elements or more
// nodes in all than a bound, or whose document type declares anything (an entity, an attribute
// list with defaults, an element, a notation: no file of ours declares anything, and a declared
// default multiplies attributes behind the count) is refused here and never parsed. The walk
// stops at the first thing past a bound, so a refusal costs no more than the text up to there.
//
// The nodes counted are those Qt's document makes: each element; each attribute twice (the
// attribute and the text node that holds its value); each comment and processing instruction (the
// XML declaration too, and those in the document type's internal subset, which become nodes of
// the document) and CDATA section; and each run of text between markup unless it is all white
// space (QChar::isSpace), which the document drops. A reference in a text to an entity other than
// the five every document has (possible under an external document type, which Qt's reader does
// not read) is a node of its own that splits the text around it: two nodes more. The document
// type is no node more: a document has one whether the text declares it or not. How long a text
// is costs no node: the size bound of the file bounds the characters.
//
// The walk over-counts rather than under-counts: whatever it cannot read as markup it takes as
// the start of an element, every quoted text inside a tag as an attribute, a text of character
// references to white space as a text, and a comment, processing instruction or CDATA section
// ends where the XML reader ends it too. Text that the reader would refuse anyway may thus be
// refused here first, with this walk's reason.
struct XmlLimits {
    int depth;      // elements open at once, the root counted
    int attributes; // attributes on one element
    int elements;   // elements in the whole text, the root counted
    int nodes;      // nodes of the document in all, as counted above
};

struct XmlRefusal {
    enum Kind { None, Declaration, Depth, Attributes, Elements, Nodes };
    Kind kind = None;
    qint64 line = 0;     // where the refused element, declaration or node starts, from 1
    QString declaration; // Declaration: its keyword, "ENTITY", "ATTLIST", ...
    int bound = 0;       // Depth, Attributes, Elements, Nodes: the limit passed

    bool refused() const { return kind != None; }
    // "elements nest deeper than 8 levels (line 3)", "an element has more than 64 attributes
    // (line 1)", "there are more than 16384 elements (line 5)", "there are more than 65536 nodes
    // (line 9)", "the document type declares <!ENTITY (line 2)"; empty when nothing was refused.
    QString text() const;
};

// Walks `text` as the XML reader would read it; the first thing past `limits` ends the walk.
XmlRefusal checkXmlBounds(QStringView text, XmlLimits limits);
