// The text log of a data trace: its file's bytes, runs that truncate, the files it refuses, a
// write that fails, its settings section and its dialog.
#include "addonry/tests/QtTestApplication.h"
#include "plugins/ledgero/LogFileDialog.h"
#include "plugins/ledgero/Logger.h"
#include "plugins/ledgero/TraceWidget.h"
#include "plugins/ledgero/tests/TraceRecords.h"
#include "plugins/ledgero/tests/TraceTestSupport.h"
#include "testsupport/TestTime.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a test waits for what is to come; only a hang runs it out.
const int kWaitMs = tvtest::guardMs(std::chrono::seconds(30));

using tracetest::Contents;
using tracetest::Element;
using tracetest::FileSizeLimit;
using tracetest::Header;
using tracetest::KeyedRecord;
using tracetest::Lines;
using tracetest::WarningCount;

// How many of this process's descriptors are open on `path`.
int DescriptorsOn(const QString& path)
{
    // The links in /proc/self/fd hold resolved paths, so the argument is resolved too; otherwise a
    // temporary folder reached through a symbolic link would match nothing. The file has to exist,
    // since canonicalFilePath() of a missing file is empty.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    for (const QFileInfo& entry : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        n += entry.symLinkTarget() == target ? 1 : 0;
    return n;
}

// What Lines() should return for the records `first` to `first + count - 1`, built from the same
// KeyedRecord that Write() sends. The last character of each log line, its "\n", is cut off
// because the lines are compared without their ends.
QStringList LinesOf(uint32_t first, uint32_t count)
{
    QStringList lines;
    for (uint32_t k = first; k < first + count; ++k)
        lines << KeyedRecord(k).logLine().chopped(1);
    return lines;
}

// Each record lives for one pass of the loop, so the logger must have taken what it needs from the
// packet when write() returns. Whether the logger is running or writing is not checked here;
// several tests call this when nothing should reach the file.
void Write(Logger& logger, uint32_t first, uint32_t count)
{
    for (uint32_t k = first; k < first + count; ++k) {
        TarvicPacket record = KeyedRecord(k);
        logger.write(&record);
    }
}

// Each test gets a new folder, and sets the logger up either by Load(), as a configuration does,
// or by Choose(), as a user does. The difference matters: an existing file that is no log is
// refused after the first and overwritten after the second.
class LogFile : public ::testing::Test {
protected:
    // The chooser is set through a static function and would outlive the test that set it.
    // DialogForm's first one even holds references to local variables, so it must not stay behind
    // for a later dialog.
    void TearDown() override { LogFileDialog::setFileChooser({}); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // As a configuration file sets the logger.
    static void Load(Logger& logger, const QString& path, const char* enabled = "1")
    {
        QDomDocument document;
        QDomElement element = Element(document, "Logger");
        // A null path leaves the attribute out, while an empty one writes path="". SettingsSection
        // uses both to show that they are treated alike.
        if (!path.isNull())
            element.setAttribute("path", path);
        if (enabled != nullptr)
            element.setAttribute("enabled", enabled);
        logger.load(element);
    }

    // As a user picks the file in the dialog and switches logging on.
    static void Choose(Logger& logger, const QString& path)
    {
        // The path is captured by value because the chooser stays set after this helper returns,
        // until another one replaces it or TearDown() clears it.
        LogFileDialog::setFileChooser([path](QWidget*, const QString&, const QString&) { return path; });
        // showDialog() blocks while the dialog is open, so the clicks come from the second
        // function, which withModal() runs on the open dialog. Ok has to come last, as it closes
        // the dialog with what was set before. A failing ASSERT leaves just this helper; the
        // calling test goes on.
        ASSERT_TRUE(withModal([&] { logger.showDialog(); },
                              [](QDialog* dialog) {
                                  dialog->findChild<QRadioButton*>("radioButton_Enabled")->click();
                                  dialog->findChild<QPushButton*>("pushButton_Browse")->click();
                                  dialog->findChild<QPushButton*>("pushButton_Ok")->click();
                              }));
        ASSERT_EQ(logger.getPath(), path);
        ASSERT_TRUE(logger.isEnabled());
    }

    // The log button of a trace widget that listens to `logger` as a trace's does.
    static std::unique_ptr<TraceWidget> Button(Logger& logger)
    {
        // Connect before Load() or Choose() if the widget is to see the enabled state they
        // announce. Since the widget is the receiver, Qt drops both connections when it is
        // destroyed.
        auto widget = std::make_unique<TraceWidget>();
        QObject::connect(&logger, &Logger::loggingEnabled, widget.get(), &TraceWidget::setLoggingEnabled);
        QObject::connect(&logger, &Logger::loggingFailed, widget.get(), &TraceWidget::setLoggingError);
        return widget;
    }
    // QIcon has no comparison of its own, so icons are compared by their pixels, drawn at one
    // fixed size.
    static QImage Picture(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }
    static QPushButton* LogButton(TraceWidget& widget)
    {
        return widget.findChild<QPushButton*>("pushButton_Logging");
    }

    // Removed with all its content when the fixture is destroyed. Loggers are locals of the test
    // bodies, so they are gone, and their files closed, before that.
    QTemporaryDir dir_;
};

TEST_F(LogFile, HeaderThenOneLinePerPacketClosedAtStop)
{
    Logger logger;
    const QString log = path("run.log");
    Choose(logger, log);
    EXPECT_EQ(logger.start(), 0);
    EXPECT_TRUE(logger.isRunning());
    EXPECT_TRUE(logger.isWriting());
    Write(logger, 0, 300);
    EXPECT_EQ(DescriptorsOn(log), 1);
    // The content is compared after stop(), because lines may reach the file with a delay while
    // the run lasts. The descriptor count falling from 1 to 0 shows that stop() itself closes the
    // file, not the logger's destructor.
    EXPECT_EQ(logger.stop(), 0);
    EXPECT_EQ(DescriptorsOn(log), 0);
    EXPECT_FALSE(logger.isRunning());
    EXPECT_EQ(Lines(log), QStringList({Header()}) + LinesOf(0, 300));
    // Exactly the bytes of the lines: a header, then every log line, "\n" ends.
    QByteArray bytes = Logger::kHeader;
    for (uint32_t k = 0; k < 300; ++k)
        bytes += KeyedRecord(k).logLine().toLatin1();
    EXPECT_EQ(Contents(log), bytes);
    EXPECT_EQ(logger.errorString(), QString());
}

// The second run is shorter on purpose: 3 lines after 20. If the file were overwritten without
// being truncated, the tail of the first run would still follow records 100 to 102. As the path is
// loaded and not picked, each later start() also has to recognise the earlier run's file as a log.
TEST_F(LogFile, EachRunTruncatesTheFile)
{
    Logger logger;
    const QString log = path("twice.log");
    Load(logger, log);
    logger.start();
    Write(logger, 0, 20);
    logger.stop();
    logger.start();
    Write(logger, 100, 3);
    logger.stop();
    EXPECT_EQ(Lines(log), QStringList({Header()}) + LinesOf(100, 3));
    // A start without a stop between closes the first file before truncating it again.
    logger.start();
    Write(logger, 200, 2);
    logger.start();
    Write(logger, 300, 1);
    logger.stop();
    EXPECT_EQ(Lines(log), QStringList({Header()}) + LinesOf(300, 1));
}

TEST_F(LogFile, LinesReachTheFileDuringTheRun)
{
    Logger logger;
    const QString log = path("live.log");
    Load(logger, log);
    logger.start();
    Write(logger, 0, 3);
    // The header brings its own line end. Joining three lines puts in two "\n", and the 1 stands
    // for the one after the last line. Characters can be counted as bytes because the lines are
    // written as Latin-1.
    const qint64 expected = qint64(qstrlen(Logger::kHeader)) + LinesOf(0, 3).join('\n').size() + 1;
    // No stop() comes before this, so the lines must arrive by themselves. A new QFileInfo is made
    // at each look because one object caches the size it has read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(log).size() == expected; }, kWaitMs));
    logger.stop();
}

TEST_F(LogFile, WithoutLoggingNothingIsWritten)
{
    Logger logger;
    const QString log = path("off.log");
    Load(logger, log, "0");
    // With logging off, a run still starts, counts as running and reports success; it merely
    // creates no file.
    EXPECT_EQ(logger.start(), 0);
    EXPECT_TRUE(logger.isRunning());
    Write(logger, 0, 5);
    logger.stop();
    EXPECT_FALSE(QFile::exists(log));
    // Not running: nothing either.
    Load(logger, log, "1");
    Write(logger, 0, 5);
    EXPECT_FALSE(QFile::exists(log));
    logger.start();
    // A null packet is skipped without ending the run or leaving a line, so the header is all the
    // file holds.
    logger.write(nullptr);
    logger.stop();
    EXPECT_EQ(Lines(log), QStringList({Header()}));
}

// No stop() is called: the destructor has to write out what is still buffered and close the file.
// The inner block ends the logger's life before the file is read.
TEST_F(LogFile, DestroyedDuringARunTheFileIsComplete)
{
    const QString log = path("end.log");
    {
        Logger logger;
        Load(logger, log);
        logger.start();
        Write(logger, 0, 1000);
    }
    EXPECT_EQ(Lines(log), QStringList({Header()}) + LinesOf(0, 1000));
    EXPECT_EQ(DescriptorsOn(log), 0);
}

// One path that start() must refuse. `make` runs after the logger is created and before the path
// is set, in the one folder that all rows share.
struct RefusedCase {
    const char* name;
    std::function<QString(const QTemporaryDir&)> make; // the path, made ready
    bool chosen;                                       // picked in the dialog, else loaded
};

TEST_F(LogFile, PathsThatAreNoFileToWriteAreRefusedQuietlyAndShown)
{
    const RefusedCase cases[] = {
        {"a folder", [](const QTemporaryDir& d) { return d.path(); }, false},
        {"a folder picked in the dialog", [](const QTemporaryDir& d) { return d.path(); }, true},
        {"a FIFO",
         [](const QTemporaryDir& d) {
             // The FIFO is created in this row alone and the next row picks it again, so these two
             // rows must keep their order.
             const QString fifo = d.filePath("fifo");
             EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             return fifo;
         },
         false},
        {"a FIFO picked in the dialog", [](const QTemporaryDir& d) { return d.filePath("fifo"); }, true},
        {"a device", [](const QTemporaryDir&) { return QString("/dev/null"); }, false},
        {"a missing folder", [](const QTemporaryDir& d) { return d.filePath("missing/run.log"); }, true},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Logger logger;
        auto widget = Button(logger);
        const QString target = c.make(dir_);
        if (c.chosen)
            Choose(logger, target);
        else
            Load(logger, target);
        // Created after the path is set, so it counts what the run itself announces.
        QSignalSpy failures(&logger, &Logger::loggingFailed);
        {
            WarningCount warnings;
            // A FIFO without a reader would hold the GUI thread here, were it opened to write.
            EXPECT_EQ(logger.start(), -1);
            // However many packets follow, the refusal is told once: one warning and one signal
            // for start(), 20000 writes and stop() together.
            Write(logger, 0, 20000);
            logger.stop();
            EXPECT_EQ(warnings.count(), 1);
        }
        // A refused file does not change the user's setting: logging stays enabled while nothing
        // is being written, so a later start() can try again.
        EXPECT_TRUE(logger.isEnabled());
        EXPECT_FALSE(logger.isWriting());
        ASSERT_EQ(failures.size(), 1);
        const QString error = failures[0][0].toString();
        EXPECT_TRUE(error.contains(target)) << error.toStdString();
        EXPECT_EQ(logger.errorString(), error);
        EXPECT_EQ(Picture(LogButton(*widget)->icon()), Picture(QIcon(":/icon_state/Critical.png")));
        EXPECT_EQ(LogButton(*widget)->toolTip(), error);
    }
    // After both FIFO rows the path must still be a FIFO, and not have been replaced by an
    // ordinary file.
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(dir_.filePath("fifo")).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(LogFile, AFailureIsTakenBackByTheNextRunThatWrites)
{
    Logger logger;
    auto widget = Button(logger);
    const QString log = path("later/run.log");
    Load(logger, log);
    EXPECT_EQ(logger.start(), -1);
    logger.stop();
    ASSERT_FALSE(logger.errorString().isEmpty());
    ASSERT_TRUE(QDir(dir_.path()).mkdir("later"));
    // This spy starts after the first failure, so the one signal it sees is the one that takes the
    // failure back: loggingFailed with an empty text, which also clears the button's tooltip and
    // brings back the OK icon.
    QSignalSpy failures(&logger, &Logger::loggingFailed);
    EXPECT_EQ(logger.start(), 0);
    logger.stop();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0][0].toString(), QString());
    EXPECT_EQ(logger.errorString(), QString());
    EXPECT_EQ(Picture(LogButton(*widget)->icon()), Picture(QIcon(":/icon_state/OK.png")));
    EXPECT_EQ(LogButton(*widget)->toolTip(), QString());
}

TEST_F(LogFile, AFailedWriteEndsTheRunsWritingAndIsShown)
{
    Logger logger;
    auto widget = Button(logger);
    const QString log = path("full.log");
    Load(logger, log);
    // 65536 bytes. A write that crosses the limit is cut short there and the next one fails with
    // EFBIG, which is why the file's size is later expected to be exactly this number.
    constexpr rlim_t kLimit = 64 * 1024;
    QSignalSpy failures(&logger, &Logger::loggingFailed);
    {
        FileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.ok());
        WarningCount warnings;
        // Opening the file succeeds, so start() reports no error; the failure comes from a later
        // write. It may be announced while Write() is still running, which is why the number of
        // signals is looked at before waiting for one: wait() returns true just for a signal that
        // arrives during the wait.
        ASSERT_EQ(logger.start(), 0);
        // Far more than the limit, and more than the writer's buffers hold.
        Write(logger, 0, 40000);
        // Seen at a later write, or by the next look at the writer.
        ASSERT_TRUE(failures.size() == 1 || failures.wait(kWaitMs));
        EXPECT_FALSE(logger.isWriting());
        // Room again: the run still writes nothing more.
        limit.lift();
        // The disk would take these lines now, but the failure holds for the rest of the run. The
        // unchanged size, the single warning and the single signal below all depend on that.
        Write(logger, 0, 40000);
        logger.stop();
        EXPECT_EQ(warnings.count(), 1);
    }
    EXPECT_EQ(QFileInfo(log).size(), qint64(kLimit));
    ASSERT_EQ(failures.size(), 1);
    const QString error = failures[0][0].toString();
    EXPECT_TRUE(error.contains(log)) << error.toStdString();
    EXPECT_TRUE(error.contains(qt_error_string(EFBIG))) << error.toStdString();
    EXPECT_EQ(LogButton(*widget)->toolTip(), error);
    EXPECT_EQ(Picture(LogButton(*widget)->icon()), Picture(QIcon(":/icon_state/Critical.png")));
    // The file holds whole lines up to where the disk refused.
    EXPECT_TRUE(Contents(log).startsWith(QByteArray(Logger::kHeader) + KeyedRecord(0).logLine().toLatin1()));
}

// A file that exists before the run. `chosen` tells whether it is picked in the dialog or loaded,
// and `written` whether start() should then truncate and write it or refuse and leave it alone.
struct ExistingCase {
    const char* name;
    QByteArray content;
    bool chosen;
    bool written;
};

TEST_F(LogFile, AnExistingFileFromAConfigurationMustBeALog)
{
    const QByteArray header = Logger::kHeader;
    // For a loaded path, the file must be empty or have the complete header as its first line,
    // ended by "\n" or "\r\n". The third row begins with the header's text but goes on in the same
    // line, so a check of the beginning alone would wrongly accept it. A picked path skips the
    // check, as the second row shows.
    const ExistingCase cases[] = {
        {"foreign file, loaded", "important data\nmore\n", false, false},
        {"foreign file, picked", "important data\nmore\n", true, true},
        {"header with more after it, loaded", header.chopped(1) + " and more\n", false, false},
        {"earlier log, loaded", header + "1.000000 5.03 FR1 A 2 Rx: 0102  VF  0x0a5\n", false, true},
        {"earlier log written elsewhere, loaded", header.chopped(1) + "\r\n1.0\r\n", false, true},
        {"only the header, loaded", header, false, true},
        {"empty file, loaded", QByteArray(), false, true},
    };
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = path(QString("%1.log").arg(c.name));
        {
            QFile file(log);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        // Taken after the block above has closed the file, so that its own late write cannot move
        // the time. A refused file must keep both its bytes and this time.
        const QDateTime modified = QFileInfo(log).lastModified();
        Logger logger;
        if (c.chosen)
            Choose(logger, log);
        else
            Load(logger, log);
        EXPECT_EQ(logger.start(), c.written ? 0 : -1);
        Write(logger, 0, 2);
        logger.stop();
        if (c.written) {
            EXPECT_EQ(Lines(log), QStringList({Header()}) + LinesOf(0, 2));
        } else {
            EXPECT_EQ(Contents(log), c.content);
            EXPECT_EQ(QFileInfo(log).lastModified(), modified);
            EXPECT_TRUE(logger.errorString().contains(log));
        }
    }
}

TEST_F(LogFile, APathPickedAfterALoadIsWrittenAsChosen)
{
    const QString log = path("mine.txt");
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("notes\n");
    }
    Logger logger;
    // "notes" is not the log header, so the loaded path is refused until the user picks it.
    Load(logger, log);
    EXPECT_EQ(logger.start(), -1);
    logger.stop();
    // Ok without Browse keeps the loaded path as it was: still checked.
    LogFileDialog::setFileChooser([](QWidget*, const QString&, const QString&) { return QString(); });
    withModal([&] { logger.showDialog(); },
              [](QDialog* dialog) { dialog->findChild<QPushButton*>("pushButton_Ok")->click(); });
    EXPECT_EQ(logger.start(), -1);
    logger.stop();
    // The same path as before, but now it comes through Browse. Picking it is what counts as
    // consent to overwrite, not a change of the text.
    Choose(logger, log);
    EXPECT_EQ(logger.start(), 0);
    logger.stop();
    EXPECT_EQ(Lines(log), QStringList({Header()}));
}

TEST_F(LogFile, SettingsSection)
{
    Logger logger;
    QSignalSpy enabled(&logger, &Logger::loggingEnabled);
    // Load() just stores the settings and opens nothing, so a path outside the test's folder can
    // be used as long as no run is started.
    Load(logger, "/var/log/trace.log", "1");
    EXPECT_EQ(logger.getPath(), "/var/log/trace.log");
    EXPECT_TRUE(logger.isEnabled());
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_TRUE(enabled[0][0].toBool());

    QDomDocument document;
    QDomElement saved = Element(document, "Logger");
    logger.save(saved);
    EXPECT_EQ(saved.attribute("path"), "/var/log/trace.log");
    EXPECT_EQ(saved.attribute("enabled"), "1");

    // Without a path: the path is cleared, nothing else changes and nothing is announced.
    Load(logger, QString(), "0");
    EXPECT_EQ(logger.getPath(), QString());
    EXPECT_TRUE(logger.isEnabled());
    Load(logger, "", "0");
    EXPECT_TRUE(logger.isEnabled());
    EXPECT_EQ(enabled.size(), 1);

    // A missing flag reads as off, any number but 0 as on, text as off.
    const std::pair<const char*, bool> flags[] = {{nullptr, false}, {"2", true}, {"-1", true}, {"on", false}};
    // Logging is still on when the loop begins, so the missing flag must switch it off and not
    // merely leave it. The path must not be empty here, or the flag would not be read at all.
    for (const auto& [flag, on] : flags) {
        Load(logger, "/tmp/x.log", flag);
        EXPECT_EQ(logger.isEnabled(), on) << (flag ? flag : "missing");
    }
}

TEST_F(LogFile, DialogForm)
{
    LogFileDialog dialog("/logs/a.log", true, false);
    EXPECT_EQ(dialog.objectName(), "LogFileDialogClass");
    EXPECT_EQ(dialog.windowTitle(), "LogFileDialog");
    auto* enabled = dialog.findChild<QRadioButton*>("radioButton_Enabled");
    auto* disabled = dialog.findChild<QRadioButton*>("radioButton_Disabled");
    auto* line = dialog.findChild<QLineEdit*>("lineEdit");
    ASSERT_TRUE(enabled && disabled && line);
    EXPECT_EQ(enabled->text(), "Enabled");
    EXPECT_EQ(disabled->text(), "Disabled");
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_TRUE(line->isReadOnly());
    EXPECT_EQ(line->text(), "/logs/a.log");
    for (const auto& [name, text] : {std::pair{"pushButton_Browse", "Browse"}, std::pair{"pushButton_Cancel", "Cancel"},
                                     std::pair{"pushButton_Ok", "Ok"}})
        EXPECT_EQ(dialog.findChild<QPushButton*>(name)->text(), text);
    // The two radio buttons exclude each other, so clicking one clears the other. This choice is
    // left standing for the Cancel check at the end.
    disabled->click();
    EXPECT_FALSE(enabled->isChecked());

    QString caption;
    QString start;
    LogFileDialog::setFileChooser([&](QWidget*, const QString& c, const QString& s) {
        caption = c;
        start = s;
        // An empty answer stands for a file dialog that was cancelled, and the shown path stays as
        // it was.
        return QString();
    });
    dialog.findChild<QPushButton*>("pushButton_Browse")->click();
    EXPECT_EQ(caption, "Log File to save");
    EXPECT_EQ(start, "/logs/a.log");
    EXPECT_EQ(line->text(), "/logs/a.log");
    // Browse only shows the answer; Cancel keeps what the dialog was given.
    LogFileDialog::setFileChooser([](QWidget*, const QString&, const QString&) { return QString("/logs/b.log"); });
    dialog.findChild<QPushButton*>("pushButton_Browse")->click();
    EXPECT_EQ(line->text(), "/logs/b.log");
    EXPECT_EQ(dialog.getPath(), "/logs/a.log");
    dialog.findChild<QPushButton*>("pushButton_Cancel")->click();
    EXPECT_EQ(dialog.getPath(), "/logs/a.log");
    // Disabled was clicked above and another file was browsed, yet after Cancel the dialog still
    // reports the state it was built with and no picked path.
    EXPECT_TRUE(dialog.isLoggingEnabled());
    EXPECT_FALSE(dialog.isPathChosen());
}

TEST_F(LogFile, TheDialogDuringARunOnlyShows)
{
    Logger logger;
    const QString log = path("running.log");
    Load(logger, log);
    logger.start();
    QSignalSpy enabled(&logger, &Logger::loggingEnabled);
    ASSERT_TRUE(withModal([&] { logger.showDialog(); }, [&](QDialog* dialog) {
        EXPECT_EQ(dialog->findChild<QLineEdit*>("lineEdit")->text(), log);
        EXPECT_TRUE(dialog->findChild<QRadioButton*>("radioButton_Enabled")->isChecked());
        // During a run everything that could change the settings is disabled, Ok included, which
        // leaves Cancel as the button to close the dialog.
        for (const char* name : {"radioButton_Enabled", "radioButton_Disabled", "lineEdit", "pushButton_Browse",
                                 "pushButton_Ok"})
            EXPECT_FALSE(dialog->findChild<QWidget*>(name)->isEnabled()) << name;
        EXPECT_TRUE(dialog->findChild<QPushButton*>("pushButton_Cancel")->isEnabled());
        dialog->findChild<QPushButton*>("pushButton_Cancel")->click();
    }));
    EXPECT_EQ(logger.getPath(), log);
    EXPECT_TRUE(logger.isEnabled());
    // Closing the dialog announces the current state once, even after Cancel and with nothing
    // changed.
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_TRUE(enabled[0][0].toBool());
    logger.stop();
}

// Enabled is clicked but no file was set, so Ok stores logging as off and announces false. The
// button then shows the Critical icon although no run has failed: that picture stands for logging
// being off as well as for an error.
TEST_F(LogFile, OkWithAnEmptyPathTurnsLoggingOff)
{
    Logger logger;
    auto widget = Button(logger);
    QSignalSpy enabled(&logger, &Logger::loggingEnabled);
    ASSERT_TRUE(withModal([&] { logger.showDialog(); }, [](QDialog* dialog) {
        dialog->findChild<QRadioButton*>("radioButton_Enabled")->click();
        dialog->findChild<QPushButton*>("pushButton_Ok")->click();
    }));
    EXPECT_FALSE(logger.isEnabled());
    EXPECT_EQ(logger.getPath(), QString());
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_FALSE(enabled[0][0].toBool());
    EXPECT_EQ(Picture(LogButton(*widget)->icon()), Picture(QIcon(":/icon_state/Critical.png")));
}

} // namespace
