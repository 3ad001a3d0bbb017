/*
 * Writes and reads firmware containers. For writing, addImage and addBlock collect images,
 * header() describes them in XML, and build joins header and blocks, with assemble putting the
 * digest and length in front. read goes the opposite way and checks each layer before using the
 * next: digest, header length, bounds of the header text, XML, then the byte range of each entry.
 * A broken layer ends the read through fail, whereas a bad entry is only skipped. Blocks stay
 * packed throughout, and their offsets count from the end of the header, so the header can be
 * written without knowing its own length.
 */
#include "plugins/firmware/codec/FirmwareContainer.h"

#include "addonry/xml/XmlBounds.h"
#include "plugins/firmware/codec/FirmwareLogging.h"
#include "plugins/firmware/codec/ImageBlock.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QtEndian>

#include <map>
#include <utility>

namespace {

// The size of an MD5 digest. The 4 length bytes follow it, which makes the 20 of kPrefixBytes.
constexpr qsizetype kDigestBytes = 16;

QByteArray digestOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// An attribute value: markup characters as entities; whitespace that a reader would normalise and
// everything outside printable ASCII as a character reference of its code point.
void appendEscaped(QByteArray& out, const QString& value)
{
    // Walking code points instead of UTF-16 units turns a surrogate pair into one reference:
    // U+1F600 becomes &#128512;. Two references to its halves would not be valid XML.
    for (const char32_t c : value.toUcs4()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (c < 0x20 || c > 0x7E)
                out += "&#" + QByteArray::number(uint(c)) + ';';
            else
                out += char(c);
        }
    }
}

// The value is written as given, so free text must pass through appendEscaped first, as header()
// does for the type; numbers need no escaping.
void appendAttribute(QByteArray& out, const char* name, const QByteArray& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

// Counts and the device type go out as the unsigned 32-bit values the reader takes them for.
QByteArray unsignedText(int value)
{
    // A count of -1 goes out as 4294967295, and the cast to int in read turns it back into -1.
    return QByteArray::number(quint32(value));
}

// A present attribute that is not a decimal number in range reads as 0.
int signedAttribute(const QDomElement& element, const QString& name, int absent)
{
    // Only a missing attribute gives the fallback, which lets read tell an entry without a
    // position from one at offset 0.
    if (!element.hasAttribute(name))
        return absent;
    return element.attribute(name).toInt(nullptr, 10);
}

uint unsignedAttribute(const QDomElement& element, const QString& name)
{
    // A missing attribute is an empty text here and reads as 0 as well.
    return element.attribute(name).toUInt(nullptr, 10);
}

// Why the header is refused before it is parsed, or empty: what no container has and the XML
// reader would take minutes or the whole stack over (see read).
QString refusedHeader(const QString& header)
{
    const XmlRefusal refusal =
        checkXmlBounds(header, {FirmwareContainer::kMaxHeaderDepth, FirmwareContainer::kMaxHeaderAttributes,
                                FirmwareContainer::kMaxHeaderElements, FirmwareContainer::kMaxHeaderCost});
    switch (refusal.kind) {
    case XmlRefusal::None:
        return {};
    case XmlRefusal::Declaration:
        return QStringLiteral("the header's document type declares <!%1 (line %2), which no container does")
            .arg(refusal.declaration)
            .arg(refusal.line);
    case XmlRefusal::Depth:
        return QStringLiteral("the header's elements nest deeper than %1 levels (line %2), which no container does")
            .arg(refusal.bound)
            .arg(refusal.line);
    case XmlRefusal::Attributes:
        return QStringLiteral("the header has an element of more than %1 attributes (line %2), which no container "
                              "does")
            .arg(refusal.bound)
            .arg(refusal.line);
    case XmlRefusal::Elements:
        return QStringLiteral("the header has more than %1 elements (line %2), which no container has")
            .arg(refusal.bound)
            .arg(refusal.line);
    case XmlRefusal::Cost:
        // Megabytes are decimal here: a bound of 70400000 shows as 70.4.
        return QStringLiteral("the header's document would take more than %1 MB (line %2), which no container's does")
            .arg(double(refusal.bound) / 1e6, 0, 'f', 1)
            .arg(refusal.line);
    }
    // A refusal kind without a case of its own would end here and count as not refused.
    return {};
}

} // namespace

FirmwareContainer::FirmwareContainer(const QList<Image>& images)
{
    for (const Image& image : images)
        addBlock(image.block, image.facts);
}

FirmwareContainer& FirmwareContainer::addImage(const QByteArray& image, const ImageFacts& facts)
{
    return addBlock(ImageBlock::pack(image), facts);
}

FirmwareContainer& FirmwareContainer::addBlock(const QByteArray& block, const ImageFacts& facts)
{
    if (const QString refused = facts.typeNotWritable(); !refused.isEmpty()) {
        // The number is the position the image would have taken among those accepted so far, not
        // its place in the caller's list.
        error_ = QStringLiteral("image %1 not added: %2").arg(images_.size()).arg(refused);
        qCDebug(lcFirmware) << error_;
        return *this;
    }
    images_.append({facts, block});
    return *this;
}

QByteArray FirmwareContainer::header() const
{
    QByteArray text = "<!DOCTYPE TarvicFirmware>\n";
    if (images_.isEmpty())
        return text + "<TarvicFirmware/>\n";
    text += "<TarvicFirmware>\n";
    // The running sum of the block sizes: blocks of 100, 50 and 30 bytes get offsets 0, 100 and
    // 150. This holds only while build joins the blocks in the same order.
    qint64 offset = 0;
    for (const Image& image : images_) {
        text += " <Image";
        appendAttribute(text, "offset", QByteArray::number(offset));
        appendAttribute(text, "size", QByteArray::number(image.block.size()));
        appendAttribute(text, "Version", QByteArray::number(image.facts.version));
        appendAttribute(text, "DeviceId", unsignedText(image.facts.deviceType));
        appendAttribute(text, "Can", unsignedText(image.facts.canCount));
        appendAttribute(text, "Fr", unsignedText(image.facts.flexRayCount));
        QByteArray type;
        appendEscaped(type, image.facts.type);
        appendAttribute(text, "type", type);
        text += "/>\n";
        offset += image.block.size();
    }
    return text + "</TarvicFirmware>\n";
}

QByteArray FirmwareContainer::build() const
{
    QByteArray data;
    for (const Image& image : images_)
        data += image.block;
    return assemble(header(), data);
}

QByteArray FirmwareContainer::assemble(QByteArrayView header, QByteArrayView data)
{
    // The prefix is reserved as zeros first, so the length can be set in place and the digest
    // filled in once the rest is complete. A header of 300 bytes stores its length as 2C 01 00 00.
    QByteArray container(kPrefixBytes, '\0');
    qToLittleEndian(quint32(header.size()), container.data() + kDigestBytes);
    container += header;
    container += data;
    // The digest covers the length field, header and data but not itself, so it has to be computed
    // last; replacing 16 bytes by 16 moves nothing.
    const QByteArray digest = digestOf(QByteArrayView(container).sliced(kDigestBytes));
    container.replace(0, kDigestBytes, digest);
    return container;
}

FirmwareContainer::Result FirmwareContainer::fail(Result result, const QString& reason)
{
    // Every present call comes before the first image is appended; clearing here keeps a failed
    // read without images even if a later step gains a failure exit.
    images_.clear();
    error_ = reason;
    qCDebug(lcFirmware) << "container not read:" << reason;
    return result;
}

FirmwareContainer::Result FirmwareContainer::read(const QByteArray& container)
{
    images_.clear();
    error_.clear();

    const qsizetype total = container.size();
    // Must come first, since the slicing and the length field below need these 20 bytes to exist.
    // A container of exactly 20 bytes passes, but its empty header is then reported as
    // HeaderNotXml.
    if (total < kPrefixBytes)
        return fail(Damaged, QStringLiteral("the container is shorter than %1 bytes").arg(kPrefixBytes));
    const QByteArrayView bytes(container);
    if (digestOf(bytes.sliced(kDigestBytes)) != bytes.first(kDigestBytes))
        return fail(Damaged, QStringLiteral("the MD5 digest does not match the content"));
    const quint32 headerLength = qFromLittleEndian<quint32>(bytes.data() + kDigestBytes);
    // Compared in 64 bits against what is left after the prefix: in a container of 120 bytes a
    // length of 100 still fits and 101 is damage.
    if (qint64(headerLength) > qint64(total - kPrefixBytes))
        return fail(Damaged, QStringLiteral("the header length %1 reaches beyond the end").arg(headerLength));
    if (headerLength > kMaxHeaderBytes)
        return fail(Damaged, QStringLiteral("the header length %1 is above %2").arg(headerLength).arg(kMaxHeaderBytes));

    QByteArrayView headerBytes = bytes.sliced(kPrefixBytes, headerLength);
    // Cuts only the text to parse. The blocks still start after the full header length, so with a
    // length of 400 and a zero byte at 380, 380 bytes are parsed and the data begins at 420.
    if (const qsizetype end = headerBytes.indexOf('\0'); end >= 0)
        headerBytes = headerBytes.first(end);
    const QString headerText = QString::fromLatin1(headerBytes);
    if (const QString refused = refusedHeader(headerText); !refused.isEmpty())
        return fail(HeaderNotXml, refused);
    QDomDocument document;
    QString parseError;
    int line = 0;
    int column = 0;
    if (!document.setContent(headerText, &parseError, &line, &column))
        return fail(
            HeaderNotXml,
            QStringLiteral("the header is not XML: %1 (line %2, column %3)").arg(parseError).arg(line).arg(column));

    // Blocks are counted from the end of the header; everything in 64 bits, so no sum wraps.
    const qint64 dataStart = kPrefixBytes + qint64(headerLength);
    const QString image = QStringLiteral("Image");
    // Each block's bytes are copied once: entries naming the same block share the copy, and an entry
    // whose bytes overlap another block is skipped, as the writer never lays blocks over each other.
    // Otherwise a header of many overlapping entries makes the reader copy the data once per entry.
    std::map<qint64, qint64> taken; // start -> end of each block read so far
    // Keyed by start and size together, so an entry with the same start but another size is not a
    // repeat and has to pass the overlap test.
    QHash<std::pair<qint64, qint64>, QByteArray> copies;
    // Only direct children of the root are visited; text and comments between them become null
    // elements and are passed over.
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement entry = node.toElement();
        if (entry.isNull() || entry.tagName() != image)
            continue;
        const qint64 offset = signedAttribute(entry, QStringLiteral("offset"), -1);
        const qint64 size = signedAttribute(entry, QStringLiteral("size"), -1);
        // An entry with neither attribute is passed over without a debug line. If just one is
        // missing, its -1 is caught as negative by the next test.
        if (offset == -1 && size == -1)
            continue;
        // The signs are tested first, so the sum adds no negative number. With the data starting
        // at 420 and a total of 1000, offset 500 and size 80 end exactly at 1000 and are accepted,
        // while size 81 is skipped.
        if (offset < 0 || size < 0 || dataStart + offset + size > total) {
            qCDebug(lcFirmware) << "image entry skipped: offset" << offset << "size" << size << "in" << total
                                << "bytes";
            continue;
        }
        const qint64 start = dataStart + offset;
        QByteArray block = copies.value({start, size});
        // Null means this pair has not been stored yet. A repeated entry skips the overlap test,
        // which it would fail against its own earlier range.
        if (block.isNull()) {
            // An empty block covers no bytes, so it cannot overlap. Recording it would occupy its
            // start in the map and keep a real block at the same start from being entered.
            if (size > 0) {
                // The recorded ranges never overlap each other, so checking the nearest one on
                // either side is enough. With 100 to 150 taken, a block from 140 to 160 is refused
                // because 150 lies above 140; one from 150 to 160 or from 90 to 100 only touches
                // it and is accepted.
                const auto next = taken.lower_bound(start);
                const bool overlaps = (next != taken.end() && next->first < start + size)
                                   || (next != taken.begin() && std::prev(next)->second > start);
                if (overlaps) {
                    qCDebug(lcFirmware) << "image entry skipped: offset" << offset << "size" << size
                                        << "overlaps another block";
                    continue;
                }
                taken.emplace(start, start + size);
            }
            block = container.sliced(start, size);
            copies.insert({start, size}, block);
        }
        ImageFacts facts;
        facts.version = unsignedAttribute(entry, QStringLiteral("Version"));
        facts.deviceType = int(unsignedAttribute(entry, QStringLiteral("DeviceId")));
        facts.canCount = int(unsignedAttribute(entry, QStringLiteral("Can")));
        facts.flexRayCount = int(unsignedAttribute(entry, QStringLiteral("Fr")));
        // The parser has already resolved the character references, so &#233; arrives as one
        // character.
        facts.type = entry.attribute(QStringLiteral("type"));
        images_.append({facts, block});
    }
    // Ok says that the container was readable, not that it holds images: the list may be empty
    // when the root has no entries or all were skipped.
    return Ok;
}
