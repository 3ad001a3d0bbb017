// A data trace's text log under the worst-case mix (FlexRay frames with payload and null frames on
// both channels, transmit acknowledges, CAN data and error packets): the Logger taking a run of
// 1 million records and writing them to a file in a temporary folder, from its start to its stop
// (the writer has written and closed everything), in wall time.
//
// Floor: 2 million lines per second in wall time, with the formatting and the hand-off in the
// calling thread and the writer thread keeping up: caller_cpu_share, the calling thread's CPU time
// over the wall time of its writes, stays near 1 when it never waits for a free chunk (a loaded
// machine that takes the CPU away lowers it too); drain_ms is what the writer has left at the
// stop; the logger's loop over its writer alone counts the caller's waits for a free chunk. Beside
// it in the same run: the lines alone formatted into a buffer as the logger formats them,
// TarvicPacket::logLine (a QString per line), and memcpy of the same bytes.
#include "plugins/ledgero/LogWriter.h"
#include "plugins/ledgero/Logger.h"
#include "plugins/ledgero/tests/TraceRecords.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>

namespace {

constexpr uint32_t kRecords = 1 << 16; // distinct records, each run takes them kRounds times
constexpr int kRounds = 16;            // a run: 1,048,576 lines

QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "bench_trace_log";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

const std::vector<TarvicPacket>& Records()
{
    static const std::vector<TarvicPacket> records = [] {
        std::vector<TarvicPacket> list;
        list.reserve(kRecords);
        for (uint32_t k = 0; k < kRecords; ++k)
            list.push_back(tracetest::KeyedRecord(k, k / 4096));
        return list;
    }();
    return records;
}

// The bytes of one run's lines, as the file holds them after the header.
const std::vector<char>& Text()
{
    static const std::vector<char> text = [] {
        std::vector<char> bytes;
        char line[TarvicPacket::kLogLineCapacity];
        for (const TarvicPacket& record : Records()) {
            const std::size_t n = record.writeLogLine(line);
            bytes.insert(bytes.end(), line, line + n);
        }
        return bytes;
    }();
    return text;
}

double ThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
    state.counters["bytes_per_line"] = double(Text().size()) / kRecords;
}

void BM_LoggerToFile(benchmark::State& state)
{
    Application();
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.log");
    Logger logger;
    QDomDocument document;
    QDomElement element = document.createElement("Logger");
    element.setAttribute("path", path);
    element.setAttribute("enabled", 1);
    logger.load(element);
    std::vector<TarvicPacket> records = Records();
    double callerSeconds = 0;
    double writeSeconds = 0;
    double drainSeconds = 0;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (auto _ : state) {
        const auto start = Clock::now();
        if (logger.start() != 0) {
            state.SkipWithError(logger.errorString().toStdString().c_str());
            return;
        }
        const double cpuStart = ThreadSeconds();
        for (int round = 0; round < kRounds; ++round) {
            for (TarvicPacket& record : records)
                logger.write(&record);
        }
        callerSeconds += ThreadSeconds() - cpuStart;
        const auto written = Clock::now();
        logger.stop();
        writeSeconds += seconds(written - start);
        drainSeconds += seconds(Clock::now() - written);
    }
    if (!logger.errorString().isEmpty()
        || QFileInfo(path).size() != qint64(Text().size() * kRounds + strlen(Logger::kHeader))) {
        state.SkipWithError("the file does not hold every line");
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords * kRounds);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()) * kRounds);
    state.counters["bytes_per_line"] = double(Text().size()) / kRecords;
    state.counters["caller_cpu_share"] = callerSeconds / writeSeconds;
    state.counters["drain_ms"] = drainSeconds * 1000 / double(state.iterations());
}
BENCHMARK(BM_LoggerToFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The logger's own loop over its writer, to count how often the caller waited for a free chunk.
void BM_WriterToFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("writer.log"));
    const std::vector<TarvicPacket>& records = Records();
    std::size_t waits = 0;
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        LogWriter writer(fd);
        for (int round = 0; round < kRounds; ++round) {
            for (const TarvicPacket& record : records) {
                char* line = writer.reserve(TarvicPacket::kLogLineCapacity);
                writer.commit(record.writeLogLine(line));
            }
        }
        if (writer.finish() != 0) {
            state.SkipWithError("a write failed");
            return;
        }
        waits += writer.waits();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords * kRounds);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()) * kRounds);
    state.counters["chunks_per_run"] = double(Text().size()) * kRounds / LogWriter::kChunkSize;
    state.counters["waits_per_run"] = double(waits) / double(state.iterations());
}
BENCHMARK(BM_WriterToFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The logger's formatting alone: every line into one reused buffer.
void BM_FormatLines(benchmark::State& state)
{
    const std::vector<TarvicPacket>& records = Records();
    std::vector<char> buffer(TarvicPacket::kLogLineCapacity);
    for (auto _ : state) {
        for (const TarvicPacket& record : records) {
            benchmark::DoNotOptimize(record.writeLogLine(buffer.data()));
            benchmark::ClobberMemory();
        }
    }
    Report(state);
}
BENCHMARK(BM_FormatLines)->Unit(benchmark::kMillisecond);

// What a log line costs as a QString.
void BM_LogLineQString(benchmark::State& state)
{
    const std::vector<TarvicPacket>& records = Records();
    for (auto _ : state) {
        for (const TarvicPacket& record : records) {
            const QString line = record.logLine();
            benchmark::DoNotOptimize(line.constData());
        }
    }
    Report(state);
}
BENCHMARK(BM_LogLineQString)->Unit(benchmark::kMillisecond);

// The least the bytes could cost: copying one run's text.
void BM_MemcpyText(benchmark::State& state)
{
    const std::vector<char>& text = Text();
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_MemcpyText)->Unit(benchmark::kMillisecond);

} // namespace
