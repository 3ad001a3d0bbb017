#pragma once

#include <QString>
#include <QStringView>

// XML read from a file is walked once before any XML library is handed it: one pass over the
// characters, no recursion, nothing kept but a depth and two counts. Qt's document frees its tree
// by recursion, one frame per level of nesting (140,000 levels overflow the stack), its reader
// compares each attribute of an element with every other one (90,000 attributes take seconds),
// it expands whatever the document type declares, and each element it builds costs time and
// memory (4,000,000 empty elements in 16 MB held the analyser 23 s and 1.2 GB). So text whose
// elements nest deeper than the format uses, that has more attributes on one element or more
// elements in all than a bound, or whose document type declares anything (an entity, an
// attribute list with defaults, an element, a notation: no file of ours declares anything, and a
// declared default multiplies attributes behind the count) is refused here and never parsed. The
// walk stops at the first element past a bound, so a refusal costs no more than the text up to
// there.
//
// The walk over-counts rather than under-counts: whatever it cannot read as markup it takes as
// the start of an element, every quoted text inside a tag as an attribute, and a comment,
// processing instruction or CDATA section ends where the XML reader ends it too. Text that the
// reader would refuse anyway may thus be refused here first, with this walk's reason.
struct XmlLimits {
    int depth;      // elements open at once, the root counted
    int attributes; // attributes on one element
    int elements;   // elements in the whole text, the root counted
};

struct XmlRefusal {
    enum Kind { None, Declaration, Depth, Attributes, Elements };
    Kind kind = None;
    qint64 line = 0;     // where the refused element or declaration starts, from 1
    QString declaration; // Declaration: its keyword, "ENTITY", "ATTLIST", ...
    int bound = 0;       // Depth, Attributes, Elements: the limit passed

    bool refused() const { return kind != None; }
    // "elements nest deeper than 8 levels (line 3)", "an element has more than 64 attributes
    // (line 1)", "there are more than 16384 elements (line 5)", "the document type declares
    // <!ENTITY (line 2)"; empty when nothing was refused.
    QString text() const;
};

// Walks `text` as the XML reader would read it; the first thing past `limits` ends the walk.
XmlRefusal checkXmlBounds(QStringView text, XmlLimits limits);
