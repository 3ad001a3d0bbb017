#include "addonry/xml/XmlBounds.h"

#include <QLatin1String>

#include <algorithm>
#include <iterator>

namespace {

// One pass over the text: `at` only moves forward, and every search starts where the last ended.
class Walk {
public:
    explicit Walk(QStringView text) : text_(text) {}

    bool atEnd() const { return at_ >= text_.size(); }
    qsizetype at() const { return at_; }
    // The text from `from` up to here.
    QStringView since(qsizetype from) const { return text_.sliced(from, at_ - from); }
    QChar current() const { return text_[at_]; }
    qint64 line() const { return line_; }

    bool startsWith(QLatin1String s) const { return text_.sliced(at_).startsWith(s); }

    void step()
    {
        if (text_[at_] == u'\n')
            ++line_;
        ++at_;
    }
    void skip(qsizetype count)
    {
        for (qsizetype i = 0; i < count && !atEnd(); ++i)
            step();
    }
    // Past the next `end`, or to the end of the text when there is none.
    void skipPast(QLatin1String end)
    {
        const qsizetype found = text_.indexOf(end, at_);
        moveTo(found < 0 ? text_.size() : found + end.size());
    }
    void skipPast(QChar end)
    {
        const qsizetype found = text_.indexOf(end, at_);
        moveTo(found < 0 ? text_.size() : found + 1);
    }
    // The letters from here on, for the keyword of a declaration.
    QString letters() const
    {
        qsizetype end = at_;
        while (end < text_.size() && text_[end].isLetter())
            ++end;
        return text_.sliced(at_, end - at_).toString();
    }
    QChar before() const { return at_ > 0 ? text_[at_ - 1] : QChar(); }
    // To the next `c`, or to the end of the text when there is none.
    void skipTo(QChar c)
    {
        const qsizetype found = text_.indexOf(c, at_);
        moveTo(found < 0 ? text_.size() : found);
    }

private:
    void moveTo(qsizetype stop)
    {
        line_ += text_.sliced(at_, stop - at_).count(u'\n');
        at_ = stop;
    }

    QStringView text_;
    qsizetype at_ = 0;
    qint64 line_ = 1;
};

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// Counts the nodes of the document against its bound.
class NodeCount {
public:
    explicit NodeCount(int bound) : bound_(bound) {}

    // False once the count is past the bound; `refusal` then says where.
    bool add(qint64 count, qint64 line)
    {
        count_ += count;
        if (count_ <= bound_)
            return true;
        refusal_ = {XmlRefusal::Nodes, line, {}, bound_};
        return false;
    }
    const XmlRefusal& refusal() const { return refusal_; }

private:
    const int bound_;
    qint64 count_ = 0;
    XmlRefusal refusal_;
};

// Whether the reference at the start of `name`, just past its '&', is to an entity other than
// the five every document has: a node of its own beside the texts around it.
bool entityReference(QStringView name)
{
    static const QLatin1String predefined[] = {QLatin1String("amp;"), QLatin1String("lt;"), QLatin1String("gt;"),
                                               QLatin1String("quot;"), QLatin1String("apos;")};
    if (name.startsWith(u'#'))
        return false; // a character
    return std::none_of(std::begin(predefined), std::end(predefined),
                        [&](QLatin1String entity) { return name.startsWith(entity); });
}

// The nodes the document makes of the text between two pieces of markup, which starts on `line`:
// none when it is all white space, else one, and two more for each reference to an entity (see
// the header), counted as they come, so a text of millions of references is refused at the first
// past the bound.
bool addText(NodeCount& nodes, QStringView text, qint64 line)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace())
        ++at;
    if (at == text.size())
        return true;
    line += text.first(at).count(u'\n');
    if (!nodes.add(1, line))
        return false;
    for (qsizetype found = text.indexOf(u'&', at); found >= 0; found = text.indexOf(u'&', found + 1)) {
        line += text.sliced(at, found - at).count(u'\n');
        at = found;
        if (entityReference(text.sliced(found + 1)) && !nodes.add(2, line))
            return false;
    }
    return true;
}

// From just past "<!DOCTYPE" to just past its closing '>'. Quoted texts (the public and system
// ids) may hold '>' and '['. In the internal subset every "<!" but a comment's is a declaration,
// wherever it stands: quotes belong to declarations only, so they are not looked at there.
// Comments and processing instructions there are nodes of the document.
XmlRefusal documentType(Walk& walk, NodeCount& nodes)
{
    while (!walk.atEnd()) {
        const QChar c = walk.current();
        if (isQuote(c)) {
            walk.step();
            walk.skipPast(c);
        } else if (c == u'>') {
            walk.step();
            return {};
        } else if (c == u'[') {
            walk.step();
            while (!walk.atEnd() && walk.current() != u']') {
                if (walk.startsWith(QLatin1String("<!--"))) {
                    if (!nodes.add(1, walk.line()))
                        return nodes.refusal();
                    walk.skip(4);
                    walk.skipPast(QLatin1String("-->"));
                } else if (walk.startsWith(QLatin1String("<?"))) {
                    if (!nodes.add(1, walk.line()))
                        return nodes.refusal();
                    walk.skip(2);
                    walk.skipPast(QLatin1String("?>"));
                } else if (walk.startsWith(QLatin1String("<!"))) {
                    const qint64 line = walk.line();
                    walk.skip(2);
                    return {XmlRefusal::Declaration, line, walk.letters(), 0};
                } else {
                    walk.step();
                }
            }
            if (!walk.atEnd())
                walk.step();
        } else {
            walk.step();
        }
    }
    return {};
}

} // namespace

QString XmlRefusal::text() const
{
    switch (kind) {
    case None:
        break;
    case Declaration:
        return QStringLiteral("the document type declares <!%1 (line %2)").arg(declaration).arg(line);
    case Depth:
        return QStringLiteral("elements nest deeper than %1 levels (line %2)").arg(bound).arg(line);
    case Attributes:
        return QStringLiteral("an element has more than %1 attributes (line %2)").arg(bound).arg(line);
    case Elements:
        return QStringLiteral("there are more than %1 elements (line %2)").arg(bound).arg(line);
    case Nodes:
        return QStringLiteral("there are more than %1 nodes (line %2)").arg(bound).arg(line);
    }
    return {};
}

XmlRefusal checkXmlBounds(QStringView text, XmlLimits limits)
{
    Walk walk(text);
    NodeCount nodes(limits.nodes);
    int depth = 0;
    int elements = 0;
    while (true) {
        const qsizetype textStart = walk.at();
        const qint64 textLine = walk.line();
        walk.skipTo(u'<');
        if (!addText(nodes, walk.since(textStart), textLine))
            return nodes.refusal();
        if (walk.atEnd())
            return {};
        const qint64 line = walk.line();
        if (walk.startsWith(QLatin1String("<!--"))) {
            if (!nodes.add(1, line))
                return nodes.refusal();
            walk.skip(4);
            walk.skipPast(QLatin1String("-->"));
        } else if (walk.startsWith(QLatin1String("<![CDATA["))) {
            if (!nodes.add(1, line))
                return nodes.refusal();
            walk.skip(9);
            walk.skipPast(QLatin1String("]]>"));
        } else if (walk.startsWith(QLatin1String("<?"))) {
            if (!nodes.add(1, line))
                return nodes.refusal();
            walk.skip(2);
            walk.skipPast(QLatin1String("?>"));
        } else if (walk.startsWith(QLatin1String("<!DOCTYPE"))) {
            walk.skip(9);
            if (XmlRefusal refusal = documentType(walk, nodes); refusal.refused())
                return refusal;
        } else if (walk.startsWith(QLatin1String("<!"))) {
            walk.skip(2); // no markup the reader takes: it stops here
        } else if (walk.startsWith(QLatin1String("</"))) {
            walk.skip(2);
            walk.skipPast(u'>');
            if (depth > 0)
                --depth;
        } else {
            // Counted before its attributes are: an element past a bound is not read at all.
            if (++elements > limits.elements)
                return {XmlRefusal::Elements, line, {}, limits.elements};
            if (!nodes.add(1, line))
                return nodes.refusal();
            // A start tag ends at the first '>' outside quotes; a '<' before it ends it too, as
            // the reader stops there. Each quoted text is one attribute's value.
            walk.step();
            int attributes = 0;
            bool empty = false;
            while (!walk.atEnd()) {
                const QChar c = walk.current();
                if (c == u'<')
                    break;
                if (c == u'>') {
                    empty = walk.before() == u'/';
                    walk.step();
                    break;
                }
                if (isQuote(c)) {
                    if (++attributes > limits.attributes)
                        return {XmlRefusal::Attributes, line, {}, limits.attributes};
                    if (!nodes.add(2, walk.line()))
                        return nodes.refusal();
                    walk.step();
                    walk.skipPast(c);
                } else {
                    walk.step();
                }
            }
            // An empty element is a level of the tree too, one that closes at once.
            if (depth + 1 > limits.depth)
                return {XmlRefusal::Depth, line, {}, limits.depth};
            if (!empty)
                ++depth;
        }
    }
}
