#pragma once

#include "plugins/firmware/codec/ImageFacts.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// A ".fwf" firmware container: the MD5 digest of everything after it (16 bytes), the header length
// N (4 bytes little-endian), an XML header of N bytes listing the images, then the images' stored
// blocks back to back. The digest is the file's only check: it finds damage, it proves nothing
// about who made the file.
//
// Written by hand, one image:
//
//     FirmwareContainer().addImage(bytes, {0x06010009, 9, 1, 0, "rbf"}).build()
//
// Read:
//
//     FirmwareContainer container;
//     if (container.read(bytes) == FirmwareContainer::Ok) use(container.images());
class FirmwareContainer {
public:
    struct Image {
        ImageFacts facts;
        // Stored form (ImageBlock): moved unchanged, never unpacked here.
        QByteArray block;

        bool operator==(const Image&) const = default;
    };

    enum Result {
        Ok = 0,
        // Shorter than the digest and header length, digest mismatch, or a header length beyond the
        // end of the container or above kMaxHeaderBytes.
        Damaged = -1,
        // The header is not well-formed XML (an empty header neither), or is refused before it is
        // parsed (see read).
        HeaderNotXml = -2,
    };

    // The digest and the header length.
    static constexpr qsizetype kPrefixBytes = 20;
    // The longest header read; a longer one is damage. Headers list a handful of images in a few
    // hundred bytes.
    static constexpr quint32 kMaxHeaderBytes = 1024 * 1024;
    // The deepest nesting of elements a header may have, the root counted, and the most attributes
    // on one element. A container nests two levels (the root, its images) and gives an image seven
    // attributes; elements one level deeper are passed over, so there is room above both. The tree
    // of a header within them is freed by a recursion of a few frames.
    static constexpr int kMaxHeaderDepth = 8;
    static constexpr int kMaxHeaderAttributes = 64;
    // The most elements a header may have, the root counted. The shortest entry read as an image,
    // <Image offset="0" size="0"/>, takes 28 bytes, so a header within kMaxHeaderBytes lists at
    // most 37,447 images (the writer's entries take 78 bytes and more: 13,442 at most). A header
    // of more elements is refused before any document is built: each element costs the XML
    // reader time and memory, and 1 MiB holds 262,000 empty ones.
    static constexpr int kMaxHeaderElements = 65536;
    // The most memory a header's document may take, in bytes of the heap, as checkXmlBounds weighs
    // it (XmlBounds.h: what Qt's document holds for each kind of node and each string). The
    // largest header the writer writes fills kMaxHeaderBytes with 13,442 entries of seven
    // attributes whose values are all "0" and the type empty (longer values make fewer entries
    // and a lighter header): it weighs 70,329,024 bytes, and its document holds 70,334,320 (glibc's
    // heap in use, mallinfo2, before and after). The bound is that weight rounded up to 100 KB;
    // the shortest entry read, <Image offset="0" size="0"/>, weighs 2,976, so a header lists at
    // most 23,655 of them, while 1 MiB holds 37,447 (111 MB).
    static constexpr qint64 kMaxHeaderCost = 70400000;

    FirmwareContainer() = default;
    // The images added one by one (addBlock).
    explicit FirmwareContainer(const QList<Image>& images);

    // Appends an image from its uncompressed bytes (packed at level 9). An image whose type text a
    // container cannot carry (ImageFacts::typeNotWritable) is refused: nothing is appended and
    // errorString() says why, so a container is never written that its own reader refuses.
    FirmwareContainer& addImage(const QByteArray& image, const ImageFacts& facts);
    // Appends an image from its stored block, taken unchanged; refused as addImage refuses.
    FirmwareContainer& addBlock(const QByteArray& block, const ImageFacts& facts);
    const QList<Image>& images() const { return images_; }
    void clear() { images_.clear(); }

    // The whole container.
    QByteArray build() const;
    // A container of any header text and data area: digest, length, header, data. Tests and tools
    // use it to write containers the writer never makes.
    static QByteArray assemble(QByteArrayView header, QByteArrayView data);
    // The header text as build writes it: no XML declaration, attributes in the fixed order
    // offset, size, Version, DeviceId, Can, Fr, type, one space of indentation, a line feed after
    // every line. Every character outside printable ASCII is written as a character reference, so
    // the text is the same in UTF-8 and in Latin-1.
    QByteArray header() const;

    // Replaces the images by the container's. The header is read as Latin-1 up to its first zero
    // byte; every direct child element "Image" of the root, whatever the root's name, is an image.
    // An entry without offset and size is skipped; so is one whose block would lie outside the
    // container or that has a negative offset or size, and one whose block overlaps an earlier,
    // different block; entries naming the same block share one copy of it. Before the header is
    // parsed, a walk over its text (checkXmlBounds) refuses as HeaderNotXml a header whose document
    // type declares anything (entities, attribute lists, elements): no container declares anything,
    // and a few kilobytes of entity references, or of elements given a long attribute default,
    // expand to gigabytes of text; one whose elements nest deeper than kMaxHeaderDepth or that
    // has an element of more than kMaxHeaderAttributes attributes, which the XML reader takes
    // minutes over or frees with a recursion that overflows the stack; and one of more than
    // kMaxHeaderElements elements or whose document would take more than kMaxHeaderCost. A result
    // other than Ok leaves no image.
    Result read(const QByteArray& container);
    // Why the last read failed, or why an image was refused since; empty after a read that
    // succeeded.
    QString errorString() const { return error_; }

private:
    Result fail(Result result, const QString& reason);

    QList<Image> images_;
    QString error_;
};
