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
    // Past the next `end`, or to the end of the text when there is none; the characters before
    // it.
    qsizetype skipPast(QLatin1String end)
    {
        const qsizetype from = at_;
        const qsizetype found = text_.indexOf(end, at_);
        moveTo(found < 0 ? text_.size() : found + end.size());
        return (found < 0 ? text_.size() : found) - from;
    }
    qsizetype skipPast(QChar end)
    {
        const qsizetype from = at_;
        const qsizetype found = text_.indexOf(end, at_);
        moveTo(found < 0 ? text_.size() : found + 1);
        return (found < 0 ? text_.size() : found) - from;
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

// What Qt's document holds for each kind of node without its strings, and for each string, in
// bytes of the heap as glibc counts them (Qt 6.4 on x86-64; see XmlBounds.h).
namespace Weight {
constexpr qint64 kElement = 240;
// An element's first attribute makes the map of its attributes; the 49th grows the map's storage.
constexpr qint64 kAttributeMap = 1760;
constexpr int kAttributesInFirstMap = 48;
constexpr qint64 kAttributeMapGrowth = 1024;
// An attribute with the text node of its value; from the 49th on, with its share of the map's
// growth.
constexpr qint64 kAttribute = 384;
constexpr qint64 kAttributePastFirstMap = 448;
constexpr qint64 kText = 176;
constexpr qint64 kComment = 176;
constexpr qint64 kCData = 176;
constexpr qint64 kInstruction = 176;
// A reference to an entity not declared: its node with its name and the text after it, split off
// the text around it.
constexpr qint64 kReference = 448;
// The document type keeps its name, public and system ids and internal subset as strings of its
// own, weighed as one string of all its text and the least three more can take.
constexpr qint64 kDocumentTypeStrings = 3 * 32;

// A string of `length` characters as the document keeps it: none when empty, else a QString's
// block (a header of 16 bytes, then length + 1 UTF-16 units) in a glibc chunk, 8 bytes more
// rounded up to 16 and never less than 32.
qint64 string(qsizetype length)
{
    return length == 0 ? 0 : std::max<qint64>(32, (16 + 2 * (length + 1) + 8 + 15) & ~qint64(15));
}

// The `index`th attribute of an element, from 1, without its strings.
qint64 attribute(int index)
{
    if (index == 1)
        return kAttributeMap + kAttribute;
    if (index <= kAttributesInFirstMap)
        return kAttribute;
    return kAttributePastFirstMap + (index == kAttributesInFirstMap + 1 ? kAttributeMapGrowth : 0);
}

// A processing instruction's target and data, from the text between "<?" and "?>".
qint64 instruction(QStringView content)
{
    qsizetype target = 0;
    while (target < content.size() && !content[target].isSpace())
        ++target;
    return string(target) + string(std::max<qsizetype>(0, content.size() - target - 1));
}
} // namespace Weight

// Weighs the nodes of the document against its bound.
class Cost {
public:
    explicit Cost(qint64 bound) : bound_(bound) {}

    // False once the weight is past the bound; `refusal` then says where: `line`, where the node
    // weighed last starts.
    bool add(qint64 weight, qint64 line)
    {
        weight_ += weight;
        if (weight_ <= bound_)
            return true;
        refusal_ = {XmlRefusal::Cost, line, {}, bound_};
        return false;
    }
    const XmlRefusal& refusal() const { return refusal_; }

private:
    const qint64 bound_;
    qint64 weight_ = 0;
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
// the header), weighed as they come, so a text of millions of references is refused at the first
// past the bound.
bool addText(Cost& cost, QStringView text, qint64 line)
{
    qsizetype at = 0;
    while (at < text.size() && text[at].isSpace())
        ++at;
    if (at == text.size())
        return true;
    line += text.first(at).count(u'\n');
    if (!cost.add(Weight::kText + Weight::string(text.size()), line))
        return false;
    for (qsizetype found = text.indexOf(u'&', at); found >= 0; found = text.indexOf(u'&', found + 1)) {
        line += text.sliced(at, found - at).count(u'\n');
        at = found;
        if (entityReference(text.sliced(found + 1)) && !cost.add(Weight::kReference, line))
            return false;
    }
    return true;
}

// From just past "<!DOCTYPE" to just past its closing '>'. Quoted texts (the public and system
// ids) may hold '>' and '['. In the internal subset every "<!" but a comment's is a declaration,
// wherever it stands: quotes belong to declarations only, so they are not looked at there.
// Comments and processing instructions there are nodes of the document. `from` is where the
// declaration starts, on `line`.
XmlRefusal documentType(Walk& walk, Cost& cost, qsizetype from, qint64 line)
{
    while (!walk.atEnd()) {
        const QChar c = walk.current();
        if (isQuote(c)) {
            walk.step();
            walk.skipPast(c);
        } else if (c == u'>') {
            walk.step();
            break;
        } else if (c == u'[') {
            walk.step();
            while (!walk.atEnd() && walk.current() != u']') {
                const qint64 nodeLine = walk.line();
                if (walk.startsWith(QLatin1String("<!--"))) {
                    walk.skip(4);
                    if (!cost.add(Weight::kComment + Weight::string(walk.skipPast(QLatin1String("-->"))), nodeLine))
                        return cost.refusal();
                } else if (walk.startsWith(QLatin1String("<?"))) {
                    walk.skip(2);
                    const qsizetype start = walk.at();
                    const qsizetype length = walk.skipPast(QLatin1String("?>"));
                    if (!cost.add(Weight::kInstruction + Weight::instruction(walk.since(start).first(length)),
                                  nodeLine))
                        return cost.refusal();
                } else if (walk.startsWith(QLatin1String("<!"))) {
                    walk.skip(2);
                    return {XmlRefusal::Declaration, nodeLine, walk.letters(), 0};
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
    if (!cost.add(Weight::kDocumentTypeStrings + Weight::string(walk.at() - from), line))
        return cost.refusal();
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
    case Cost:
        // Whole megabytes or tenths of one as such, any other bound in bytes.
        if (bound % 100000 == 0)
            return QStringLiteral("the document would take more than %1 MB (line %2)")
                .arg(double(bound) / 1e6, 0, 'f', bound % 1000000 == 0 ? 0 : 1)
                .arg(line);
        return QStringLiteral("the document would take more than %1 bytes (line %2)").arg(bound).arg(line);
    }
    return {};
}

XmlRefusal checkXmlBounds(QStringView text, XmlLimits limits)
{
    Walk walk(text);
    Cost cost(limits.cost);
    int depth = 0;
    int elements = 0;
    while (true) {
        const qsizetype textStart = walk.at();
        const qint64 textLine = walk.line();
        walk.skipTo(u'<');
        if (!addText(cost, walk.since(textStart), textLine))
            return cost.refusal();
        if (walk.atEnd())
            return {};
        const qint64 line = walk.line();
        if (walk.startsWith(QLatin1String("<!--"))) {
            walk.skip(4);
            if (!cost.add(Weight::kComment + Weight::string(walk.skipPast(QLatin1String("-->"))), line))
                return cost.refusal();
        } else if (walk.startsWith(QLatin1String("<![CDATA["))) {
            walk.skip(9);
            if (!cost.add(Weight::kCData + Weight::string(walk.skipPast(QLatin1String("]]>"))), line))
                return cost.refusal();
        } else if (walk.startsWith(QLatin1String("<?"))) {
            walk.skip(2);
            const qsizetype from = walk.at();
            const qsizetype length = walk.skipPast(QLatin1String("?>"));
            if (!cost.add(Weight::kInstruction + Weight::instruction(walk.since(from).first(length)), line))
                return cost.refusal();
        } else if (walk.startsWith(QLatin1String("<!DOCTYPE"))) {
            const qsizetype from = walk.at();
            walk.skip(9);
            if (XmlRefusal refusal = documentType(walk, cost, from, line); refusal.refused())
                return refusal;
        } else if (walk.startsWith(QLatin1String("<!"))) {
            walk.skip(2); // no markup the reader takes: it stops here
        } else if (walk.startsWith(QLatin1String("</"))) {
            walk.skip(2);
            walk.skipPast(u'>');
            if (depth > 0)
                --depth;
        } else {
            // Weighed before its attributes are: an element past a bound is not read at all.
            if (++elements > limits.elements)
                return {XmlRefusal::Elements, line, {}, limits.elements};
            if (!cost.add(Weight::kElement, line))
                return cost.refusal();
            // A start tag ends at the first '>' outside quotes; a '<' before it ends it too, as
            // the reader stops there. Each quoted text is one attribute's value. Outside quotes,
            // each run of characters but white space, '=' and '/' is a name: the element's, then
            // its attributes'.
            walk.step();
            int attributes = 0;
            qsizetype name = 0;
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
                if (c.isSpace() || c == u'=' || c == u'/' || isQuote(c)) {
                    if (!cost.add(Weight::string(name), walk.line()))
                        return cost.refusal();
                    name = 0;
                } else {
                    ++name;
                }
                if (isQuote(c)) {
                    if (++attributes > limits.attributes)
                        return {XmlRefusal::Attributes, line, {}, limits.attributes};
                    const qint64 attributeLine = walk.line();
                    walk.step();
                    if (!cost.add(Weight::attribute(attributes) + Weight::string(walk.skipPast(c)), attributeLine))
                        return cost.refusal();
                } else {
                    walk.step();
                }
            }
            if (!cost.add(Weight::string(name), line))
                return cost.refusal();
            // An empty element is a level of the tree too, one that closes at once.
            if (depth + 1 > limits.depth)
                return {XmlRefusal::Depth, line, {}, limits.depth};
            if (!empty)
                ++depth;
        }
    }
}
