// The dialog against a real library process: the process publishes its tracers and notifies the
// dialog's window, the user chooses a level, and the process applies it at its next
// synchronisation, as two library processes exchange settings through the same block.
#include "apps/tracercontrol/CTracerControlDlg.h"
#include "apps/tracercontrol/tests/TracerControlTestEnvironment.h"
#include "cardapi/core/TracerSettingsBlock.h"
#include "testsupport/TestTime.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string Text(const char (&field)[512])
{
    return std::string(field, strnlen(field, sizeof field));
}

// The library process, started with a pipe on its standard input that says when to
// synchronise. Always waited for: closing the pipe ends it even when a test step failed.
class LibraryProcess {
public:
    LibraryProcess()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        toChild_ = fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        char path[] = TV_TVBASE_PEER;
        char* argv[] = {path, nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
    }
    ~LibraryProcess() { wait(); }

    bool started() const { return pid_ > 0; }

    void synchronise() { tell('g'); }
    // Logs a line without a call that synchronises: the library's watch applies the change.
    void logOnly() { tell('l'); }

    // The exit status, -1 when it did not exit normally.
    int wait()
    {
        if (toChild_ >= 0)
            ::close(toChild_);
        toChild_ = -1;
        if (pid_ > 0) {
            int status = 0;
            status_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return status_;
    }

private:
    void tell(char what) { EXPECT_EQ(::write(toChild_, &what, 1), 1); }

    int toChild_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A process that only measures makes no call that synchronises; its next line counts.
TEST(TracerControlExchangeTest, TheLevelChosenInTheDialogReachesAProcessThatOnlyLogs)
{
    SharedMemory block(tracerblock::kName, tracerblock::kSize);
    ASSERT_TRUE(block.IsValid());
    CTracerControlDlg dialog(block);
    ASSERT_TRUE(dialog.notificationError().isEmpty());
    auto* list = dialog.findChild<QComboBox*>("levelList");
    ASSERT_TRUE(list);

    LibraryProcess library;
    ASSERT_TRUE(library.started());
    // The library process starts and tells the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isEnabled(); }, tvtest::guardMs(std::chrono::seconds(60))));
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up);
    ASSERT_EQ(list->currentText(), "Fatal");
    library.logOnly();
    EXPECT_EQ(library.wait(), 10 + 4) << "level 4 with the debugger output applied at the line";

    uint32_t count = 0;
    uint8_t changed = 0xFF;
    std::vector<TracerSettingsRecord> records;
    ASSERT_TRUE(tv::ReadTracerSettings(block, count, records, changed));
    EXPECT_EQ(changed, 0) << "the process published its tree again";
    for (const auto& r : records)
        EXPECT_EQ(r.level, 4) << Text(r.fullName);
}

TEST(TracerControlExchangeTest, TheLevelChosenInTheDialogIsAppliedByTheLibraryProcess)
{
    SharedMemory block(tracerblock::kName, tracerblock::kSize);
    ASSERT_TRUE(block.IsValid());
    CTracerControlDlg dialog(block);
    ASSERT_TRUE(dialog.notificationError().isEmpty());
    auto* list = dialog.findChild<QComboBox*>("levelList");
    ASSERT_TRUE(list);

    LibraryProcess library;
    ASSERT_TRUE(library.started());
    // "Library loaded": the list is enabled and the published table read and written back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isEnabled(); }, tvtest::guardMs(std::chrono::seconds(60))));

    uint32_t count = 0;
    uint8_t changed = 0;
    std::vector<TracerSettingsRecord> records;
    ASSERT_TRUE(tv::ReadTracerSettings(block, count, records, changed));
    EXPECT_EQ(changed, 1);
    bool common = false;
    for (const auto& r : records) {
        common = common || Text(r.fullName) == "tvBase.COMMON";
        EXPECT_EQ(Text(r.outputKind), "Debug");
        EXPECT_EQ(r.level, records.front().level);
    }
    EXPECT_TRUE(common) << "the library process published its tracers";

    // The user chooses "Error" with the keyboard.
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    ASSERT_EQ(list->currentText(), "Error");
    library.synchronise();
    EXPECT_EQ(library.wait(), 10 + 3) << "level 3 with the debugger output applied";

    // The process published its tree again: the applied level, the flag cleared.
    ASSERT_TRUE(tv::ReadTracerSettings(block, count, records, changed));
    EXPECT_EQ(changed, 0);
    for (const auto& r : records) {
        EXPECT_EQ(r.level, 3) << Text(r.fullName);
        EXPECT_EQ(Text(r.outputKind), "Debug") << Text(r.fullName);
    }
}

} // namespace
