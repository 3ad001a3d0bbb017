#include "addonry/xml/XmlBounds.h"

#include <QDomDocument>
#include <QDomElement>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr XmlLimits kLimits{4, 3, 20000, 100000};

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
    EXPECT_EQ(checkXmlBounds(u"<a><a><a>", {2, 0, 3, 3}).text(), "elements nest deeper than 2 levels (line 1)");
    EXPECT_EQ(checkXmlBounds(u"<a b=''/>", {1, 0, 1, 3}).text(), "an element has more than 0 attributes (line 1)");
    EXPECT_EQ(checkXmlBounds(u"<r><a/>\n<a/></r>", {2, 0, 2, 3}).text(), "there are more than 2 elements (line 2)");
    EXPECT_EQ(checkXmlBounds(u"<r>\n<!-- -->\n<a/></r>", {2, 0, 2, 2}).text(), "there are more than 2 nodes (line 3)");
    EXPECT_EQ(checkXmlBounds(u"<!DOCTYPE r SYSTEM 'r'><r>\n x&amp;\n&e;</r>", {2, 0, 2, 2}).text(),
              "there are more than 2 nodes (line 3)");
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

// Each kind of node in breadth, far within the depth and element bounds: a first line and `units`
// more, each holding a few nodes and the last node on its line. The walk counts them as Qt's
// document has them, lets them through at that count and refuses them one node below it, at the
// last line.
TEST(XmlBoundsTest, CountsEveryKindOfNodeQtMakes)
{
    constexpr int kUnits = 1000;
    struct Kind {
        const char* what;
        const char* first; // the first line
        const char* unit;  // each further line
        const char* last;  // after the last unit
        int nodes;         // of the first line and the end
        int perUnit;
    };
    const std::vector<Kind> kinds = {
        {"attributes", "<r>", "<a b='' c='' d=\"\"/>", "</r>", 1, 7},
        {"texts between elements", "<r>", "x&lt;&#65;&amp;<a/>", "</r>", 1, 2},
        {"texts of white space alone", "<r>", " \t \r<a/>", "</r>", 1, 1},
        {"comments", "<r>", "<!-- <a> -->", "</r>", 1, 1},
        {"processing instructions", "<?xml version='1.0'?><r>", "<?p <a> ?>", "</r>", 2, 1},
        {"CDATA sections", "<r>", "<![CDATA[<a>]]>", "</r>", 1, 1},
        {"references to entities not declared", "<!DOCTYPE r SYSTEM 'r.dtd'><r>", "x&e;y<a/>", "</r>", 1, 4},
        {"in the document type", "<!DOCTYPE r [<?p?>", "<!-- ]> --><?p ]> ?>", "]><r/>", 2, 2},
    };
    for (const Kind& kind : kinds) {
        QString text = kind.first;
        for (int i = 0; i < kUnits; ++i)
            text += QStringLiteral("\n") + kind.unit;
        text += kind.last;
        const int nodes = kind.nodes + kUnits * kind.perUnit;
        QDomDocument document;
        ASSERT_TRUE(document.setContent(text)) << kind.what;
        const Shape built = builtShape(document);
        EXPECT_EQ(built.nodes, nodes) << kind.what << ": the nodes Qt's document has";
        ASSERT_LE(built.depth, 2) << kind.what;
        const XmlLimits limits{kLimits.depth, kLimits.attributes, kLimits.elements, nodes};
        EXPECT_FALSE(checkXmlBounds(text, limits).refused())
            << kind.what << ": " << checkXmlBounds(text, limits).text().toStdString();
        const XmlRefusal refusal = checkXmlBounds(text, {limits.depth, limits.attributes, limits.elements, nodes - 1});
        EXPECT_EQ(refusal.kind, XmlRefusal::Nodes) << kind.what << ": " << refusal.text().toStdString();
        EXPECT_EQ(refusal.line, 1 + kUnits) << kind.what;
        EXPECT_EQ(refusal.bound, nodes - 1) << kind.what;
    }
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

// Documents within the limits are never refused; whatever the walk lets through, Qt's reader
// builds no deeper, with no more attributes on an element, no more elements and no more nodes, or
// does not take at all: random documents as they are, and with a piece of markup put in somewhere
// or a stretch cut out. The random documents nest up to 7 levels and have up to 1,093 elements;
// each bound is the one that refuses in a set of limits of its own, so none stands in for another.
TEST(XmlBoundsTest, AgreesWithWhatQtBuilds)
{
    const XmlLimits limitSets[] = {
        {kLimits.depth, kLimits.attributes, 100000, 1000000}, // nesting and attributes
        {7, 5, 40, 1000000},                                  // elements
        {7, 5, 100000, 150},                                  // nodes
    };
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
        const bool within = made.depth <= limits.depth && made.attributes <= limits.attributes
                         && made.elements <= limits.elements && made.nodes <= limits.nodes;
        if (round % 2 == 0) {
            const XmlRefusal refusal = checkXmlBounds(made.text, limits);
            ASSERT_EQ(refusal.refused(), !within) << made.text.toStdString();
            ++refusedAsMade[refusal.kind];
            QDomDocument document;
            ASSERT_TRUE(document.setContent(made.text)) << made.text.toStdString();
            const Shape shape = builtShape(document);
            ASSERT_EQ(shape.nodes, made.nodes) << made.text.toStdString();
            ASSERT_EQ(shape.elements, made.elements) << made.text.toStdString();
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
        if (!document.setContent(made.text))
            continue;
        ++built;
        const Shape shape = builtShape(document);
        EXPECT_LE(shape.depth, limits.depth) << made.text.toStdString();
        EXPECT_LE(shape.attributes, limits.attributes) << made.text.toStdString();
        EXPECT_LE(shape.elements, limits.elements) << made.text.toStdString();
        EXPECT_LE(shape.nodes, limits.nodes) << made.text.toStdString();
    }
    EXPECT_GT(built, 1000) << "enough changed documents are built to make this a check";
    EXPECT_GT(refusedBeforeQt, 1000);
    for (const XmlRefusal::Kind kind :
         {XmlRefusal::Depth, XmlRefusal::Attributes, XmlRefusal::Elements, XmlRefusal::Nodes})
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
        QElapsedTimer timer;
        timer.start();
        checkXmlBounds(text, {256, 256, 10000, 20000});
        EXPECT_LT(timer.elapsed(), 1000) << what;
    }
}

} // namespace
