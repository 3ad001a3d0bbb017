#include "cardapi/core/TracerSettings.h"

#include "platform/DebugOutput.h"
#include "platform/RuntimeDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using tv::Tracer;

namespace {

constexpr const char* kPeerVariable = "TV_TRACER_SETTINGS_PEER";
constexpr size_t kRecord = sizeof(TracerSettingsRecord);

std::string BlockName(const char* what)
{
    static int serial = 0;
    return std::string("tvtest_tracers_") + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
}

void RemoveBlockFiles(const std::string& name)
{
    if (auto dir = platform::runtimeDirectory()) {
        ::unlink((*dir + "/" + name + "_mmf").c_str());
        ::unlink((*dir + "/" + name + "_mutex").c_str());
    }
}

TracerSettingsRecord MakeRecord(const std::string& name, int32_t level, const char* kind, bool follow = false,
                                const std::string& path = {})
{
    TracerSettingsRecord r{};
    std::strncpy(r.outputKind, kind, sizeof r.outputKind);
    std::memcpy(r.fullName, name.data(), std::min(name.size(), sizeof r.fullName));
    std::memcpy(r.filePath, path.data(), std::min(path.size(), sizeof r.filePath));
    r.level = level;
    r.followParent = follow ? 1 : 0;
    return r;
}

std::string Text(const char (&field)[512])
{
    return std::string(field, strnlen(field, sizeof field));
}

// Test programs run in parallel: every block has a name of its own, removed afterwards. The
// process-wide tree grows with every test, so tests keep to few tracers: all of them fit into
// the 42 published records.
class TracerSettingsTest : public ::testing::Test {
protected:
    TracerSettingsTest() : name_(BlockName("block")), block_(name_.c_str(), tracerblock::kSize) {}
    ~TracerSettingsTest() override { RemoveBlockFiles(name_); }

    void SetUp() override { ASSERT_TRUE(block_.IsValid()); }
    void TearDown() override { EXPECT_LE(Tracer::CountDescendants(Tracer::GetRoot()), tracerblock::kMaxRecords); }

    std::string Prefix() const
    {
        return std::string("s.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // Plays the tracer control program: new records with the changed flag set.
    void Edit(std::vector<TracerSettingsRecord> records)
    {
        ASSERT_TRUE(tv::StoreTracerSettings(block_, uint32_t(records.size()), records.data(), 1));
    }

    std::vector<TracerSettingsRecord> Published(uint8_t* changed = nullptr)
    {
        uint32_t count = 0;
        uint8_t flag = 0xFF;
        std::vector<TracerSettingsRecord> records;
        EXPECT_TRUE(tv::ReadTracerSettings(block_, count, records, flag));
        EXPECT_EQ(records.size(), count);
        if (changed)
            *changed = flag;
        return records;
    }

    const TracerSettingsRecord* Find(const std::vector<TracerSettingsRecord>& records, const std::string& name)
    {
        for (const auto& r : records)
            if (Text(r.fullName) == name)
                return &r;
        return nullptr;
    }

    std::string name_;
    SharedMemory block_;
};

TEST_F(TracerSettingsTest, GoldenBlockBytes)
{
    const std::string p = Prefix();
    Tracer* top = Tracer::Get(p);
    Tracer* debug = Tracer::Get(p + ".debug");
    Tracer::SetLevel(debug, 0);
    Tracer::SetFollowParent(debug, true);
    Tracer::AddOutput(debug, tv::DebugOutput::Instance());
    Tracer* file = Tracer::Get(p + ".file");
    const fs::path logDir = fs::path(::testing::TempDir()) / ("golden_" + std::to_string(::getpid()));
    const std::string logPath = (logDir / "trace.log").string();
    auto fileOutput = std::make_shared<tv::FileOutput>();
    fileOutput->Open(logPath.c_str());
    Tracer::AddOutput(file, fileOutput);
    Tracer::AddOutput(file, tv::DebugOutput::Instance()); // only the first output is recorded
    Tracer::SetLevel(file, -2);
    const std::string longShort(600, 'L');
    Tracer* longName = Tracer::Get(p + "." + longShort);

    TracerSettingsRecord records[8];
    uint32_t counter = 0;
    tv::FillTracerSettings(top, counter, records, 8);
    ASSERT_EQ(counter, 4u);
    ASSERT_TRUE(tv::StoreTracerSettings(block_, counter, records, 0));

    // The expected block, laid out by offsets.
    std::vector<uint8_t> expected(tracerblock::kSize, 0);
    auto put = [&](size_t offset, const std::string& s) { std::memcpy(&expected[offset], s.data(), s.size()); };
    auto put32 = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            expected[offset + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 4);
    expected[4] = 0;
    struct Row {
        std::string kind, name, path;
        int32_t level;
        uint8_t follow;
    };
    const Row rows[] = {
        {"None", p, "", 6, 0},
        {"Debug", p + ".debug", "", 0, 1},
        {"File", p + ".file", logPath, -2, 0},
        {"None", (p + "." + longShort).substr(0, 512), "", 6, 0},
    };
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = 5 + i * 1544;
        put(at, rows[i].kind);
        put(at + 512, rows[i].name);
        put(at + 1024, rows[i].path);
        put32(at + 1536, uint32_t(rows[i].level));
        expected[at + 1540] = rows[i].follow;
    }
    std::vector<uint8_t> actual(tracerblock::kSize, 0xAA);
    ASSERT_EQ(block_.Read(actual.data(), actual.size(), 0), tracerblock::kSize);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(int(actual[i]), int(expected[i])) << "byte " << i;

    Tracer::RemoveOutput(file, fileOutput.get());
    fileOutput.reset();
    fs::remove_all(logDir);
    (void)longName;
}

TEST_F(TracerSettingsTest, FreshBlockReadsEmptyAndSyncPublishesTheTree)
{
    uint8_t changed = 0xFF;
    EXPECT_TRUE(Published(&changed).empty());
    EXPECT_EQ(changed, 0);

    tvb::GetCommonTracer();
    tvb::GetCardTracer();
    tvb::GetFtdiTracer();
    const int32_t before = Tracer::GetLevel(tvb::GetCommonTracer());
    tv::SyncTracerSettings(block_);
    EXPECT_EQ(Tracer::GetLevel(tvb::GetCommonTracer()), before);

    auto records = Published(&changed);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(records.size(), Tracer::CountDescendants(Tracer::GetRoot()));
    // Pre-order, children in creation order: "tvBase" before its channels.
    std::vector<std::string> names;
    for (const auto& r : records)
        if (Text(r.fullName).rfind("tvBase", 0) == 0)
            names.push_back(Text(r.fullName));
    EXPECT_EQ(names, (std::vector<std::string>{"tvBase", "tvBase.COMMON", "tvBase.TARVIC", "tvBase.FTDI_ApiWrap"}));
}

TEST_F(TracerSettingsTest, ChangedRecordsAreAppliedOnceAndTheFlagCleared)
{
    std::vector<std::string> seen;
    std::mutex m;
    platform::setDebugOutputHook([&](std::string_view s) {
        std::lock_guard lock(m);
        seen.emplace_back(s);
    });
    Tracer* common = tvb::GetCommonTracer();
    Edit({MakeRecord("tvBase.COMMON", 0, "Debug")});
    tv::SyncTracerSettings(block_);
    tv::TraceDebug(common, "d");
    tv::TraceFatal(common, "f");

    uint8_t changed = 0xFF;
    auto records = Published(&changed);
    EXPECT_EQ(changed, 0);
    const TracerSettingsRecord* r = Find(records, "tvBase.COMMON");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 0);
    EXPECT_EQ(Text(r->outputKind), "Debug");

    // The same records without the changed flag are not applied again.
    Tracer::SetLevel(common, 3);
    tv::SyncTracerSettings(block_);
    EXPECT_EQ(Tracer::GetLevel(common), 3);

    Edit({MakeRecord("tvBase.COMMON", tv::LevelOff, "None")});
    tv::SyncTracerSettings(block_);
    platform::setDebugOutputHook({});
    EXPECT_TRUE(Tracer::GetOutputs(common).empty());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("] DEBUG tvBase.COMMON - d\n"), std::string::npos) << seen[0];
    EXPECT_NE(seen[1].find("] FATAL tvBase.COMMON - f\n"), std::string::npos) << seen[1];
}

TEST_F(TracerSettingsTest, ApplyingOutputs)
{
    const std::string p = Prefix();
    const fs::path dir = fs::path(::testing::TempDir()) / ("tracer_settings_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path first = dir / "logs" / "first.log";
    const fs::path second = dir / "second.log";

    Tracer* a = Tracer::Get(p + ".a");
    Tracer* b = Tracer::Get(p + ".b");
    Tracer* child = Tracer::Get(p + ".a.child");
    Tracer::SetFollowParent(child, true);

    // "File" for a tracer without outputs: a new file output, its directory made.
    tv::ApplyTracerSettings(1, std::vector{MakeRecord(p + ".a", 1, "File", false, first.string())}.data());
    auto outs = Tracer::GetOutputs(a);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_STREQ(outs[0]->GetKindName(), "File");
    EXPECT_EQ(Tracer::GetOutputs(child), outs) << "passed on to a following child";
    Tracer::AddOutput(b, outs[0]); // shared by a tracer elsewhere
    tv::TraceInfo(a, "to first");

    // "File" for a tracer that has a file output: the output moves, for every tracer holding it.
    tv::ApplyTracerSettings(1, std::vector{MakeRecord(p + ".a", 1, "File", false, second.string())}.data());
    EXPECT_EQ(Tracer::GetOutputs(a), outs);
    EXPECT_EQ(Tracer::GetOutputs(b)[0]->GetFileName(), second.string());
    tv::TraceInfo(a, "to second");

    // "Debug" for a tracer with only a file output adds the debug output and keeps the file.
    tv::ApplyTracerSettings(1, std::vector{MakeRecord(p + ".a", 1, "Debug")}.data());
    ASSERT_EQ(Tracer::GetOutputs(a).size(), 2u);
    EXPECT_STREQ(Tracer::GetOutputs(a)[1]->GetKindName(), "Debug");

    // "None" takes every output off that one tracer, not off its children or other holders.
    tv::ApplyTracerSettings(1, std::vector{MakeRecord(p + ".a", 1, "None")}.data());
    EXPECT_TRUE(Tracer::GetOutputs(a).empty());
    EXPECT_EQ(Tracer::GetOutputs(child).size(), 2u);
    Tracer::RemoveOutput(child, outs[0].get());
    Tracer::RemoveOutput(child, tv::DebugOutput::Instance().get());
    Tracer::RemoveOutput(b, outs[0].get());
    std::weak_ptr<tv::TracerOutput> weak = outs[0];
    outs.clear();
    EXPECT_TRUE(weak.expired());

    auto read = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_NE(read(first).find(" INFO " + p + ".a - to first\r\n"), std::string::npos);
    EXPECT_NE(read(second).find(" INFO " + p + ".a - to second\r\n"), std::string::npos);
    EXPECT_EQ(read(first).find("to second"), std::string::npos);
    fs::remove_all(dir);
}

TEST_F(TracerSettingsTest, LevelsReachOnlyFollowingChildren)
{
    const std::string p = Prefix();
    Tracer::Get(p + ".follower");
    Tracer::Get(p + ".own");
    // Parent first, as a writer lays them out; applied last to first.
    Edit({MakeRecord(p, 2, "None"), MakeRecord(p + ".follower", 4, "None", true),
          MakeRecord(p + ".own", 4, "None", false), MakeRecord(p + ".made", 1, "None")});
    tv::SyncTracerSettings(block_);
    EXPECT_EQ(Tracer::GetLevel(Tracer::Get(p)), 2);
    EXPECT_EQ(Tracer::GetLevel(Tracer::Get(p + ".follower")), 2);
    EXPECT_EQ(Tracer::GetLevel(Tracer::Get(p + ".own")), 4);

    // A name the process did not know is made and published.
    auto records = Published();
    const TracerSettingsRecord* made = Find(records, p + ".made");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->level, 1);
    EXPECT_EQ(Text(made->outputKind), "None");
    const TracerSettingsRecord* follower = Find(records, p + ".follower");
    ASSERT_TRUE(follower);
    EXPECT_EQ(follower->followParent, 1);
}

TEST_F(TracerSettingsTest, CountsThatCannotFitAreFailedReads)
{
    struct Case {
        uint32_t count;
        bool readable;
    };
    for (auto [count, readable] : {Case{0, true}, Case{42, true}, Case{43, false}, Case{0xFFFFFFFF, false}}) {
        ASSERT_EQ(block_.Write(&count, 4, 0), 4u);
        uint8_t flag = 1;
        ASSERT_EQ(block_.Write(&flag, 1, 4), 1u);
        uint32_t n = 99;
        uint8_t changed = 0;
        std::vector<TracerSettingsRecord> records;
        EXPECT_EQ(tv::ReadTracerSettings(block_, n, records, changed), readable) << count;
        EXPECT_EQ(records.size(), readable ? count : 0u);
    }
    // A failed read skips the applying, but the write-back repairs the block.
    tv::SyncTracerSettings(block_);
    uint8_t changed = 0xFF;
    EXPECT_FALSE(Published(&changed).empty());
    EXPECT_EQ(changed, 0);
}

TEST_F(TracerSettingsTest, UnterminatedTextFieldsAreCutAtTheirSize)
{
    const std::string p = Prefix() + "." + std::string(600, 'u');
    TracerSettingsRecord r = MakeRecord(p, 3, "None");
    std::memset(r.outputKind, 'K', sizeof r.outputKind); // no NUL anywhere in the kind
    std::memset(r.filePath, 'P', sizeof r.filePath);
    Edit({r});
    tv::SyncTracerSettings(block_);
    Tracer* made = Tracer::Get(p.substr(0, 512));
    EXPECT_EQ(Tracer::GetFullName(made), p.substr(0, 512));
    EXPECT_EQ(Tracer::GetLevel(made), 3);
    EXPECT_TRUE(Tracer::GetOutputs(made).empty()) << "an unknown kind adds nothing";
}

TEST_F(TracerSettingsTest, UnusableBlockChangesNothing)
{
    SharedMemory missing(nullptr, tracerblock::kSize);
    ASSERT_FALSE(missing.IsValid());
    uint32_t count = 7;
    uint8_t changed = 7;
    std::vector<TracerSettingsRecord> records(1);
    EXPECT_FALSE(tv::ReadTracerSettings(missing, count, records, changed));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(tv::WriteTracerSettings(missing));
    tv::SyncTracerSettings(missing);
}

// The library's watch: what the tracer control program writes counts from the next message of the
// process, with no call that synchronises in between.
TEST_F(TracerSettingsTest, AWatchAppliesAChangeAtTheNextMessage)
{
    std::vector<std::string> seen;
    std::mutex m;
    platform::setDebugOutputHook([&](std::string_view s) {
        std::lock_guard lock(m);
        seen.emplace_back(s);
    });
    const std::string p = Prefix();
    Tracer* tracer = Tracer::Get(p);
    tv::SyncTracerSettings(block_);
    tv::TraceError(tracer, "before the watch");
    // As the tracer control program writes a level: the debug output with it, the flag set.
    auto edit = [&](int32_t level) { Edit({MakeRecord(p, level, "Debug")}); };
    {
        tv::TracerSettingsWatch watch(block_);
        edit(tv::LevelDebug);
        tv::TraceDebug(tracer, "at Debug");
        uint8_t changed = 0xFF;
        const TracerSettingsRecord* r = nullptr;
        auto records = Published(&changed);
        EXPECT_EQ(changed, 0) << "applied and published again";
        r = Find(records, p);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->level, tv::LevelDebug);

        // Without a change waiting, a message writes nothing into the block.
        const TracerSettingsRecord stranger = MakeRecord("another.process", 2, "None");
        ASSERT_TRUE(tv::StoreTracerSettings(block_, 1, &stranger, 0));
        tv::TraceDebug(tracer, "no change waits");
        records = Published(&changed);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(Text(records[0].fullName), "another.process");
        tv::SyncTracerSettings(block_);

        // A message the old level drops applies the change too.
        edit(tv::LevelNone);
        EXPECT_FALSE(Tracer::IsEnabled(tracer, tv::LevelFatal));
        tv::TraceFatal(tracer, "at None");
        EXPECT_EQ(Tracer::GetLevel(tracer), tv::LevelNone);
    }
    // Once the watch has ended, a change waits for a synchronisation again.
    edit(tv::LevelDebug);
    tv::TraceDebug(tracer, "after the watch");
    uint8_t changed = 0;
    Published(&changed);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(Tracer::GetLevel(tracer), tv::LevelNone);
    platform::setDebugOutputHook({});
    Tracer::RemoveOutput(tracer, tv::DebugOutput::Instance().get());

    std::vector<std::string> mine;
    for (const auto& line : seen)
        if (line.find(" " + p + " - ") != std::string::npos)
            mine.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(mine, (std::vector<std::string>{"DEBUG " + p + " - at Debug\n", "DEBUG " + p + " - no change waits\n"}));
}

// A watch on a block that another watch replaced leaves the other in place when it ends.
TEST_F(TracerSettingsTest, AWatchThatWasReplacedLeavesTheNewOneInPlace)
{
    const std::string otherName = BlockName("other");
    SharedMemory other(otherName.c_str(), tracerblock::kSize);
    ASSERT_TRUE(other.IsValid());
    Tracer* tracer = Tracer::Get(Prefix());
    tv::SyncTracerSettings(block_);
    {
        auto first = std::make_unique<tv::TracerSettingsWatch>(other);
        tv::TracerSettingsWatch second(block_);
        first.reset();
        Edit({MakeRecord(Prefix(), 2, "None")});
        EXPECT_FALSE(Tracer::IsEnabled(tracer, tv::LevelFatal));
        EXPECT_EQ(Tracer::GetLevel(tracer), 2);
    }
    RemoveBlockFiles(otherName);
}

// Runs this test program again as another process, with the peer variable set.
int RunPeer(const std::string& value)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kPeerVariable) + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=TracerSettingsPeer.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(TracerSettingsTest, LevelChangeWrittenByOneProcessIsAppliedByAnother)
{
    // This process publishes, then edits the table as the tracer control program does.
    tvb::GetCommonTracer();
    tv::SyncTracerSettings(block_);
    auto records = Published();
    for (auto& r : records) {
        r.level = 1;
        std::memset(r.outputKind, 0, sizeof r.outputKind);
        std::strcpy(r.outputKind, "Debug");
    }
    Edit(records);
    const int32_t ownLevel = Tracer::GetLevel(tvb::GetCommonTracer());

    // The other process applies the change: it reports the level and first output kind of its
    // "tvBase.COMMON", and publishes its own tree with the flag cleared.
    EXPECT_EQ(RunPeer(name_ + ":apply"), 10 + 1);

    uint8_t changed = 0xFF;
    records = Published(&changed);
    EXPECT_EQ(changed, 0);
    const TracerSettingsRecord* common = Find(records, "tvBase.COMMON");
    ASSERT_TRUE(common);
    EXPECT_EQ(common->level, 1);
    EXPECT_EQ(Text(common->outputKind), "Debug");
    ASSERT_TRUE(Find(records, "peer.only")) << "the block holds the tree of the process that wrote last";

    // Here the records are seen without the changed flag, so nothing is applied.
    tv::SyncTracerSettings(block_);
    EXPECT_EQ(Tracer::GetLevel(tvb::GetCommonTracer()), ownLevel);
}

TEST_F(TracerSettingsTest, MoreTracersThanFitArePublishedAsFortyTwo)
{
    // In a process of its own, so this program's tree stays small.
    EXPECT_EQ(RunPeer(name_ + ":many"), 42);
    uint8_t changed = 0xFF;
    auto records = Published(&changed);
    EXPECT_EQ(records.size(), 42u);
    EXPECT_EQ(Text(records[0].fullName), "many");
    EXPECT_EQ(Text(records[41].fullName), "many.t40");
}

// The other process of the tests above; does nothing unless started by them.
TEST(TracerSettingsPeer, Run)
{
    const char* value = std::getenv(kPeerVariable);
    if (!value)
        GTEST_SKIP() << "runs only as the peer process of the tracer settings tests";
    const std::string v(value);
    const std::string name = v.substr(0, v.rfind(':'));
    const std::string role = v.substr(v.rfind(':') + 1);
    SharedMemory block(name.c_str(), tracerblock::kSize);
    if (!block.IsValid())
        std::_Exit(100);
    int status = 101;
    if (role == "apply") {
        platform::setDebugOutputHook([](std::string_view) {});
        Tracer* common = tvb::GetCommonTracer();
        Tracer::Get("peer.only");
        tv::SyncTracerSettings(block);
        auto outputs = Tracer::GetOutputs(common);
        bool debug = !outputs.empty() && std::string(outputs[0]->GetKindName()) == "Debug";
        status = (debug ? 10 : 0) + Tracer::GetLevel(common);
    } else if (role == "many") {
        for (int i = 0; i < 60; ++i)
            Tracer::Get("many.t" + std::to_string(i));
        bool all = tv::WriteTracerSettings(block);
        uint32_t count = 0;
        uint8_t changed = 0;
        std::vector<TracerSettingsRecord> records;
        status = !all && tv::ReadTracerSettings(block, count, records, changed) ? int(count) : 102;
    }
    std::exit(status);
}

} // namespace
