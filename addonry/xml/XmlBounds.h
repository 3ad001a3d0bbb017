#pragma once

#include <QString>
#include <QStringView>

// XML read from a file is walked once before any XML library is handed it: one pass over the
// characters, no recursion, nothing kept but a depth and a few counts. Qt's document frees its
// tree by recursion, one frame per level of nesting (140,000 levels overflow the stack), its
// reader compares each attribute of an element with every other one (90,000 attributes take
// seconds), it expands whatever the document type declares, and each node it builds costs memory
// and time by its kind: an element with attributes holds a map of them, 1,760 bytes before
// anything is in it (666,666 elements of one attribute, 6 MB, held the analyser 1.6 GB), while a
// comment takes 208 bytes. So text whose elements nest deeper than the format uses, that has more
// attributes on one element or more elements than a bound, whose document would take more memory
// than a bound, or whose document type declares anything (an entity, an attribute list with
// defaults, an element, a notation: no file of ours declares anything, and a declared default
// multiplies attributes behind the walk) is refused here and never parsed. The walk stops at the
// first thing past a bound, so a refusal costs no more than the text up to there.
//
// The memory is weighed node by node as Qt's document holds it, in bytes of the heap as glibc
// counts them (mallinfo2; Qt 6.4 on x86-64): each node without its strings, and each string a
// QString's block of 16 bytes of header and two a character, with the end's, in a chunk of 8
// bytes more rounded up to 16, 32 at least (an empty string takes none). With strings of one
// character each:
// - an element 272 (240 and its name);
// - its first attribute 2,208: the map of the element's attributes, 1,760, and the attribute with
//   the text node that holds its value, 448 (384, its name and its value); each further one 448;
//   the 49th 1,536, as the map's storage grows; each from the 50th on 512, the map growing again
//   every few dozen (above what it takes: by 0 to 5%, depending on where the names hash);
// - a run of text between markup 208, unless it is all white space (QChar::isSpace), which the
//   document drops; a reference in a text to an entity other than the five every document has
//   (possible under an external document type, which Qt's reader does not read) 448, a node of
//   its own that splits the text around it;
// - a comment and a CDATA section 208, a processing instruction 240 (176, its target and its
//   data), the XML declaration too, and those of the document type's internal subset, which
//   become nodes of the document;
// - the document type its text, whose name, ids and internal subset it keeps as strings.
// Measured by parsing 10,000 and 40,000 of each kind in a root (names and contents of 1 to 1,000
// characters, elements of 1 to 256 attributes) and dividing the growth of the heap by the growth
// of the count: the weights are what Qt's document holds, to the byte, but for the document's
// own few kilobytes, the attributes past the 48th on an element, weighed above, and whatever
// the reader makes shorter than its text (a reference to a character, an end of line of two
// characters, a reference that splits a text), weighed as written.
//
// The walk over-weighs rather than under-weighs: whatever it cannot read as markup it takes as
// the start of an element, every quoted text inside a tag as an attribute, a text of character
// references to white space as a text, and a comment, processing instruction or CDATA section
// ends where the XML reader ends it too. Text that the reader would refuse anyway may thus be
// refused here first, with this walk's reason.
struct XmlLimits {
    int depth;      // elements open at once, the root counted
    int attributes; // attributes on one element
    int elements;   // elements in the whole text, the root counted
    qint64 cost;    // bytes the document would take, weighed as above
};

struct XmlRefusal {
    enum Kind { None, Declaration, Depth, Attributes, Elements, Cost };
    Kind kind = None;
    qint64 line = 0;     // where the refused element, declaration or node starts, from 1
    QString declaration; // Declaration: its keyword, "ENTITY", "ATTLIST", ...
    qint64 bound = 0;    // Depth, Attributes, Elements, Cost: the limit passed

    bool refused() const { return kind != None; }
    // "elements nest deeper than 8 levels (line 3)", "an element has more than 64 attributes
    // (line 1)", "there are more than 16384 elements (line 5)", "the document would take more
    // than 418 MB (line 9)" (a bound of whole megabytes or tenths of one, else "... than 65536
    // bytes"), "the document type declares <!ENTITY (line 2)"; empty when nothing was refused.
    QString text() const;
};

// Walks `text` as the XML reader would read it; the first thing past `limits` ends the walk.
XmlRefusal checkXmlBounds(QStringView text, XmlLimits limits);
