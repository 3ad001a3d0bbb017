/*
 * Checks the firmware container format from both sides: what the writer builds is read back, and
 * headers and frames put together by hand are given to the reader. A container is a 16-byte MD5
 * digest, a 4-byte little-endian header length, an XML header and a data area into which the
 * header's entries point. Since the digest is checked first, the helpers sign even malformed
 * content correctly, so that a case reaches the check it is meant for. Expected bounds come from
 * the constants of FirmwareContainer, while some messages, counts and weights are fixed numbers
 * that must move with them. The tests share no changing state and can run in any order.
 */
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/firmware/codec/ImageBlock.h"
#include "plugins/firmware/tests/FirmwareTestSupport.h"
#include "addonry/tests/HeapBytes.h"
#include "addonry/xml/XmlBounds.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QRegularExpression>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

using Image = FirmwareContainer::Image;

QByteArray readFile(const QString& path)
{
    // Gives an empty array both for an empty file and for one that cannot be opened, so a caller
    // that needs the content has to check for emptiness itself.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything a program writes to its standard output.
QByteArray outputOf(const char* program)
{
    // Stays empty when the pipe cannot be opened, and also when the shell starts but the program
    // writes nothing, so a comparison with known non-empty bytes fails in either case.
    QByteArray output;
    if (FILE* pipe = ::popen(program, "r")) {
        // The pipe is drained in pieces of up to 4096 bytes. Each append takes the count fread
        // returned, so zero bytes inside the container are kept, and a count of 0 ends the loop.
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, qsizetype(n));
        ::pclose(pipe);
    }
    return output;
}

QList<Image> threeImages()
{
    // Three different kinds of entry: an ordinary packed image, a packed empty image, and a block
    // that was never packed. The device type -1 and the version 0xFFFFFFFF sit at the edge of the
    // unsigned 32-bit decimals the header uses: -1 is written as 4294967295 and has to come back
    // as -1.
    return {
        {{0x06010009, 9, 1, 0, "rbf"}, ImageBlock::pack(QByteArray(3000, 'a'))},
        {{0x06020000, 14, 1, 3, "bin"}, ImageBlock::pack(QByteArray())},
        // Kept as it came, though it unpacks to nothing; facts outside every table.
        {{0xFFFFFFFF, -1, 7, 4000000, ""}, QByteArray("not a block")},
    };
}

TEST(FirmwareContainerTest, RoundTripKeepsImagesInOrder)
{
    // No image, one image and several images. With several, the second and later offsets are no
    // longer 0, so the order of the blocks in the data area matters too.
    const QList<QList<Image>> cases = {{}, threeImages().mid(0, 1), threeImages()};
    for (const QList<Image>& images : cases) {
        FirmwareContainer read;
        ASSERT_EQ(read.read(FirmwareContainer(images).build()), FirmwareContainer::Ok)
            << read.errorString().toStdString();
        // Compares facts and packed blocks. Reading does not unpack anything, which is why the
        // block "not a block" has to come back byte for byte.
        EXPECT_EQ(read.images(), images) << images.size() << " images";
        EXPECT_TRUE(read.errorString().isEmpty());
    }
}

TEST(FirmwareContainerTest, TypeTextsSurviveAsTheyAre)
{
    // Markup, whitespace a reader would fold, Latin-1, other scripts and a character beyond 16 bits.
    for (const QString& type :
         {QStringLiteral("a&b<\"c>'d"), QStringLiteral(" x\ty\nz\r "), QStringLiteral("r\u00e9f\u00ff"),
          QStringLiteral("\u4e2d\u6587"), QString::fromUcs4(U"\U0001F600rbf")}) {
        // An XML reader turns a raw tab or line break inside an attribute value into a space, so
        // this comparison holds only if the writer puts such characters into the header as
        // character references.
        const QList<Image> images{{{1, 9, 1, 0, type}, ImageBlock::pack("x")}};
        const QByteArray container = FirmwareContainer(images).build();
        FirmwareContainer read;
        ASSERT_EQ(read.read(container), FirmwareContainer::Ok) << read.errorString().toStdString();
        EXPECT_EQ(read.images(), images) << type.toStdString();
        // Plain ASCII, so UTF-8 and Latin-1 read it alike.
        for (char c : FirmwareContainer(images).header())
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(c);
    }
}

// Every character either reads back as written or is refused when added, with a reason naming it:
// no container is written that its own reader refuses.
TEST(FirmwareContainerTest, TypeTextsXmlCannotCarryAreRefusedWhenAdded)
{
    // 0 to 0xA0 takes in the control characters, ASCII, the controls from 0x7F to 0x9F and the
    // first character after them: 161 characters tried one by one.
    QList<char32_t> characters;
    for (char32_t c = 0; c <= 0xA0; ++c)
        characters.append(c);
    // The edges of what XML allows: the neighbours of the surrogate range (U+D7FF and U+E000), the
    // last character before the two forbidden ones, those two, and the first and last beyond 16
    // bits. U+1FFFE ends in FFFE as well but is allowed, so a check of the low 16 bits alone would
    // fail here.
    for (char32_t c : {0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFEu, 0xFFFFu, 0x10000u, 0x1FFFEu, 0x10FFFFu})
        characters.append(c);
    for (const char32_t c : characters) {
        // The expected answer, worked out apart from the writer's own check. Below 0x20 just tab,
        // line feed and carriage return pass, so 0x1F gives false; from 0x20 on everything in the
        // list passes but U+FFFE and U+FFFF, so 0x1FFFE gives true.
        const bool carried = c >= 0x20 ? c != 0xFFFE && c != 0xFFFF : c == '\t' || c == '\n' || c == '\r';
        // Two letters come before the character under test, so the message must name position 2,
        // counted from 0.
        const QString type = QStringLiteral("rb") + QString::fromUcs4(&c, 1) + QStringLiteral("f");
        FirmwareContainer writer;
        // The good image goes in first, so a refusal has something to leave untouched, and the
        // refused one has index 1 in the message.
        writer.addImage("first", {1, 9, 2, 4, "rbf"}).addImage("second", {2, 9, 2, 4, type});
        // At least four upper-case hex digits: 0x9 becomes "0009", while 0x10FFFF keeps its six
        // digits because rightJustified does not cut longer text.
        const QString code = QString::number(uint(c), 16).toUpper().rightJustified(4, '0');
        if (!carried) {
            EXPECT_EQ(writer.images().size(), 1) << "U+" << code.toStdString();
            EXPECT_EQ(writer.errorString(), "image 1 not added: the type text holds U+" + code
                                                + " at position 2, which a container cannot carry");
        } else {
            EXPECT_EQ(writer.images().size(), 2) << "U+" << code.toStdString();
            EXPECT_TRUE(writer.errorString().isEmpty()) << "U+" << code.toStdString();
        }
        // Read back in both cases: after a refusal the writer must still build a valid container,
        // holding just the first image.
        FirmwareContainer read;
        ASSERT_EQ(read.read(writer.build()), FirmwareContainer::Ok)
            << "U+" << code.toStdString() << ": " << read.errorString().toStdString();
        EXPECT_EQ(read.images(), writer.images()) << "U+" << code.toStdString();
    }
}

TEST(FirmwareContainerTest, HalvesOfSurrogatePairsAreRefused)
{
    // A high half with no low half after it, a low half with no high half before it, and both
    // halves in the wrong order. Each is a single valid QChar, so the check has to look at
    // neighbours and not at single 16-bit units.
    for (const QString& type : {QString(QChar(0xD83D)) + "rbf", "rbf" + QString(QChar(0xDE00)),
                                QString(QChar(0xDE00)) + QString(QChar(0xD83D))}) {
        FirmwareContainer writer;
        writer.addImage("x", {1, 9, 2, 4, type});
        EXPECT_TRUE(writer.images().isEmpty());
        EXPECT_TRUE(writer.errorString().contains("which a container cannot carry"));
    }
    // The list constructor applies the same check as addImage: the first entry is dropped, and the
    // valid one after it is still added.
    const FirmwareContainer fromList(
        {{{1, 9, 2, 4, QString(QChar(0xDE00))}, ImageBlock::pack("x")}, {{1, 9, 2, 4, "rbf"}, ImageBlock::pack("y")}});
    ASSERT_EQ(fromList.images().size(), 1) << "a list is added image by image";
    EXPECT_EQ(fromList.images()[0].facts.type, "rbf");
}

TEST(FirmwareContainerTest, OneImageContainerHasItsGoldenBytesInEveryProcess)
{
    // The folder and the writer program used below come from macros set by the build. The check
    // for emptiness tells a golden file that cannot be read apart from a writer whose bytes have
    // changed.
    const QByteArray golden = readFile(QStringLiteral(TV_FIRMWARE_GOLDEN_DIR "/one_image.fwf"));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(goldenContainer(), golden);
    EXPECT_EQ(outputOf(TV_FIRMWARE_GOLDEN_WRITER), golden) << "another process, another hash seed, same bytes";

    const QByteArray header = "<!DOCTYPE TarvicFirmware>\n"
                              "<TarvicFirmware>\n"
                              " <Image offset=\"0\" size=\"37\" Version=\"100728841\" DeviceId=\"9\" Can=\"0\" Fr=\"1\""
                              " type=\"rbf\"/>\n"
                              "</TarvicFirmware>\n";
    // 0x97 is 151, the length of the header above: 26 bytes of document type, 17 for the opening
    // tag, 90 for the image line and 18 for the closing tag. The block therefore starts at byte 20
    // + 151 = 171.
    EXPECT_EQ(golden.mid(16, 4), QByteArray("\x97\0\0\0", 4));
    EXPECT_EQ(golden.mid(20, header.size()), header);
    EXPECT_EQ(golden.mid(20 + header.size()), goldenBlock());
    // The digest covers everything after itself, the four length bytes included.
    EXPECT_EQ(golden.left(16), QCryptographicHash::hash(golden.mid(16), QCryptographicHash::Md5));
}

TEST(FirmwareContainerTest, ContainerWithoutImagesIsDocumentTypeAndEmptyRoot)
{
    const QByteArray container = FirmwareContainer().build();
    // With nothing inside, the root is written as one self-closing tag. The header is 26 + 18 = 44
    // bytes and the whole container 64.
    const QByteArray header = "<!DOCTYPE TarvicFirmware>\n<TarvicFirmware/>\n";
    EXPECT_EQ(container.mid(20), header) << "no data follows";
    EXPECT_EQ(qFromLittleEndian<quint32>(container.constData() + 16), quint32(header.size()));
    FirmwareContainer read;
    EXPECT_EQ(read.read(container), FirmwareContainer::Ok);
    EXPECT_TRUE(read.images().isEmpty());
}

TEST(FirmwareContainerTest, HandBuiltContainerReads)
{
    // Put together without the writer, so that an error made alike in writing and reading cannot
    // hide. The attributes stand in another order than the writer's, which the reader must not
    // depend on.
    const QByteArray image = "flash image bytes";
    // An image block has the format of qCompress: four bytes of unpacked length, high byte first,
    // and then a zlib stream.
    const QByteArray block = qCompress(image, 9);
    const QByteArray header =
        "<!DOCTYPE TarvicFirmware>\n<TarvicFirmware>\n"
        " <Image type=\"rbf\" Fr=\"1\" Can=\"2\" DeviceId=\"5\" Version=\"100728841\" offset=\"0\""
        " size=\""
        + QByteArray::number(block.size()) + "\"/>\n</TarvicFirmware>\n";
    // The body is what the digest covers, so it has to be complete, length bytes first, before it
    // is hashed; the digest is then put in front.
    QByteArray body(4, '\0');
    qToLittleEndian(quint32(header.size()), body.data());
    body += header + block;
    const QByteArray container = QCryptographicHash::hash(body, QCryptographicHash::Md5) + body;

    FirmwareContainer read;
    ASSERT_EQ(read.read(container), FirmwareContainer::Ok);
    ASSERT_EQ(read.images().size(), 1);
    EXPECT_EQ(read.images()[0].facts, (ImageFacts{0x06010009, 5, 1, 2, "rbf"}));
    EXPECT_EQ(read.images()[0].block, block);
    EXPECT_EQ(ImageBlock::unpack(read.images()[0].block), image);
    // Ties assemble() to the layout built by hand here; the tests below rely on it to give their
    // headers a right length and digest.
    EXPECT_EQ(FirmwareContainer::assemble(header, block), container);
}

TEST(FirmwareContainerTest, AnyByteAfterTheDigestChangedIsDamage)
{
    const QByteArray container = FirmwareContainer(threeImages()).build();
    FirmwareContainer read;
    // Starts at 16, the first byte after the digest. Changing bytes 16 to 19 alters the header
    // length, yet the message is still about the digest: it has to be compared before the length
    // is used.
    for (qsizetype at = 16; at < container.size(); ++at) {
        QByteArray damaged = container;
        // Flipping the lowest bit guarantees a byte that differs from the original, whatever its
        // value was.
        damaged[at] = char(damaged[at] ^ 0x01);
        ASSERT_EQ(read.read(damaged), FirmwareContainer::Damaged) << "byte " << at;
        ASSERT_TRUE(read.images().isEmpty());
        ASSERT_EQ(read.errorString(), "the MD5 digest does not match the content");
    }
}

// Containers whose digest is right but whose frame or header is not.
struct Damage {
    // Names the case in failure messages, since the containers themselves are too long or too
    // alike to tell apart.
    const char* what;
    QByteArray container;
    // Damaged stands for a frame that does not hold together, in its size, digest or header
    // length. HeaderNotXml stands for a frame that is right around a header that is refused, also
    // when that header is well-formed XML but goes beyond the reader's bounds.
    FirmwareContainer::Result result;
    const char* reason; // the start of errorString
};

QByteArray withHeaderLength(quint32 length, const QByteArray& rest)
{
    // Writes the length it is given, whether or not it fits `rest`, and signs the result
    // correctly. That is the difference from assemble(), which states the header's true length.
    QByteArray body(4, '\0');
    qToLittleEndian(length, body.data());
    body += rest;
    return QCryptographicHash::hash(body, QCryptographicHash::Md5) + body;
}

const QByteArray kBillionLaughs =
    "<!DOCTYPE TarvicFirmware [\n"
    " <!ENTITY a \"aaaaaaaaaa\">\n"
    " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
    " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
    " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
    " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
    " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n"
    " <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n"
    "]>\n<TarvicFirmware><Image offset=\"0\" size=\"0\" type=\"&i;\"/></TarvicFirmware>\n";

// One entity of 4,000 characters referenced `references` times in a type text.
QByteArray entityExpansion(int references)
{
    QByteArray header = "<!DOCTYPE TarvicFirmware [<!ENTITY e \"" + QByteArray(4000, 'x')
                      + "\">]>\n<TarvicFirmware><Image offset=\"0\" size=\"0\" type=\"";
    for (int i = 0; i < references; ++i)
        header += "&e;";
    return header + "\"/></TarvicFirmware>\n";
}

// An attribute list giving "type" a default of `characters` characters, and `images` image entries
// without a type, each of which the XML reader would give the whole default.
QByteArray attributeDefault(int characters, int images)
{
    QByteArray header = "<!DOCTYPE TarvicFirmware [\n <!ATTLIST Image type CDATA \"" + QByteArray(characters, 'x')
                      + "\">\n]>\n<TarvicFirmware>\n";
    for (int i = 0; i < images; ++i)
        header += " <Image offset=\"0\" size=\"0\" Version=\"100990978\"/>\n";
    return header + "</TarvicFirmware>\n";
}

// `levels` elements, each inside the one before.
QByteArray nested(int levels)
{
    // nested(2) gives "<a><a></a></a>". The levels add to those of the elements around it: inside
    // the root, nested(8) reaches level 9, one more than the 8 allowed.
    return QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels);
}

// ` a0="" a1="" ...`: `count` attributes of distinct names.
QByteArray attributes(int count)
{
    // The names must differ because XML does not allow the same attribute twice in one element; a
    // repeated name would make the header malformed instead of merely wide.
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += " a" + QByteArray::number(i) + "=\"\"";
    return text;
}

TEST(FirmwareContainerTest, DamagedFramesAndHeaders)
{
    // Cut to 19 bytes below, one short of the digest and length that every container starts with.
    const QByteArray valid = FirmwareContainer(threeImages()).build();
    // 17 bytes long, so a stated length of 18 is the smallest that reaches beyond the end.
    const QByteArray header = "<TarvicFirmware/>";
    // Frame cases come first, then headers that are not XML, then headers that break one bound
    // each. The length 4294967295 is above the cap too, but the end of the container is checked
    // first; added to 20 in 32 bits it would wrap to 19. The header above the cap is really padded
    // to 1,048,577 bytes, so that just the cap can refuse it. Unclosed elements report their depth
    // and not a syntax error, because the bounds are checked before the text reaches the XML
    // reader. The root counts as an element, so 65,536 children make one too many.
    const QList<Damage> cases = {
        {"empty", QByteArray(), FirmwareContainer::Damaged, "the container is shorter than 20 bytes"},
        {"19 bytes", valid.left(19), FirmwareContainer::Damaged, "the container is shorter"},
        {"header length 0xFFFFFFFF", withHeaderLength(0xFFFFFFFF, header), FirmwareContainer::Damaged,
         "the header length 4294967295 reaches beyond the end"},
        {"header length one past the end", withHeaderLength(header.size() + 1, header), FirmwareContainer::Damaged,
         "the header length 18 reaches beyond the end"},
        {"header above the cap",
         withHeaderLength(FirmwareContainer::kMaxHeaderBytes + 1,
                          header + QByteArray(FirmwareContainer::kMaxHeaderBytes + 1 - header.size(), ' ')),
         FirmwareContainer::Damaged, "the header length 1048577 is above 1048576"},
        {"20 bytes, empty header", withHeaderLength(0, {}), FirmwareContainer::HeaderNotXml, "the header is not XML"},
        {"not XML", withHeaderLength(5, "<abc>"), FirmwareContainer::HeaderNotXml, "the header is not XML"},
        {"zero byte before the root ends", withHeaderLength(18, QByteArray("<Tarvic\0Firmware/>", 18)),
         FirmwareContainer::HeaderNotXml, "the header is not XML"},
        {"billion laughs", withHeaderLength(kBillionLaughs.size(), kBillionLaughs), FirmwareContainer::HeaderNotXml,
         "the header's document type declares <!ENTITY (line 2), which no container does"},
        // 1.2 million characters from a header of 5 KB.
        {"one entity referenced 300 times", FirmwareContainer::assemble(entityExpansion(300), {}),
         FirmwareContainer::HeaderNotXml, "the header's document type declares <!ENTITY (line 1)"},
        {"one small entity",
         FirmwareContainer::assemble(
             "<!DOCTYPE TarvicFirmware [<!ENTITY t \"rbf\">]><TarvicFirmware><Image offset=\"0\" size=\"0\" "
             "type=\"&t;\"/></TarvicFirmware>",
             {}),
         FirmwareContainer::HeaderNotXml, "the header's document type declares <!ENTITY"},
        {"a parameter entity",
         FirmwareContainer::assemble(
             "<!DOCTYPE TarvicFirmware [<!ENTITY % p \"<!ATTLIST Image type CDATA 'rbf'>\"> %p;]><TarvicFirmware/>",
             {}),
         FirmwareContainer::HeaderNotXml, "the header's document type declares <!ENTITY"},
        // 2 million characters from a header of 26 KB; the reader would give every image the default.
        {"an attribute default over 100 images", FirmwareContainer::assemble(attributeDefault(20000, 100), {}),
         FirmwareContainer::HeaderNotXml, "the header's document type declares <!ATTLIST (line 2)"},
        {"a short attribute default",
         FirmwareContainer::assemble(
             "<!DOCTYPE TarvicFirmware [<!ATTLIST Image type CDATA \"rbf\">]><TarvicFirmware><Image offset=\"0\" "
             "size=\"0\"/></TarvicFirmware>",
             {}),
         FirmwareContainer::HeaderNotXml, "the header's document type declares <!ATTLIST"},
        {"an element declaration",
         FirmwareContainer::assemble(
             "<!DOCTYPE TarvicFirmware [<!ELEMENT Image EMPTY>]><TarvicFirmware><Image offset=\"0\" "
             "size=\"0\"/></TarvicFirmware>",
             {}),
         FirmwareContainer::HeaderNotXml, "the header's document type declares <!ELEMENT"},
        // The XML reader took 7 minutes over this one and then overflowed the stack freeing it.
        {"elements nested 140,000 levels",
         FirmwareContainer::assemble(
             "<!DOCTYPE TarvicFirmware>\n<TarvicFirmware>" + nested(140000) + "</TarvicFirmware>", {}),
         FirmwareContainer::HeaderNotXml,
         "the header's elements nest deeper than 8 levels (line 2), which no container does"},
        {"300,000 elements never closed",
         FirmwareContainer::assemble("<TarvicFirmware>" + QByteArray("<a>").repeated(300000), {}),
         FirmwareContainer::HeaderNotXml, "the header's elements nest deeper than 8 levels (line 1)"},
        {"one level past the bound",
         FirmwareContainer::assemble("<TarvicFirmware>\n" + nested(8) + "</TarvicFirmware>", {}),
         FirmwareContainer::HeaderNotXml, "the header's elements nest deeper than 8 levels (line 2)"},
        // 24 s in the XML reader, which compares every attribute with every other one.
        {"an element of 90,000 attributes",
         FirmwareContainer::assemble("<TarvicFirmware>\n <Image" + attributes(90000) + "/>\n</TarvicFirmware>", {}),
         FirmwareContainer::HeaderNotXml,
         "the header has an element of more than 64 attributes (line 2), which no container does"},
        {"one attribute past the bound",
         FirmwareContainer::assemble("<TarvicFirmware><Image" + attributes(65) + "/></TarvicFirmware>", {}),
         FirmwareContainer::HeaderNotXml, "the header has an element of more than 64 attributes (line 1)"},
        {"a declaration after a comment",
         FirmwareContainer::assemble(
             "<!DOCTYPE TarvicFirmware [\n<!-- types -->\n<!NOTATION rbf SYSTEM \"rbf\">\n]><TarvicFirmware/>", {}),
         FirmwareContainer::HeaderNotXml, "the header's document type declares <!NOTATION (line 3)"},
        // 1 MB, which the XML reader builds into a quarter of a million elements.
        {"250,000 sibling elements",
         FirmwareContainer::assemble("<!DOCTYPE TarvicFirmware>\n<TarvicFirmware>" + QByteArray("<a/>").repeated(250000)
                                         + "</TarvicFirmware>",
                                     {}),
         FirmwareContainer::HeaderNotXml, "the header has more than 65536 elements (line 2), which no container has"},
        {"one element past the bound",
         FirmwareContainer::assemble("<TarvicFirmware>\n"
                                         + QByteArray("<a/>").repeated(FirmwareContainer::kMaxHeaderElements)
                                         + "</TarvicFirmware>",
                                     {}),
         FirmwareContainer::HeaderNotXml, "the header has more than 65536 elements (line 2)"},
        // Nodes of every kind within 1 MiB and the element bound: a text and an instruction in 6
        // bytes (416 bytes of the heap), an attribute in 7 (416), a reference to an entity not
        // declared in 3 (448).
        {"174,000 texts and instructions",
         FirmwareContainer::assemble("<TarvicFirmware>\n" + QByteArray("x<?p?>").repeated(174000) + "</TarvicFirmware>",
                                     {}),
         FirmwareContainer::HeaderNotXml,
         "the header's document would take more than 70.4 MB (line 2), which no container's does"},
        {"2,300 elements of 64 attributes",
         FirmwareContainer::assemble(
             "<TarvicFirmware>" + ("\n<Image" + attributes(64) + "/>").repeated(2300) + "</TarvicFirmware>", {}),
         FirmwareContainer::HeaderNotXml, "the header's document would take more than 70.4 MB (line 2293)"},
        {"300,000 references",
         FirmwareContainer::assemble("<!DOCTYPE TarvicFirmware SYSTEM 'x'>\n<TarvicFirmware>"
                                         + QByteArray("&e;").repeated(300000) + "</TarvicFirmware>",
                                     {}),
         FirmwareContainer::HeaderNotXml, "the header's document would take more than 70.4 MB (line 2)"},
        // Nearly 1 MiB of the shortest entries that are images, which the writer never writes (a
        // header of kMaxHeaderBytes holds 37,447 of them, 111 MB).
        {"36,000 shortest images",
         FirmwareContainer::assemble("<TarvicFirmware>"
                                         + QByteArray("\n<Image offset=\"0\" size=\"0\"/>").repeated(36000)
                                         + "</TarvicFirmware>",
                                     {}),
         FirmwareContainer::HeaderNotXml, "the header's document would take more than 70.4 MB (line 23657)"},
    };
    for (const Damage& c : cases) {
        // Starts with three images, so the check for an empty list below shows that a failed read
        // drops what the container held before.
        FirmwareContainer read(threeImages());
        EXPECT_EQ(read.read(c.container), c.result) << c.what;
        EXPECT_TRUE(read.images().isEmpty()) << c.what;
        // Just the start is compared, so a case can leave out the end of a long message or
        // whatever detail follows it.
        EXPECT_TRUE(read.errorString().startsWith(QLatin1String(c.reason)))
            << c.what << ": " << read.errorString().toStdString();
    }
}

TEST(FirmwareContainerTest, DocumentTypesWithoutDeclarationsAreRead)
{
    // A document type is no reason for refusal by itself; a declaration inside it is. The cases
    // are a plain name, an outside definition that is merely named, an empty internal part, and
    // the word ENTITY within a comment, which a plain search for the word would take for a
    // declaration.
    for (const QByteArray& doctype :
         {QByteArray("<!DOCTYPE TarvicFirmware>"), QByteArray("<!DOCTYPE Other SYSTEM \"x.dtd\">"),
          QByteArray("<!DOCTYPE TarvicFirmware []>"), QByteArray("<!DOCTYPE TarvicFirmware [<!-- ENTITY -->]>")}) {
        const QByteArray header = doctype + "<TarvicFirmware><Image offset=\"0\" size=\"2\"/></TarvicFirmware>";
        FirmwareContainer read;
        ASSERT_EQ(read.read(FirmwareContainer::assemble(header, "ab")), FirmwareContainer::Ok)
            << doctype.toStdString() << ": " << read.errorString().toStdString();
        EXPECT_EQ(read.images().size(), 1);
    }
}

// As deep and as wide as a header may be: the images are read, the deeper elements passed over.
TEST(FirmwareContainerTest, HeadersAtTheBoundsAreRead)
{
    // Exactly on both bounds: offset, size and Version with 61 more make 64 attributes, and the
    // root, Group and nested(6) make 8 levels.
    const QByteArray header = "<TarvicFirmware>\n <Image offset=\"0\" size=\"2\" Version=\"7\"" + attributes(61)
                            + "/>\n <Group>" + nested(6) + "</Group>\n</TarvicFirmware>\n";
    FirmwareContainer read;
    ASSERT_EQ(read.read(FirmwareContainer::assemble(header, "ab")), FirmwareContainer::Ok)
        << read.errorString().toStdString();
    ASSERT_EQ(read.images().size(), 1);
    EXPECT_EQ(read.images()[0].facts.version, 7u);
}

// The largest header the writer writes: kMaxHeaderBytes of its entries, each as short as they
// come (longer values make fewer entries and a lighter header). Its 13,442 images are read, its
// document holds 70,334,320 bytes and its weight, 70,329,024, is a little below the bound, which
// it passes by less than 0.2%.
TEST(FirmwareContainerTest, TheWritersLargestHeaderIsRead)
{
    FirmwareContainer written;
    // One entry line with single-digit numbers and an empty type, 78 bytes long.
    const qsizetype entry =
        QByteArray(" <Image offset=\"0\" size=\"0\" Version=\"0\" DeviceId=\"0\" Can=\"0\" Fr=\"0\" "
                   "type=\"\"/>\n")
            .size();
    // The empty header is 44 bytes, so (1048576 - 44) / 78 gives 13442, rounded down. A root with
    // children needs 17 bytes more than the empty one; the 56 bytes left over by the division
    // cover them, and the check of the size below confirms it.
    const qsizetype count = (FirmwareContainer::kMaxHeaderBytes - written.header().size()) / entry;
    ASSERT_EQ(count, 13442);
    QList<FirmwareContainer::Image> images;
    // Empty blocks take no room in the data area, so each offset stays 0 and each entry keeps its
    // shortest form. The count of matching entries below makes sure of that.
    for (qsizetype i = 0; i < count; ++i)
        images.append({ImageFacts{}, {}});
    const QByteArray header = FirmwareContainer(images).header();
    ASSERT_LE(header.size(), FirmwareContainer::kMaxHeaderBytes);
    ASSERT_EQ(header.count("<Image offset=\"0\" size=\"0\" Version=\"0\" DeviceId=\"0\""), count)
        << header.left(200).toStdString();
    FirmwareContainer read;
    ASSERT_EQ(read.read(FirmwareContainer::assemble(header, {})), FirmwareContainer::Ok)
        << read.errorString().toStdString();
    EXPECT_EQ(read.images().size(), count);

    // The exact weight checkXmlBounds gives this header. It is pinned from both sides: a limit of
    // kWeight lets the header pass, and one byte less refuses it for its cost. A change in how
    // nodes are weighed has to change this number and the one in the next test.
    constexpr qint64 kWeight = 70329024;
    const QString text = QString::fromLatin1(header);
    const XmlLimits limits{FirmwareContainer::kMaxHeaderDepth, FirmwareContainer::kMaxHeaderAttributes,
                           FirmwareContainer::kMaxHeaderElements, kWeight};
    EXPECT_FALSE(checkXmlBounds(text, limits).refused());
    EXPECT_EQ(checkXmlBounds(text, {limits.depth, limits.attributes, limits.elements, kWeight - 1}).kind,
              XmlRefusal::Cost);
    // The weight is computed from the text, and this is what the document really takes from the
    // heap. The weight may be at most 16 KiB too low and never too high; with the 70,334,320 bytes
    // stated above the gap is 5,296.
    const qint64 bytes = documentBytes(QString::fromLatin1(header));
    EXPECT_GE(bytes, kWeight);
    EXPECT_LE(bytes, kWeight + 16384);
    // Keeps the bound close above the writer's largest header, with less than 140,658 bytes to
    // spare, so that other shapes gain little room from it.
    EXPECT_LT(FirmwareContainer::kMaxHeaderCost - kWeight, kWeight / 500);
}

// No header within the bounds costs Qt's document more than the writer's largest, with the room
// the bound leaves above it (0.1%): of each shape as many as the bounds let through in the root,
// one on each line, within kMaxHeaderBytes. Before the memory bound, a header of 65,535 elements
// of one attribute (590 KB) passed every bound: 160 MB.
TEST(FirmwareContainerTest, NoHeaderWithinTheBoundsCostsMoreThanTheWritersLargest)
{
    const QByteArray root = "<TarvicFirmware>";
    const struct {
        const char* what;
        QByteArray unit;
    } shapes[] = {
        {"elements of one attribute", "<a b=''/>"},
        {"elements of two attributes", "<a b='' c=''/>"},
        {"elements of eight attributes", "<a" + attributes(8) + "/>"},
        {"elements of 64 attributes", "<a" + attributes(64) + "/>"},
        {"the shortest images", "<Image offset=\"0\" size=\"0\"/>"},
        {"texts and instructions", "x<?p?>"},
        {"comments", "<!---->"},
    };
    // The same 13,442 shortest entries as in the test before, measured here again to serve as the
    // reference.
    QList<FirmwareContainer::Image> images(13442, {ImageFacts{}, {}});
    const qint64 writers = documentBytes(QString::fromLatin1(FirmwareContainer(images).header()));
    // What the writer's largest header takes, plus the room between its weight and the bound, plus
    // 1 KiB of tolerance for the measurement.
    const qint64 ceiling = writers + (FirmwareContainer::kMaxHeaderCost - 70329024) + 1024;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const QByteArray tail = "\n</TarvicFirmware>\n";
        const QByteArray unit = "\n" + shape.unit;
        auto header = [&](qint64 units) { return root + unit.repeated(units) + tail; };
        // How many units the byte cap alone allows. For comments, 8 bytes with the line break, it
        // is (1048576 - 16 - 19) / 8 = 131067.
        const qint64 fit = (FirmwareContainer::kMaxHeaderBytes - root.size() - tail.size()) / unit.size();
        FirmwareContainer read;
        qint64 units = fit;
        if (read.read(FirmwareContainer::assemble(header(fit), {})) != FirmwareContainer::Ok) {
            const QRegularExpressionMatch line = QRegularExpression("\\(line (\\d+)\\)").match(read.errorString());
            ASSERT_TRUE(line.hasMatch()) << read.errorString().toStdString();
            units = line.captured(1).toLongLong() - 2;
            EXPECT_EQ(read.read(FirmwareContainer::assemble(header(units), {})), FirmwareContainer::Ok)
                << read.errorString().toStdString();
            EXPECT_EQ(read.read(FirmwareContainer::assemble(header(units + 1), {})), FirmwareContainer::HeaderNotXml);
        }
        // Measured at the largest count accepted, whether the byte cap or one of the other bounds
        // set it.
        const qint64 bytes = documentBytes(QString::fromLatin1(header(units)));
        EXPECT_LE(bytes, ceiling) << units << " of them";
        std::cout << shape.what << ": " << units << " within the bounds, " << bytes
                  << " bytes of the heap (the ceiling " << ceiling << ")\n";
    }
}

TEST(FirmwareContainerTest, HeaderAtTheCapIsRead)
{
    // Spaces after the root are legal XML, so the padding changes nothing but the length. Exactly
    // 1,048,576 bytes must pass; the case with one byte more is among the damaged frames.
    const QByteArray header = "<TarvicFirmware/>";
    const QByteArray padded = header + QByteArray(FirmwareContainer::kMaxHeaderBytes - header.size(), ' ');
    FirmwareContainer read;
    EXPECT_EQ(read.read(withHeaderLength(FirmwareContainer::kMaxHeaderBytes, padded)), FirmwareContainer::Ok);
}

TEST(FirmwareContainerTest, ZeroByteEndsTheHeaderText)
{
    // The length is passed explicitly because a QByteArray made from the bare literal would stop
    // at the zero byte. What follows that byte is not XML, so the read succeeds just when the text
    // is cut there.
    const QByteArray header =
        QByteArray("<TarvicFirmware><Image offset=\"1\" size=\"2\"/></TarvicFirmware>\0<<not xml", 70);
    FirmwareContainer read;
    ASSERT_EQ(read.read(FirmwareContainer::assemble(header, "abcd")), FirmwareContainer::Ok);
    ASSERT_EQ(read.images().size(), 1);
    // The header length still counts the bytes after the zero byte. Were the data area to begin at
    // the zero byte, offset 1 would give header text instead of "bc".
    EXPECT_EQ(read.images()[0].block, "bc") << "offsets count from the end of all N bytes";
}

// Image entries over the data area "0123456789": which are read, with which block.
struct EntryCase {
    // Placed alone inside the root element, so the number of images read is 0 or 1.
    const char* entry;
    // False means that the entry is passed over; the read as a whole still returns Ok.
    bool read;
    // The expected bytes, compared just for entries that are read.
    QByteArray block;
};

TEST(FirmwareContainerTest, ImageEntriesAreReadOnlyInsideTheContainer)
{
    // An entry needs both offset and size, neither negative, and must end within the ten bytes:
    // offset 10 with size 0 is still inside, offset 11 is not. With 2147483647 for both, a sum in
    // 32-bit int would wrap to -2 and seem to fit. Offset 4294967298 is 2^32 + 2: cut to 32 bits
    // it would be 2 and give "2345", but it reads as 0 and gives "0123".
    const QList<EntryCase> cases = {
        {R"(<Image offset="0" size="4"/>)", true, "0123"},
        {R"(<Image offset="8" size="2"/>)", true, "89"},
        {R"(<Image offset="10" size="0"/>)", true, ""},
        {R"(<Image/>)", false, {}},
        {R"(<Image type="rbf" Version="1"/>)", false, {}},
        {R"(<Image size="4"/>)", false, {}},
        {R"(<Image offset="2"/>)", false, {}},
        {R"(<Image offset="-1" size="-1"/>)", false, {}},
        {R"(<Image offset="-2" size="4"/>)", false, {}},
        {R"(<Image offset="2" size="-4"/>)", false, {}},
        {R"(<Image offset="8" size="3"/>)", false, {}},
        {R"(<Image offset="11" size="0"/>)", false, {}},
        {R"(<Image offset="2147483647" size="2147483647"/>)", false, {}},
        {R"(<Image offset="1" size="2147483647"/>)", false, {}},
        // Beyond INT_MAX or not a number: present but not in range reads as 0.
        {R"(<Image offset="2147483648" size="4"/>)", true, "0123"},
        {R"(<Image offset="4294967298" size="4"/>)", true, "0123"},
        {R"(<Image offset="abc" size="4"/>)", true, "0123"},
        {R"(<Image offset="3" size="0x2"/>)", true, ""},
    };
    for (const EntryCase& c : cases) {
        const QByteArray header = QByteArray("<TarvicFirmware>") + c.entry + "</TarvicFirmware>";
        FirmwareContainer read;
        ASSERT_EQ(read.read(FirmwareContainer::assemble(header, "0123456789")), FirmwareContainer::Ok) << c.entry;
        EXPECT_EQ(read.images().size(), c.read ? 1 : 0) << c.entry;
        if (c.read && !read.images().isEmpty()) {
            EXPECT_EQ(read.images()[0].block, c.block) << c.entry;
        }
    }
}

TEST(FirmwareContainerTest, EntriesOfOneBlockShareItAndOverlappingBlocksAreSkipped)
{
    // Traced in order: bytes 2 to 5 are taken, then shared by the second entry with the same
    // offset and size. 0 to 2 meets them at byte 2, 5 to 6 at byte 5, and 2 to 3 has the same
    // offset but another size, so these three are skipped. 6 to 9 starts right after the first
    // block and is kept, and a size of 0 overlaps nothing.
    const QByteArray header = "<TarvicFirmware>"
                              "<Image offset=\"2\" size=\"4\" DeviceId=\"9\"/>"
                              "<Image offset=\"2\" size=\"4\" DeviceId=\"14\"/>"
                              "<Image offset=\"0\" size=\"3\"/>"
                              "<Image offset=\"5\" size=\"2\"/>"
                              "<Image offset=\"2\" size=\"2\"/>"
                              "<Image offset=\"6\" size=\"4\"/>"
                              "<Image offset=\"6\" size=\"0\"/>"
                              "</TarvicFirmware>";
    FirmwareContainer read;
    ASSERT_EQ(read.read(FirmwareContainer::assemble(header, "0123456789")), FirmwareContainer::Ok);
    ASSERT_EQ(read.images().size(), 4);
    EXPECT_EQ(read.images()[0].block, "2345");
    EXPECT_EQ(read.images()[1].block, "2345");
    EXPECT_EQ(read.images()[1].facts.deviceType, 14);
    // Equal bytes would not be enough: both images must refer to the same buffer, so that many
    // entries for one block cost its memory once.
    EXPECT_TRUE(read.images()[1].block.isSharedWith(read.images()[0].block));
    EXPECT_EQ(read.images()[2].block, "6789");
    EXPECT_EQ(read.images()[3].block, "");
}

TEST(FirmwareContainerTest, ManyOverlappingEntriesCopyTheDataOnce)
{
    // 20,000 entries, each a different window over 1 MiB of data: read one copy per entry, they
    // would take 20 GiB.
    QByteArray header = "<TarvicFirmware>";
    // Every window lies inside the data, the last one ending at 19999 + 1000000 = 1019999 of
    // 1048576 bytes. Entries after the first are therefore skipped for overlapping it, not for
    // their range.
    for (int i = 0; i < 20000; ++i)
        header += "<Image offset=\"" + QByteArray::number(i) + "\" size=\"1000000\"/>";
    header += "</TarvicFirmware>";
    FirmwareContainer read;
    ASSERT_EQ(read.read(FirmwareContainer::assemble(header, QByteArray(1 << 20, 'x'))), FirmwareContainer::Ok);
    ASSERT_EQ(read.images().size(), 1);
    EXPECT_EQ(read.images()[0].block.size(), 1000000);
}

TEST(FirmwareContainerTest, OnlyDirectChildrenNamedImageAreImages)
{
    // Neither the document type's name nor the root's has to be TarvicFirmware. Passed over are a
    // lower-case name, an Image inside a Group and one with a namespace prefix; comments and text
    // between the entries do no harm.
    const QByteArray header = "<!DOCTYPE Anything>\n<Foreign>\n"
                              " <!-- a comment --> text\n"
                              " <image offset=\"0\" size=\"1\"/>\n"
                              " <Group><Image offset=\"1\" size=\"1\"/></Group>\n"
                              " <x:Image xmlns:x=\"urn:x\" offset=\"2\" size=\"1\"/>\n"
                              " <Image offset=\"3\" size=\"1\" Version=\"7\"/>\n"
                              " <Image offset=\"4\" size=\"1\" Version=\"8\" version=\"9\"/>\n"
                              "</Foreign>\n";
    FirmwareContainer read;
    ASSERT_EQ(read.read(FirmwareContainer::assemble(header, "0123456789")), FirmwareContainer::Ok);
    ASSERT_EQ(read.images().size(), 2);
    EXPECT_EQ(read.images()[0].block, "3");
    EXPECT_EQ(read.images()[0].facts.version, 7u);
    EXPECT_EQ(read.images()[1].block, "4");
    EXPECT_EQ(read.images()[1].facts.version, 8u) << "names are compared with case";
}

TEST(FirmwareContainerTest, AttributesReadWithTheirDefaults)
{
    struct Case {
        const char* attributes;
        ImageFacts facts;
    };
    // Missing, empty and unreadable numbers all give 0. The numbers are read as unsigned 32 bits,
    // so 4294967295 is accepted and becomes -1 as a device type, while 4294967296 is one too large
    // and "-1" has a sign, which makes both 0.
    const QList<Case> cases = {
        {"", {0, 0, 0, 0, ""}},
        {R"(Version="100728841" DeviceId="9" Can="2" Fr="1" type="rbf")", {0x06010009, 9, 1, 2, "rbf"}},
        {R"(Version="4294967295" DeviceId="4294967295" Can="4294967296" Fr="-1")", {0xFFFFFFFF, -1, 0, 0, ""}},
        {R"(Version="6.1.0.9" DeviceId="PMCII" Can="two" Fr="" type="")", {0, 0, 0, 0, ""}},
        {R"(DeviceId="3" type="A &amp; B")", {0, 3, 0, 0, "A & B"}},
    };
    for (const Case& c : cases) {
        const QByteArray header =
            QByteArray("<TarvicFirmware><Image offset=\"0\" size=\"1\" ") + c.attributes + "/></TarvicFirmware>";
        FirmwareContainer read;
        ASSERT_EQ(read.read(FirmwareContainer::assemble(header, "x")), FirmwareContainer::Ok) << c.attributes;
        ASSERT_EQ(read.images().size(), 1);
        EXPECT_EQ(read.images()[0].facts, c.facts) << c.attributes;
    }
}

TEST(FirmwareContainerTest, HeaderIsReadAsLatin1)
{
    // The bytes E9 FF are not valid UTF-8. Read as Latin-1, each byte becomes the character of the
    // same number, so the header needs no encoding declaration.
    const QByteArray header = "<TarvicFirmware><Image offset=\"0\" size=\"0\" type=\"\xe9\xff\"/></TarvicFirmware>";
    FirmwareContainer read;
    ASSERT_EQ(read.read(FirmwareContainer::assemble(header, {})), FirmwareContainer::Ok);
    ASSERT_EQ(read.images().size(), 1);
    EXPECT_EQ(read.images()[0].facts.type, QStringLiteral("\u00e9\u00ff"));
}

TEST(FirmwareContainerTest, ReadReplacesEarlierImages)
{
    // Holds three images before reading a container of one; if read() added to the list, there
    // would be four afterwards.
    FirmwareContainer read(threeImages());
    ASSERT_EQ(read.read(FirmwareContainer(threeImages().mid(1, 1)).build()), FirmwareContainer::Ok);
    EXPECT_EQ(read.images(), threeImages().mid(1, 1));
}

} // namespace
