#include "plugins/firmware/codec/ImageBlock.h"

#include "interfaces/FirmwareIF.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr qsizetype kLengthBytes = 4;
// The first output buffer; it doubles while the stream produces more.
constexpr qsizetype kFirstOutputBytes = 64 * 1024;

// Frees the stream state however unpack leaves.
struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit(&stream) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

} // namespace

QByteArray ImageBlock::pack(const QByteArray& image)
{
    return qCompress(image, 9);
}

quint32 ImageBlock::declaredLength(QByteArrayView block)
{
    if (block.size() < kLengthBytes)
        return 0;
    return qFromBigEndian<quint32>(block.data());
}

QByteArray ImageBlock::unpack(QByteArrayView block)
{
    return unpack(block, iFirmware::kMaxImageBytes);
}

QByteArray ImageBlock::unpack(QByteArrayView block, qsizetype limit)
{
    const qsizetype declared = declaredLength(block);
    if (declared == 0 || declared > limit)
        return {};
    const QByteArrayView stream = block.sliced(kLengthBytes);
    // zlib counts input in 32 bits; a block that long comes from no container.
    if (stream.size() > qsizetype(std::numeric_limits<uInt>::max()))
        return {};

    Inflater inflater;
    if (!inflater.ready)
        return {};
    z_stream& z = inflater.stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());

    // One byte beyond the declared length: a stream that writes it produces more than it declared.
    const qsizetype ceiling = declared + 1;
    QByteArray out;
    qsizetype produced = 0;
    for (qsizetype capacity = std::min(ceiling, kFirstOutputBytes);; capacity = std::min(ceiling, capacity * 2)) {
        out.resize(capacity);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = uInt(capacity - produced);
        const int result = inflate(&z, Z_NO_FLUSH);
        produced = capacity - qsizetype(z.avail_out);
        if (produced > declared)
            return {};
        if (result == Z_STREAM_END)
            break;
        // Z_OK and Z_BUF_ERROR with room left mean the input ran out before the stream ended.
        if ((result != Z_OK && result != Z_BUF_ERROR) || z.avail_out != 0)
            return {};
    }
    out.truncate(produced);
    return out;
}
