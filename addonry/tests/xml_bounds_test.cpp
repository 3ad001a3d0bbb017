#include "addonry/xml/XmlBounds.h"

#include "addonry/tests/HeapBytes.h"
#include "testsupport/TestTime.h"

#include <QDomDocument>
#include <QDomElement>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr XmlLimits kLimits{4, 3, 20000, 100000000};

struct Case {
    const char* what;
    QString text;
    XmlRefusal::Kind kind;
    qint64 line = 0;
    const char* declaration = "";
};

QString repeated(const char* piece, int times)
{
    return QString(piece).repeated(times);
}

TEST(XmlBoundsTest, RefusesWhatGoesPastItsLimitsAndNothingElse)
{
    const std::vector<Case> cases = {
        {"within both limits", "<a x='1' y=\"2\" z='3'><b><c><d/></c></b></a>", XmlRefusal::None},
        {"as deep as allowed", repeated("<a>", 4) + repeated("</a>", 4), XmlRefusal::None},
        {"one level deeper", "<r>\n<a>\n <a>\n  <a>\n   <a></a></a></a></a></r>", XmlRefusal::Depth, 5},
        {"an empty element is a level too",
         repeated("<a>", 3) + "<b/><b />" + repeated("</a>", 3) + repeated("<a>", 4) + "\n<b/>", XmlRefusal::Depth, 2},
        {"siblings are no nesting", "<r>" + repeated("<a><b/></a>", 5000) + "</r>", XmlRefusal::None},
        {"as many elements as allowed", "<r>" + repeated("<a/>", 19999) + "</r>", XmlRefusal::None},
        {"one element more", "<r>\n" + repeated("<a/>", 19998) + "\n<a/><a/></r>", XmlRefusal::Elements, 3},
        {"siblings counted across levels", "<r>" + repeated("<a><b/></a>", 10000) + "</r>", XmlRefusal::Elements, 1},
        {"elements never closed", repeated("<a>", 300), XmlRefusal::Depth, 1},
        {"one attribute too many", "<a\n b='1' c='2' d='3'\n e='4'/>", XmlRefusal::Attributes, 1},
        {"markup characters inside values", "<a x='>' y=\"<b>\" z='\"'><b/></a>", XmlRefusal::None},
        {"quotes inside values of the other kind", "<a x=\"'''\"/>", XmlRefusal::None},
        {"tags inside a comment", "<r><!-- <a><a><a><a><a> --></r>", XmlRefusal::None},
        {"tags inside CDATA", "<r><![CDATA[<a><a><a><a><a>]]></r>", XmlRefusal::None},
        {"tags inside a processing instruction", "<?p <a><a><a><a><a> ?><r/>", XmlRefusal::None},
        {"a '<' ends a tag", "<a <a <a <a <a", XmlRefusal::Depth, 1},
        {"an entity declared", "<!DOCTYPE r [\n<!ENTITY e \"x\">\n]><r/>", XmlRefusal::Declaration, 2, "ENTITY"},
        {"an attribute list declared", "<!DOCTYPE r [<!ATTLIST r x CDATA 'y'>]><r/>", XmlRefusal::Declaration, 1,
         "ATTLIST"},
        {"a declaration after a comment", "<!DOCTYPE r [\n<!-- <!ENTITY -->\n<!NOTATION n SYSTEM 'n'>]><r/>",
         XmlRefusal::Declaration, 3, "NOTATION"},
        {"a parameter entity", "<!DOCTYPE r [<!ENTITY % p 'q'> %p;]><r/>", XmlRefusal::Declaration, 1, "ENTITY"},
        {"a comment alone in the subset", "<!DOCTYPE r [<!-- nothing declared -->]><r/>", XmlRefusal::None},
        {"no internal subset", "<!DOCTYPE r SYSTEM \"a>b[c\">" + repeated("<a>", 5), XmlRefusal::Depth, 1},
        {"lines counted through literals and comments",
         "<!DOCTYPE r SYSTEM 'x\ny'>\n<!--\n\n-->\n<r a='\n'>\n<a><a><a><a>", XmlRefusal::Depth, 8},
    };
    for (const Case& c : cases) {
        const XmlRefusal refusal = checkXmlBounds(c.text, kLimits);
        EXPECT_EQ(refusal.kind, c.kind) << c.what << ": " << refusal.text().toStdString();
        if (c.kind == XmlRefusal::None)
            continue;
        EXPECT_EQ(refusal.line, c.line) << c.what;
        EXPECT_EQ(refusal.declaration, QString(c.declaration)) << c.what;
        EXPECT_FALSE(refusal.text().isEmpty()) << c.what;
    }
    EXPECT_EQ(checkXmlBounds(u"<a><a><a>", {2, 0, 3, 10000}).text(), "elements nest deeper than 2 levels (line 1)");
    EXPECT_EQ(checkXmlBounds(u"<a b=''/>", {1, 0, 1, 10000}).text(), "an element has more than 0 attributes (line 1)");
    EXPECT_EQ(checkXmlBounds(u"<r><a/>\n<a/></r>", {2, 0, 2, 10000}).text(), "there are more than 2 elements (line 2)");
    // The root 272 bytes, the comment 208, the element 272.
    EXPECT_EQ(checkXmlBounds(u"<r>\n<!-- -->\n<a/></r>", {2, 0, 2, 751}).text(),
              "the document would take more than 751 bytes (line 3)");
    EXPECT_FALSE(checkXmlBounds(u"<r>\n<!-- -->\n<a/></r>", {2, 0, 2, 752}).refused());
    // The reference past the text it splits.
    EXPECT_EQ(checkXmlBounds(u"<!DOCTYPE r SYSTEM 'r'><r>\n x&amp;\n&e;</r>", {2, 0, 2, 1000}).text(),
              "the document would take more than 1000 bytes (line 3)");
    EXPECT_EQ(checkXmlBounds(u"<r/>", {1, 0, 1, 100}).text(), "the document would take more than 100 bytes (line 1)");
    EXPECT_EQ(XmlRefusal({XmlRefusal::Cost, 4, {}, 418000000}).text(),
              "the document would take more than 418 MB (line 4)");
    EXPECT_EQ(XmlRefusal({XmlRefusal::Cost, 2, {}, 70400000}).text(),
              "the document would take more than 70.4 MB (line 2)");
    EXPECT_EQ(checkXmlBounds(u"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", kLimits).text(),
              "the document type declares <!ELEMENT (line 1)");
}

// The deepest nesting, the most attributes on one element, the number of elements and the number
// of nodes of what Qt's reader built. An attribute and the text node of its value are two nodes;
// the document type, which every document has, is none.
struct Shape {
    int depth = 0;
    int attributes = 0;
    int elements = 0;
    int nodes = 0;
};

Shape builtShape(const QDomDocument& document)
{
    Shape shape;
    std::vector<std::pair<QDomNode, int>> open;
    for (QDomNode child = document.firstChild(); !child.isNull(); child = child.nextSibling())
        open.emplace_back(child, 1);
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        ++shape.nodes;
        if (!node.isElement())
            continue;
        ++shape.elements;
        shape.depth = std::max(shape.depth, depth);
        shape.attributes = std::max(shape.attributes, int(node.attributes().count()));
        shape.nodes += 2 * int(node.attributes().count());
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            open.emplace_back(child, depth + 1);
    }
    return shape;
}

// The walk's weight of `text`: the least cost bound that lets it through, sought from `low` to
// `high`.
qint64 weightOf(const QString& text, qint64 low = 0, qint64 high = qint64(1) << 40)
{
    while (low < high) {
        const qint64 middle = (low + high) / 2;
        if (checkXmlBounds(text, {1000, 1000, 100000000, middle}).refused())
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

QString attributes(int count, const char* value = "")
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(" a%1='%2'").arg(i).arg(value);
    return text;
}

// Each kind of node in breadth, far within the depth and element bounds: a first line and
// `units` more (and twice as many), each holding a few nodes and the last node on its line. The walk weighs each unit
// as Qt's document holds it, to the byte where the weights are exact, at most `over` bytes above
// where the reader keeps less than the text says; it lets the text through at its weight and
// refuses it one byte below, at the last line.
TEST(XmlBoundsTest, WeighsEveryKindOfNodeAsQtsDocumentHoldsIt)
{
    struct Kind {
        const char* what;
        QString first; // the first line
        QString unit;  // each further line
        QString last;  // after the last unit
        qint64 over;   // bytes a unit may weigh above what Qt's document holds for it
        int units = 1000;
    };
    const std::vector<Kind> kinds = {
        {"elements", "<r>", "<a/>", "</r>", 0},
        {"elements of longer names", "<r>", "<abcdefgh></abcdefgh><abcdefghijkl-mnopq/>", "</r>", 0},
        {"attributes", "<r>", "<a b='' c='' d=\"\"/>", "</r>", 0},
        {"attributes of longer names and values", "<r>", "<abcd efgh='ijkl' mnopqrstu = \"v w x y z\"/>", "</r>", 0},
        {"elements of 48 attributes", "<r>", "<a" + attributes(48, "v") + "/>", "</r>", 0, 100},
        // The map of an element's attributes grows its storage by the attributes each part of it
        // holds, which depends on where their names hash.
        {"elements of 49 attributes", "<r>", "<a" + attributes(49, "v") + "/>", "</r>", 256, 100},
        {"elements of 256 attributes", "<r>", "<a" + attributes(256) + "/>", "</r>", 8192, 20},
        {"texts between elements", "<r>", "text of a line<a/>", "</r>", 0},
        // The text keeps a character for each reference: "\nx<A&".
        {"texts of references to characters", "<r>", "x&lt;&#65;&amp;<a/>", "</r>", 16},
        {"texts of white space alone", "<r>", " \t \r<a/>", "</r>", 0},
        {"comments", "<r>", "<!-- <a> -->", "</r>", 0},
        {"empty comments", "<r>", "<!---->", "</r>", 0},
        {"processing instructions", "<?xml version='1.0'?><r>", "<?p <a> ?>", "</r>", 0},
        {"processing instructions of a target alone", "<r>", "<?target?>", "</r>", 0},
        {"CDATA sections", "<r>", "<![CDATA[<a>]]>", "</r>", 0},
        // The text split in two around the reference's node: "x", "e", "y" in strings of their
        // own, not one.
        {"references to entities not declared", "<!DOCTYPE r SYSTEM 'r.dtd'><r>", "x&e;y<a/>", "</r>", 64},
        // The document type keeps its internal subset as a string too.
        {"in the document type", "<!DOCTYPE r [<?p?>", "<!-- ]> --><?p ]> ?>", "]><r/>", 0},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const int kUnits = kind.units;
        auto text = [&](int units) {
            QString made = kind.first;
            for (int i = 0; i < units; ++i)
                made += QStringLiteral("\n") + kind.unit;
            return made + kind.last;
        };
        const QString once = text(kUnits);
        const QString twice = text(2 * kUnits);
        const qint64 onceBytes = documentBytes(once);
        const qint64 bytes = documentBytes(twice) - onceBytes;
        // The document's own few kilobytes are no weight; the walk weighs no more than `over` a
        // unit above it.
        const qint64 weight = weightOf(once, onceBytes - 16384, onceBytes + kUnits * kind.over);
        const qint64 twiceWeight = weightOf(twice, weight + bytes - 16384, weight + bytes + kUnits * kind.over + 16384);
        const qint64 weighed = twiceWeight - weight;
        EXPECT_FALSE(checkXmlBounds(twice, {kLimits.depth, 256, kLimits.elements, twiceWeight}).refused());
        EXPECT_TRUE(checkXmlBounds(twice, {kLimits.depth, 256, kLimits.elements, twiceWeight - 1}).refused());
        EXPECT_GE(weighed, bytes) << "never below what Qt's document holds, per unit " << double(weighed) / kUnits
                                  << " and " << double(bytes) / kUnits;
        EXPECT_LE(weighed, bytes + kUnits * kind.over)
            << "per unit " << double(weighed) / kUnits << " and " << double(bytes) / kUnits;
        const XmlLimits limits{kLimits.depth, 256, kLimits.elements, weight};
        EXPECT_FALSE(checkXmlBounds(once, limits).refused()) << checkXmlBounds(once, limits).text().toStdString();
        const XmlRefusal refusal = checkXmlBounds(once, {limits.depth, limits.attributes, limits.elements, weight - 1});
        EXPECT_EQ(refusal.kind, XmlRefusal::Cost) << refusal.text().toStdString();
        EXPECT_EQ(refusal.line, 1 + kUnits);
        EXPECT_EQ(refusal.bound, weight - 1);
    }
}

// Whatever the walk does not weigh of a document of a few nodes: the document's own.
qint64 documentsOwn()
{
    return documentBytes("<e/>") - weightOf("<e/>");
}

// A random document: elements nested up to `depth` levels with up to `attributes` attributes,
// values holding markup characters, text, comments, CDATA sections and processing instructions
// among them, and a document type at times. The deepest level, the most attributes on an element,
// the number of elements and the number of nodes Qt's document has are returned beside it.
struct Made {
    QString text;
    int depth = 0;
    int attributes = 0;
    int elements = 0;
    int nodes = 0;
};

void element(QRandomGenerator& random, Made& made, int level, int depth, int attributes)
{
    static const char* const values[] = {"1", "a>b", "<x>", "'", "\"", "&amp;", "]]>", "-->", "?>", ""};
    // Each with the nodes it makes.
    static const std::pair<const char*, int> between[] = {
        {"text", 1},      {"\n", 0}, {"<!-- <a> -->", 1}, {"<![CDATA[<a><b>]]>", 1}, {"<?p <a> ?>", 1},
        {"&lt;a&gt;", 1}, {" ", 0},  {"\t&#65; ", 1},     {"<!----><?q?>", 2}};
    made.depth = std::max(made.depth, level);
    ++made.elements;
    const int count = int(random.bounded(attributes + 1));
    made.attributes = std::max(made.attributes, count);
    made.nodes += 1 + 2 * count;
    made.text += "<e";
    for (int i = 0; i < count; ++i) {
        const QString value = values[random.bounded(int(std::size(values)))];
        const QChar quote = value.contains(u'"') ? u'\'' : u'"';
        made.text += QStringLiteral(" a%1=%2%3%2")
                         .arg(i)
                         .arg(quote)
                         .arg(value.contains(u'\'') && quote == u'\'' ? QString("x") : value.toHtmlEscaped());
    }
    const int children = level < depth ? int(random.bounded(4)) : 0;
    if (children == 0 && random.bounded(2) == 0) {
        made.text += "/>";
        return;
    }
    made.text += ">";
    for (int i = 0; i < children; ++i) {
        const auto& [piece, nodes] = between[random.bounded(int(std::size(between)))];
        made.text += piece;
        made.nodes += nodes;
        element(random, made, level + 1, depth, attributes);
    }
    made.text += "</e>";
}

Made document(QRandomGenerator& random)
{
    Made made;
    if (random.bounded(3) == 0) {
        // Its comment and instruction are nodes of the document.
        made.text += "<!DOCTYPE e SYSTEM \"a>[b\" [<!-- <!ENTITY --> <?p ]> ?>]>\n";
        made.nodes = 2;
    }
    element(random, made, 1, 1 + int(random.bounded(7)), int(random.bounded(6)));
    return made;
}

// Documents within the limits are never refused (within the memory bound: whose document holds no
// more than a tenth below it); whatever the walk lets through, Qt's reader builds no deeper, with
// no more attributes on an element, no more elements and in no more memory, or does not take at
// all: random documents as they are, and with a piece of markup put in somewhere or a stretch cut
// out. The random documents nest up to 7 levels and have up to 1,093 elements;
// each bound is the one that refuses in a set of limits of its own, so none stands in for another.
TEST(XmlBoundsTest, AgreesWithWhatQtBuilds)
{
    const XmlLimits limitSets[] = {
        {kLimits.depth, kLimits.attributes, 100000, 100000000}, // nesting and attributes
        {7, 5, 40, 100000000},                                  // elements
        {7, 5, 100000, 40000},                                  // memory
    };
    const qint64 own = documentsOwn();
    const char* const pieces[] = {
        "<a>", "</e>", "<e>",    "<!--",          "-->", "<![CDATA[",       "]]>", "<?",  "?>", "'", "\"", "<",
        ">",   "/>",   " x='1'", "<!DOCTYPE e [", "]>",  "<!ENTITY x 'y'>", "&",   "&e;", " "};
    QRandomGenerator random(77);
    int built = 0;
    int refusedBeforeQt = 0;
    std::map<XmlRefusal::Kind, int> refusedAsMade;
    for (int round = 0; round < 20000; ++round) {
        const XmlLimits& limits = limitSets[round % std::size(limitSets)];
        Made made = document(random);
        const bool within =
            made.depth <= limits.depth && made.attributes <= limits.attributes && made.elements <= limits.elements;
        if (round % 2 == 0) {
            const XmlRefusal refusal = checkXmlBounds(made.text, limits);
            ++refusedAsMade[refusal.kind];
            QDomDocument document;
            bool read = false;
            const qint64 bytes = heapBytesHeld([&] { read = document.setContent(made.text); }) - own;
            ASSERT_TRUE(read) << made.text.toStdString();
            const Shape shape = builtShape(document);
            ASSERT_EQ(shape.nodes, made.nodes) << made.text.toStdString();
            ASSERT_EQ(shape.elements, made.elements) << made.text.toStdString();
            if (!within) {
                ASSERT_TRUE(refusal.refused()) << made.text.toStdString();
                continue;
            }
            // Never weighed below what the document holds; above it by no more than a tenth, as
            // the walk weighs a reference to a character ("&amp;") as written.
            if (bytes > limits.cost) {
                ASSERT_EQ(refusal.kind, XmlRefusal::Cost) << bytes << " bytes: " << made.text.toStdString();
            }
            if (refusal.refused()) {
                ASSERT_EQ(refusal.kind, XmlRefusal::Cost) << made.text.toStdString();
                ASSERT_GT(bytes * 11, limits.cost * 10) << bytes << " bytes: " << made.text.toStdString();
            }
            continue;
        }
        const qsizetype at = random.bounded(int(made.text.size()));
        if (random.bounded(2) == 0)
            made.text.insert(at, QString::fromLatin1(pieces[random.bounded(int(std::size(pieces)))]));
        else
            made.text.remove(at, random.bounded(8));
        if (checkXmlBounds(made.text, limits).refused()) {
            ++refusedBeforeQt;
            continue;
        }
        QDomDocument document;
        bool read = false;
        const qint64 bytes = heapBytesHeld([&] { read = document.setContent(made.text); }) - own;
        if (!read)
            continue;
        ++built;
        const Shape shape = builtShape(document);
        EXPECT_LE(shape.depth, limits.depth) << made.text.toStdString();
        EXPECT_LE(shape.attributes, limits.attributes) << made.text.toStdString();
        EXPECT_LE(shape.elements, limits.elements) << made.text.toStdString();
        EXPECT_LE(bytes, limits.cost) << made.text.toStdString();
    }
    EXPECT_GT(built, 1000) << "enough changed documents are built to make this a check";
    EXPECT_GT(refusedBeforeQt, 1000);
    for (const XmlRefusal::Kind kind :
         {XmlRefusal::Depth, XmlRefusal::Attributes, XmlRefusal::Elements, XmlRefusal::Cost})
        EXPECT_GT(refusedAsMade[kind], 100) << "documents refused as made for bound " << kind;
}

// The walk is one pass that stops at the first thing past a bound: the largest of the hostile
// texts takes milliseconds, not the seconds or minutes Qt's reader takes for them (nor the
// seconds the walk itself would take through 4,000,000 elements).
TEST(XmlBoundsTest, HostileTextsAreAnsweredInOnePass)
{
    QString attributes = "<a";
    for (int i = 0; i < 90000; ++i)
        attributes += QStringLiteral(" a%1=''").arg(i);
    const std::vector<std::pair<const char*, QString>> texts = {
        {"140,000 levels", repeated("<a>", 140000) + repeated("</a>", 140000)},
        {"300,000 unclosed", repeated("<a>", 300000)},
        {"90,000 attributes", attributes + "/>"},
        {"an unclosed comment", "<r>" + repeated("<!-- ", 200000)},
        {"an unclosed literal", "<!DOCTYPE r SYSTEM '" + repeated("<a>", 300000)},
        {"4,000,000 siblings", "<r>" + repeated("<a/>", 4000000) + "</r>"},
        {"4,000,000 processing instructions", "<r>" + repeated("<?a?>", 4000000) + "</r>"},
        {"4,000,000 references in one text", "<!DOCTYPE r SYSTEM 'r'><r>" + repeated("&e;", 4000000) + "</r>"},
        {"16 MiB of white space", "<r>" + QString(8 << 20, u' ') + "</r>"},
    };
    for (const auto& [what, text] : texts) {
        const tvtest::ThreadProcessorTimer timer;
        checkXmlBounds(text, {256, 256, 10000, 4000000});
        EXPECT_LT(timer.elapsed(), tvtest::guard(std::chrono::seconds(1))) << what;
    }
}

} // namespace
