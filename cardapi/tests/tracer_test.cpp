/*
 * Checks the tracer tree from name lookup to the finished line: a trace call is held against the
 * tracer's level, formatted with time, level and name, and handed to the outputs the tracer holds.
 * Tracers live in one process-wide tree and outlast the test that made them, so tests work under
 * their own name, and those that change a shared tracer or the debug hook put it back. A fixed
 * clock lets lines be compared as whole strings. The file tests add a scratch directory and read
 * back what reached the disk.
 */
#include "cardapi/core/TraceEntry.h"
#include "cardapi/core/Tracer.h"

#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using tv::Tracer;

namespace {

// Keeps the written lines in memory. Only Write takes the lock; tests read the lines directly,
// which works because they trace to this output from their own thread.
class CaptureOutput : public tv::TracerOutput {
public:
    void Write(const char* line) override
    {
        std::lock_guard lock(m);
        lines.emplace_back(line);
    }
    bool Open(const char*) override { return true; }
    const char* GetKindName() const override { return "Capture"; }
    std::string GetFileName() const override { return {}; }

    std::mutex m;
    std::vector<std::string> lines;
};

tv::TraceTime FixedClock()
{
    // Values shorter than their field make the zero padding visible: 3, 7 and 45 must come out as
    // 03, 07 and 045.
    return {14, 3, 7, 45};
}

class TracerTest : public ::testing::Test {
protected:
    // SetTraceClock hands back the clock it replaces, kept so that TearDown can restore it.
    void SetUp() override { previous_ = tv::SetTraceClock(&FixedClock); }
    void TearDown() override { tv::SetTraceClock(previous_); }

    // Every test works in its own part of the process-wide tree.
    Tracer* Fresh(const std::string& name) { return Tracer::Get(std::string(test_info()->name()) + "." + name); }
    // In LevelGating, Fresh("t0") gives LevelGating.t0. gtest has no current test outside a
    // running one, so the result would be null there.
    static const ::testing::TestInfo* test_info() { return ::testing::UnitTest::GetInstance()->current_test_info(); }

    tv::TraceClock previous_ = nullptr;
};

TEST_F(TracerTest, LevelNamesAndOutputKindNames)
{
    const std::pair<int32_t, const char*> levels[] = {{0, "DEBUG"}, {1, "INFO"},    {2, "WARN"}, {3, "ERROR"},
                                                      {4, "FATAL"}, {5, ""},        {6, ""},     {-1, ""},
                                                      {7, ""},      {INT32_MIN, ""}};
    for (auto [level, name] : levels)
        EXPECT_STREQ(tv::LevelName(level), name) << level;
    const std::pair<int32_t, const char*> kinds[] = {{0, "None"}, {1, "Debug"}, {2, "File"}, {3, "None"}, {-1, "None"}};
    for (auto [index, name] : kinds)
        EXPECT_STREQ(tv::OutputKindName(index), name) << index;
}

TEST_F(TracerTest, LevelGating)
{
    using Entry = void (*)(Tracer*, const char*, ...);
    const Entry entries[] = {tv::TraceDebug, tv::TraceInfo, tv::TraceWarn, tv::TraceError, tv::TraceFatal};
    struct Case {
        int32_t level;
        bool withOutput;
        const char* written; // one letter per entry point DEBUG..FATAL
    };
    // A message passes when its level is at least the tracer's: at 3, ERROR (3) and FATAL (4)
    // pass, giving ---EF.
    const Case cases[] = {
        {6, true, "-----"}, // a new tracer's level writes nothing
        {5, true, "-----"},  {4, true, "----F"},  {3, true, "---EF"},
        {0, true, "DIWEF"},  {-1, true, "DIWEF"}, // negative lets everything through
        {0, false, "-----"},                      // no output, nothing written
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs a new tracer, because level and outputs would carry over from the case
        // before.
        Tracer* t = Fresh("t" + std::to_string(n++));
        auto out = std::make_shared<CaptureOutput>();
        if (c.withOutput)
            Tracer::AddOutput(t, out);
        Tracer::SetLevel(t, c.level);
        std::string written;
        for (size_t i = 0; i < 5; ++i) {
            size_t before = out->lines.size();
            entries[i](t, "m%zu", i);
            written += out->lines.size() > before ? "DIWEF"[i] : '-';
        }
        EXPECT_EQ(written, c.written) << "level " << c.level;
    }
}

TEST_F(TracerTest, NewTracerWritesNothingByDefault)
{
    Tracer* t = Fresh("quiet");
    // A new tracer copies its parent's level and outputs, so these defaults hold only while no
    // test changes the root.
    EXPECT_EQ(Tracer::GetLevel(t), tv::LevelOff);
    EXPECT_FALSE(Tracer::GetFollowParent(t));
    EXPECT_TRUE(Tracer::GetOutputs(t).empty());
    EXPECT_FALSE(Tracer::IsEnabled(t, tv::LevelFatal));
}

TEST_F(TracerTest, NameResolution)
{
    struct Case {
        std::string name;
        std::string fullName;
    };
    const std::string base = test_info()->name();
    const Case cases[] = {
        {base + ".a.b.c", base + ".a.b.c"},
        {base + ".a", base + ".a"},
        {base + ".trailing.", base + ".trailing."}, // a child with an empty short name
        {base + ".x..y", base + ".x."},             // an empty component ends the walk
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tracer::GetFullName(Tracer::Get(c.name)), c.fullName) << c.name;

    EXPECT_EQ(Tracer::Get(""), Tracer::GetRoot());
    EXPECT_EQ(Tracer::GetFullName(Tracer::GetRoot()), "");
    EXPECT_EQ(Tracer::Get(base + ".a.b"), Tracer::Get(base + ".a.b"));
    EXPECT_EQ(Tracer::GetChildNames(Tracer::Get(base + ".a")), std::vector<std::string>{base + ".a.b"});
    EXPECT_EQ(Tracer::GetChildNames(Tracer::Get(base)),
              (std::vector<std::string>{base + ".a", base + ".trailing", base + ".x"}));
    // The repeated lookups above must not have made new nodes, or the count would exceed 7. For
    // .x..y the walk stops at the empty name, so y is never made.
    EXPECT_EQ(Tracer::CountDescendants(Tracer::Get(base)), 7u); // a, a.b, a.b.c, trailing, "", x, ""
    EXPECT_NE(Tracer::Get("Case.Sensitive"), Tracer::Get("case.sensitive"));
}

TEST_F(TracerTest, ChannelsShareTheLibraryTracer)
{
    Tracer* common = tvb::GetCommonTracer();
    EXPECT_EQ(common, tvb::GetCommonTracer());
    EXPECT_EQ(Tracer::GetFullName(common), "tvBase.COMMON");
    EXPECT_EQ(Tracer::GetFullName(tvb::GetCardTracer()), "tvBase.TARVIC");
    EXPECT_EQ(Tracer::GetFullName(tvb::GetFtdiTracer()), "tvBase.FTDI_ApiWrap");
    Tracer* base = Tracer::Get("tvBase");
    EXPECT_EQ(Tracer::GetFullName(base), "tvBase");
    // Children come in creation order, here the order of the calls above. A test run earlier in
    // this process that adds another child to tvBase would break the comparison.
    EXPECT_EQ(Tracer::GetChildNames(base),
              (std::vector<std::string>{"tvBase.COMMON", "tvBase.TARVIC", "tvBase.FTDI_ApiWrap"}));
}

TEST_F(TracerTest, NewChildTakesParentLevelAndOutputsButFollowsOnlyWithFlag)
{
    Tracer* parent = Fresh("p");
    auto out = std::make_shared<CaptureOutput>();
    Tracer::SetLevel(parent, 0);
    Tracer::AddOutput(parent, out);

    // Created after the parent was set up, so both start with copies of its level 0 and its one
    // output.
    Tracer* follower = Fresh("p.follower");
    Tracer* loner = Fresh("p.loner");
    EXPECT_EQ(Tracer::GetLevel(loner), 0);
    EXPECT_EQ(Tracer::GetOutputs(loner).size(), 1u);
    Tracer::SetFollowParent(follower, true);
    Tracer* grandchild = Fresh("p.follower.g");
    Tracer::SetFollowParent(grandchild, true);

    // The change travels through follower to grandchild, since both have the flag; loner keeps
    // what it copied at creation.
    Tracer::SetLevel(parent, 3);
    auto second = std::make_shared<CaptureOutput>();
    Tracer::AddOutput(parent, second);

    struct Expect {
        Tracer* t;
        int32_t level;
        size_t outputs;
    };
    for (auto [t, level, outputs] :
         {Expect{parent, 3, 2}, Expect{follower, 3, 2}, Expect{grandchild, 3, 2}, Expect{loner, 0, 1}}) {
        EXPECT_EQ(Tracer::GetLevel(t), level) << Tracer::GetFullName(t);
        EXPECT_EQ(Tracer::GetOutputs(t).size(), outputs) << Tracer::GetFullName(t);
    }

    // An output already held is still passed on to followers that lack it.
    Tracer* late = Fresh("p.late");
    // The new tracer copied both outputs from the parent. Taking one away leaves a gap that adding
    // to the parent must fill, although the parent's own list stays at two.
    Tracer::RemoveOutput(late, out.get());
    Tracer::SetFollowParent(late, true);
    Tracer::AddOutput(parent, out);
    EXPECT_EQ(Tracer::GetOutputs(parent).size(), 2u);
    EXPECT_EQ(Tracer::GetOutputs(late).size(), 2u);
}

TEST_F(TracerTest, OutputsAreListedOnceAndRemovedFromOneTracerOnly)
{
    Tracer* parent = Fresh("r");
    Tracer* child = Fresh("r.c");
    Tracer::SetFollowParent(child, true);
    auto a = std::make_shared<CaptureOutput>();
    auto b = std::make_shared<CaptureOutput>();
    Tracer::AddOutput(parent, a);
    Tracer::AddOutput(parent, b);
    // Adding an output again neither lists it twice nor moves it to the end.
    Tracer::AddOutput(parent, a);
    ASSERT_EQ(Tracer::GetOutputs(parent).size(), 2u);
    EXPECT_EQ(Tracer::GetOutputs(parent)[0], a);

    auto stranger = std::make_shared<CaptureOutput>();
    Tracer::RemoveOutput(parent, stranger.get());
    EXPECT_EQ(Tracer::GetOutputs(parent).size(), 2u);

    Tracer::RemoveOutput(parent, a.get());
    EXPECT_EQ(Tracer::GetOutputs(parent), std::vector<std::shared_ptr<tv::TracerOutput>>{b});
    EXPECT_EQ(Tracer::GetOutputs(child).size(), 2u) << "removal is not passed on";
}

TEST_F(TracerTest, LineFormat)
{
    Tracer* t = Tracer::Get("tvBase.COMMON");
    auto out = std::make_shared<CaptureOutput>();
    Tracer::SetLevel(t, 0);
    Tracer::AddOutput(t, out);
    tv::TraceDebug(t, "[Common::Open] card %d of %s", 3, "two");
    tv::TraceError(t, "%s", "");
    // Undone before the first ASSERT, which leaves the test at once on failure and would skip the
    // cleanup of this shared tracer.
    Tracer::RemoveOutput(t, out.get());
    Tracer::SetLevel(t, tv::LevelOff);
    ASSERT_EQ(out->lines.size(), 2u);
    EXPECT_EQ(out->lines[0], "TARVIC: [14:03:07.045] DEBUG tvBase.COMMON - [Common::Open] card 3 of two\n");
    // An empty message still gives a line, which then ends with the separator.
    EXPECT_EQ(out->lines[1], "TARVIC: [14:03:07.045] ERROR tvBase.COMMON - \n");
}

TEST_F(TracerTest, LineLengthLimits)
{
    Tracer* t = Fresh("long");
    auto out = std::make_shared<CaptureOutput>();
    Tracer::SetLevel(t, 0);
    Tracer::AddOutput(t, out);
    const std::string prefix = "TARVIC: [14:03:07.045] INFO " + Tracer::GetFullName(t) + " - ";
    struct Case {
        size_t messageLength;
        size_t lineLength; // before the newline
    };
    // A line holds at most 1022 characters and the newline. The prefix here has 52, so 970 message
    // characters fit whole and the 971st is cut.
    const Case cases[] = {
        {10, prefix.size() + 10},
        {1021 - prefix.size(), 1021},
        {1022 - prefix.size(), 1022},
        {1023 - prefix.size(), 1022}, // fits the buffer but leaves no room for the newline
        {5000, 1022},
    };
    for (const Case& c : cases) {
        out->lines.clear();
        tv::TraceInfo(t, "%s", std::string(c.messageLength, 'm').c_str());
        ASSERT_EQ(out->lines.size(), 1u);
        const std::string& line = out->lines[0];
        EXPECT_EQ(line.size(), c.lineLength + 1) << c.messageLength;
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0);
    }

    // A name so long that the prefix fills the buffer still gives a cut, terminated line.
    Tracer* huge = Fresh(std::string(2000, 'n'));
    Tracer::SetLevel(huge, 0);
    Tracer::AddOutput(huge, out);
    out->lines.clear();
    tv::TraceInfo(huge, "lost");
    ASSERT_EQ(out->lines.size(), 1u);
    // These are 1022 characters of the prefix and the newline; nothing of the message is left.
    EXPECT_EQ(out->lines[0].size(), 1023u);
}

TEST_F(TracerTest, FormatStringAndTraceEntry)
{
    EXPECT_EQ(tv::FormatString("[%s::%s] %s", "CCFlexRay", "Start", "ok"), "[CCFlexRay::Start] ok");
    // 600 characters are cut to 511, a tighter limit than a trace line has.
    EXPECT_EQ(tv::FormatString("%s", std::string(600, 'x').c_str()).size(), 511u);

    Tracer* t = Fresh("scope");
    auto out = std::make_shared<CaptureOutput>();
    Tracer::SetLevel(t, 0);
    Tracer::AddOutput(t, out);
    {
        // The block ends the entry before the lines are counted: Begin and the end of the scope
        // write one line each, so two entries give four.
        TraceEntry entry(t);
        entry.Begin("[Common::%s]", "Open");
    }
    {
        TraceEntry entry(t);
        entry.Begin("%s", std::string(3000, 's').c_str());
    }
    ASSERT_EQ(out->lines.size(), 4u);
    EXPECT_NE(out->lines[0].find(" - [Common::Open] started.\n"), std::string::npos);
    EXPECT_NE(out->lines[1].find(" - [Common::Open] finished.\n"), std::string::npos);
    EXPECT_EQ(out->lines[2].size(), 1023u);
}

TEST_F(TracerTest, DebugOutputGoesToThePlatformDebugOutput)
{
    std::vector<std::string> seen;
    std::mutex m;
    // The hook refers to local variables, so it must be taken out before they go out of scope.
    platform::setDebugOutputHook([&](std::string_view s) {
        std::lock_guard lock(m);
        seen.emplace_back(s);
    });
    auto debug = tv::DebugOutput::Instance();
    EXPECT_EQ(debug, tv::DebugOutput::Instance());
    EXPECT_STREQ(debug->GetKindName(), "Debug");
    EXPECT_TRUE(debug->Open("/ignored"));
    EXPECT_EQ(debug->GetFileName(), "");

    Tracer* t = Fresh("dbg");
    Tracer::SetLevel(t, 2);
    Tracer::AddOutput(t, debug);
    tv::TraceWarn(t, "w");
    tv::TraceInfo(t, "i");
    Tracer::RemoveOutput(t, debug.get());
    platform::setDebugOutputHook({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "TARVIC: [14:03:07.045] WARN " + Tracer::GetFullName(t) + " - w\n");
}

class FileOutputTest : public TracerTest {
protected:
    void SetUp() override
    {
        TracerTest::SetUp();
        // The process id keeps parallel runs apart; clearing the directory first removes what an
        // aborted run may have left under the same id.
        dir_ = fs::path(::testing::TempDir()) / ("tracer_files_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        fs::remove_all(dir_);
        TracerTest::TearDown();
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

TEST_F(FileOutputTest, SharedFileReceivesWholeLinesWithCrLf)
{
    auto file = std::make_shared<tv::FileOutput>();
    const fs::path path = dir_ / "logs" / "trace.log"; // one missing directory level is made
    EXPECT_TRUE(file->Open(path.c_str()));
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->GetFileName(), path.string());

    Tracer* a = Fresh("a");
    Tracer* b = Fresh("b");
    for (Tracer* t : {a, b}) {
        Tracer::SetLevel(t, 0);
        Tracer::AddOutput(t, file);
    }
    // Two threads share one output through different tracers, so messages stay whole only if the
    // output writes each of them in one piece.
    std::vector<std::thread> threads;
    for (Tracer* t : {a, b})
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                tv::TraceInfo(t, "line %d\nsecond half", i);
        });
    for (auto& th : threads)
        th.join();
    // Buffered text reaches the disk at the latest when the output is destroyed, so each holder
    // must let go before the file is read.
    Tracer::RemoveOutput(a, file.get());
    Tracer::RemoveOutput(b, file.get());
    std::weak_ptr<tv::TracerOutput> weak = file;
    file.reset();
    EXPECT_TRUE(weak.expired()) << "a file output ends with its last holder";

    const std::string text = Read(path);
    std::istringstream in(text);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        // Messages of the two threads may alternate in any order, but their halves must stay
        // paired. The line break inside each message gives 2 threads x 500 calls x 2 = 2000 lines.
        if (lines % 2 == 0)
            EXPECT_EQ(line.rfind("TARVIC: [14:03:07.045] INFO ", 0), 0u) << line;
        else
            EXPECT_EQ(line, "second half\r");
    }
    EXPECT_EQ(lines, 2 * 1000);
}

TEST_F(FileOutputTest, AppendsAndReopensOnlyForANewPath)
{
    const fs::path first = dir_ / "first.log";
    {
        // The temporary stream closes at the end of the statement, so the old text is on disk
        // before Open appends to the file.
        std::ofstream(first, std::ios::binary) << "old\r\n";
    }
    tv::FileOutput file;
    file.Open(first.c_str());
    file.Write("one\n");
    file.Open(first.c_str()); // same path: neither closed nor reopened, nothing flushed
    // The line just written is still buffered; seeing it here would mean that the second Open had
    // closed or flushed the file.
    EXPECT_EQ(Read(first), "old\r\n");
    const fs::path second = dir_ / "second.log";
    // A new path closes the first file, which writes out its buffered line.
    file.Open(second.c_str());
    EXPECT_EQ(Read(first), "old\r\none\r\n");
    file.Write("two\n");
    file.Flush();
    EXPECT_EQ(Read(second), "two\r\n");
}

TEST_F(FileOutputTest, UnsafeOrUnreachablePathsLeaveTheOutputClosed)
{
    const fs::path victim = dir_ / "victim";
    {
        std::ofstream(victim) << "keep";
    }
    fs::create_symlink(victim, dir_ / "link.log");
    ::mkfifo((dir_ / "fifo.log").c_str(), 0600);
    const fs::path paths[] = {
        dir_ / "link.log",                     // final symbolic link
        dir_,                                  // a directory
        dir_ / "fifo.log",                     // not a regular file
        dir_ / "missing" / "deeper" / "x.log", // only one directory level is made
    };
    // Opening a FIFO for writing normally waits for a reader. There is none here, so an open that
    // waited would hang this test.
    for (const fs::path& p : paths) {
        tv::FileOutput file;
        // Open reports true even when nothing was opened; only IsOpen tells. The path is kept all
        // the same, and a second Open with it does not try again.
        EXPECT_TRUE(file.Open(p.c_str())) << p;
        EXPECT_FALSE(file.IsOpen()) << p;
        EXPECT_EQ(file.GetFileName(), p.string());
        file.Write("dropped\n");
        file.Flush();
        EXPECT_TRUE(file.Open(p.c_str())) << "the same path is not tried again";
        EXPECT_FALSE(file.IsOpen());
    }
    // Unchanged content shows that the symbolic link was not followed.
    EXPECT_EQ(Read(victim), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "missing" / "deeper"));
}

} // namespace
