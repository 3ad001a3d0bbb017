/*
 * Checks that UsbRequestParser cuts a byte stream into requests however the bytes arrive. Each
 * test builds raw bytes with Message, hands them to feed and pulls results from next, which yields
 * nothing until a request is complete. pendingBytes shows whether input is left over. Each parser
 * is local, so no buffered bytes pass between tests or chunk sizes.
 */
#include "sim/usb/UsbRequestParser.h"
#include "sim/usb/tests/UsbMessages.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tv::usb;
using sim::usb::test::Message;
using sim::usb::ParsedRequest;
using sim::usb::UsbRequestParser;

namespace {

TEST(UsbRequestParser, RequestsComeOutWholeWhateverTheChunks)
{
    const auto read = Message(ReadRequest, 1, 3, 0x104);
    const auto write = Message(WriteRequest, 2, 2, 0x4080, {0xAABBCCDD, 0x11223344});
    const auto argument = Message(ArgumentRequest, 1, 1, 0, {0x5A5A});
    std::vector<uint8_t> all = read;
    all.insert(all.end(), write.begin(), write.end());
    all.insert(all.end(), argument.begin(), argument.end());

    // A chunk of 1 splits every multi-byte field, while all.size() delivers three requests in one
    // feed, so next must be called until it is empty.
    for (size_t chunk : {size_t(1), size_t(5), size_t(12), all.size()}) {
        UsbRequestParser parser;
        std::vector<ParsedRequest> out;
        for (size_t at = 0; at < all.size(); at += chunk) {
            parser.feed({all.data() + at, std::min(chunk, all.size() - at)});
            while (auto p = parser.next())
                out.push_back(*p);
        }
        // Stops here on a wrong count, because the checks below index out[0] to out[2].
        ASSERT_EQ(out.size(), 3u) << chunk;
        EXPECT_EQ(out[0].request.command, ReadRequest);
        EXPECT_EQ(out[0].request.header.words, 3);
        EXPECT_EQ(out[0].request.header.address, 0x104u);
        // A read asks for 3 words but carries none, so header.words and words.size() differ.
        EXPECT_TRUE(out[0].request.words.empty());
        EXPECT_EQ(out[1].request.header.space, 2);
        EXPECT_EQ(out[1].request.words, (std::vector<uint32_t>{0xAABBCCDD, 0x11223344}));
        EXPECT_EQ(out[2].request.words, std::vector<uint32_t>{0x5A5A});
        EXPECT_EQ(parser.pendingBytes(), 0u);
    }
}

TEST(UsbRequestParser, AnIncompleteRequestWaits)
{
    UsbRequestParser parser;
    const auto write = Message(WriteRequest, 1, 2, 0x20, {1, 2});
    parser.feed({write.data(), write.size() - 1});
    EXPECT_FALSE(parser.next());
    parser.feed({write.data() + write.size() - 1, 1});
    EXPECT_TRUE(parser.next());
}

TEST(UsbRequestParser, AWordThatIsNoCommandLosesTheFramingAndDropsWhatCame)
{
    UsbRequestParser parser;
    auto bytes = Message(ReadReply, 1, 1, 0x40); // a reply command is no request
    const auto next = Message(ReadRequest, 1, 1, 0x44);
    // The valid read sits behind the bad message in the same feed, so it is dropped too and must
    // be sent again.
    bytes.insert(bytes.end(), next.begin(), next.end());
    parser.feed(bytes);
    const auto lost = parser.next();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->kind, ParsedRequest::Kind::FramingLost);
    EXPECT_EQ(lost->header.address, 0x40u);
    EXPECT_EQ(parser.pendingBytes(), 0u);
    EXPECT_FALSE(parser.next());
    // The next request after the loss is taken normally.
    parser.feed(next);
    const auto request = parser.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, ParsedRequest::Kind::Request);
}

} // namespace
