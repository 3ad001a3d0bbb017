/*
 * Checks the stored form of an image: a four-byte big-endian length, then a zlib stream. Good
 * blocks come from pack; bad ones are built by taking its stream and putting another length in
 * front. Unpacking reports failure as empty bytes. The declared length bounds the output, and the
 * limit in turn bounds the declared length.
 */
#include "interfaces/FirmwareIF.h"
#include "plugins/firmware/codec/ImageBlock.h"
#include "plugins/firmware/tests/FirmwareTestSupport.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The length is written as given, without a look at the stream, so a test can make the two
// disagree.
QByteArray withDeclaredLength(quint32 length, const QByteArray& stream)
{
    QByteArray block(4, '\0');
    qToBigEndian(length, block.data());
    return block + stream;
}

// A raw zlib stream of the bytes (no length in front).
QByteArray zlibStream(const QByteArray& bytes)
{
    return ImageBlock::pack(bytes).mid(4);
}

TEST(ImageBlockTest, PackedImageUnpacksToTheSameBytes)
{
    // The explicit size 14 keeps the zero byte inside the third image (8 + 1 + 5) and leaves out
    // the literal's terminator.
    for (const QByteArray& image : {QByteArray("x"), QByteArray(100000, '\xA5'), QByteArray("firmware\0image", 14)}) {
        const QByteArray block = ImageBlock::pack(image);
        EXPECT_EQ(qFromBigEndian<quint32>(block.constData()), quint32(image.size())) << "length first, big-endian";
        EXPECT_EQ(ImageBlock::declaredLength(block), quint32(image.size()));
        EXPECT_EQ(block, qCompress(image, 9)) << "the stored form is qCompress's";
        EXPECT_EQ(ImageBlock::unpack(block), image);
        EXPECT_EQ(qUncompress(block), image);
    }
}

TEST(ImageBlockTest, EmptyImageIsFourZeroBytes)
{
    // An empty image has no stream at all. Its unpacked result is the same as that of a failure,
    // so the bytes alone cannot tell them apart.
    EXPECT_EQ(ImageBlock::pack(QByteArray()), QByteArray(4, '\0'));
    EXPECT_TRUE(ImageBlock::unpack(QByteArray(4, '\0')).isEmpty());
}

// Blocks that give empty image bytes.
struct Invalid {
    const char* what;
    QByteArray block;
};

TEST(ImageBlockTest, BlocksThatDoNotUnpackGiveEmptyBytes)
{
    const QByteArray image(5000, 'z');
    const QByteArray stream = zlibStream(image);
    // A zlib stream ends in a four-byte checksum, which chopped(4) removes. Length 4999 is one
    // byte too little for the 5000 held. The last two streams are whole and shorter than declared,
    // which is otherwise allowed, so the declared length alone rejects them.
    const QList<Invalid> cases = {
        {"empty", QByteArray()},
        {"three bytes", QByteArray("\0\0\1", 3)},
        {"length without stream", withDeclaredLength(10, {})},
        {"not a zlib stream", withDeclaredLength(10, "not a zlib stream")},
        {"stream cut short", withDeclaredLength(5000, stream.left(stream.size() / 2))},
        {"stream without its check", withDeclaredLength(5000, stream.chopped(4))},
        {"stream longer than declared", withDeclaredLength(4999, stream)},
        {"stream declared empty", withDeclaredLength(0, stream)},
        {"declared 0xFFFFFFF0 on a tiny stream", withDeclaredLength(0xFFFFFFF0, zlibStream("tiny"))},
        {"declared one above the cap",
         withDeclaredLength(quint32(iFirmware::kMaxImageBytes + 1), zlibStream(QByteArray(16, 'a')))},
    };
    for (const Invalid& c : cases)
        EXPECT_TRUE(ImageBlock::unpack(c.block).isEmpty()) << c.what;
}

TEST(ImageBlockTest, BombGivesEmptyBytes)
{
    // 4 MiB of zeros in a few KiB, declaring far less.
    const QByteArray stream = zlibStream(QByteArray(4 << 20, '\0'));
    // Makes sure the stream really is tiny for the 4194304 bytes it expands to.
    ASSERT_LT(stream.size(), 8 * 1024);
    EXPECT_TRUE(ImageBlock::unpack(withDeclaredLength(1024, stream)).isEmpty());
    // A declared length at the limit bounds the output just the same (the limit stands in for the
    // 64 MiB cap, which the same code holds).
    EXPECT_TRUE(ImageBlock::unpack(withDeclaredLength(1 << 20, stream), 1 << 20).isEmpty());
    // With room for all of it the same stream unpacks, so the refusals above come from the bound
    // and not from a damaged stream.
    EXPECT_EQ(ImageBlock::unpack(withDeclaredLength(4 << 20, stream), 4 << 20), QByteArray(4 << 20, '\0'));
}

TEST(ImageBlockTest, LimitBoundsTheDeclaredLength)
{
    const QByteArray block = ImageBlock::pack(QByteArray(100, 'q'));
    EXPECT_EQ(ImageBlock::unpack(block, 100), QByteArray(100, 'q'));
    // The limit is inclusive: 100 bytes pass at 100 and fail at 99.
    EXPECT_TRUE(ImageBlock::unpack(block, 99).isEmpty());
}

TEST(ImageBlockTest, ShorterStreamGivesWhatItHolds)
{
    // As qUncompress: the declared length is room, not a promise.
    EXPECT_EQ(ImageBlock::unpack(withDeclaredLength(100, zlibStream("abc"))), "abc");
    EXPECT_EQ(ImageBlock::unpack(withDeclaredLength(100, zlibStream("abc") + "trailing")), "abc");
}

TEST(ImageBlockTest, LargeImageUnpacksAcrossOutputGrowth)
{
    // Seven bytes past 3 MiB, so the output does not end on a round size. The varying content (0,
    // 221, 187 and so on) lets the comparison see more than the length.
    QByteArray image(3 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 7919) >> 3);
    EXPECT_EQ(ImageBlock::unpack(ImageBlock::pack(image)), image);
}

} // namespace
