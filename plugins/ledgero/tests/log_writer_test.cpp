// The log writer's thread: every byte in order whatever the disk's pace, partial chunks handed
// over on request, and a failed write that ends the writing without holding up the caller.
#include "plugins/ledgero/LogWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Text whose every position tells where it came from.
std::string Pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i * 7 + i / 4099) % 26);
    return text;
}

// Everything that arrives at the read end of a pipe, read in small pieces (a slow disk).
std::string Drain(int fd)
{
    std::string received;
    char piece[1000];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return received;
        received.append(piece, std::size_t(n));
    }
}

TEST(LogWriter, EveryByteArrivesInOrderWhenTheCallerOutrunsTheDisk)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Far more than all chunks together, in pieces of every size up to a line's room.
    const std::string text = Pattern(LogWriter::kChunkSize * LogWriter::kChunks * 3 + 12345);
    std::string received;
    std::thread reader([&] { received = Drain(ends[0]); });
    {
        LogWriter writer(ends[1]);
        std::size_t offset = 0;
        for (std::size_t piece = 1; offset < text.size(); piece = piece % 3072 + 1) {
            const std::size_t n = std::min(piece, text.size() - offset);
            std::copy_n(text.data() + offset, n, writer.reserve(3072));
            writer.commit(n);
            offset += n;
        }
        EXPECT_EQ(writer.finish(), 0);
        EXPECT_FALSE(writer.failed());
        // A pipe read a thousand bytes at a time cannot keep up: the caller waited.
        EXPECT_GT(writer.waits(), 0u);
    }
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST(LogWriter, FlushHandsOverWhatIsFormattedWithoutWaitingForTheEnd)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    LogWriter writer(ends[1]);
    writer.append("first line\n", 11);
    writer.flush();
    char got[11];
    std::size_t have = 0;
    while (have < sizeof got) {
        const ssize_t n = ::read(ends[0], got + have, sizeof got - have);
        ASSERT_GT(n, 0);
        have += std::size_t(n);
    }
    EXPECT_EQ(std::string(got, sizeof got), "first line\n");
    writer.append("second\n", 7);
    EXPECT_EQ(writer.finish(), 0);
    EXPECT_EQ(Drain(ends[0]), "second\n");
    ::close(ends[0]);
}

TEST(LogWriter, AFailedWriteStopsTheWritingAndTheCallerGoesOn)
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LogWriter writer(fd);
    const std::string text = Pattern(LogWriter::kChunkSize * LogWriter::kChunks * 4);
    // More than every chunk: the caller waits for chunks the failed writer gives back.
    writer.append(text.data(), text.size());
    EXPECT_EQ(writer.finish(), ENOSPC);
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_EQ(writer.finish(), ENOSPC);
}

} // namespace
