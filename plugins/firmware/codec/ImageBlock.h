#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The stored form of one firmware image: the length of the uncompressed image as 4 bytes
// big-endian, then the image as a zlib stream (qCompress's form). Containers move blocks as opaque
// bytes; only a caller that asks for an image's bytes unpacks its block.
class ImageBlock {
public:
    // Compression level 9. An empty image is four zero bytes.
    static QByteArray pack(const QByteArray& image);

    // The image of a block, or empty bytes when the block is shorter than 4 bytes, is not a zlib
    // stream, ends early, or declares more than `limit` bytes. Neither the declared length nor the
    // stream is trusted: memory grows with the output actually produced, and a stream that would
    // produce more than it declared gives empty bytes. A stream ending before the declared length
    // gives what it produced.
    static QByteArray unpack(QByteArrayView block, qsizetype limit);
    // With the block cap every image is held to (iFirmware::kMaxImageBytes).
    static QByteArray unpack(QByteArrayView block);

    // The length the block declares; 0 for a block shorter than 4 bytes.
    static quint32 declaredLength(QByteArrayView block);
};
