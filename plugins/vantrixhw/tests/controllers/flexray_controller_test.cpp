/*
 * Exercises FlexRay controllers against a fake card: their settings and saved form, the CHI text
 * sent to the card, and the calls made at each measurement stage. setCHI() reads a file, sends its
 * text and reads the card's configuration back, and the slot count and payload length kept from
 * that answer the later questions about frame ids. In modes 0 and 3 the text is sent again when a
 * measurement starts, and a refusal there makes the controller run in mode 2. Results and outputs
 * have to be given to the fake before the call that meets them, so the order of set-up lines
 * decides which call fails.
 */
#include "plugins/vantrixhw/controllers/WidgetConfigurationFlexRay.h"
#include "plugins/vantrixhw/tests/controllers/ControllerTest.h"
#include "testsupport/TestTime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

// The FlexRay controller: its settings, the static segment read back from the card, and what it
// does on the card at each stage.
namespace {

class FlexRay : public ControllerTest {
protected:
    // The card's configuration read back after a CHI file: 60 static slots of 16 words.
    void ReadBackSixtySlots()
    {
        // Every other field stays zero. Call this before setCHI(), because that is where the
        // configuration is read back.
        tvFRCcConfiguration read{};
        read.gNumberOfStaticSlots = 60;
        read.gPayloadLengthStatic = 16;
        fake.setOutput("tvbFRGetCcConfiguration", read);
    }
    // Use this between the pre-start and the post-stop, while the measurement has the card open.
    QString handle() { return fake.handleText(hardware->getHandle()); }
    // Type 3 marks errors. Warnings have type 2 and the plain start and stop lines are left out
    // too.
    QList<LogLine> Errors() const
    {
        QList<LogLine> errors;
        for (const LogLine& line : logs)
            if (line.type == 3)
                errors.append(line);
        return errors;
    }

    const QByteArray kChi = "SET_CONFIGMODE();\nCONFIG_COMPLETE();\n";
};

TEST_F(FlexRay, ANewControllerIsAsynchronousAtTenMegabitsWithoutChiAndStaticSlots)
{
    MakeCard(1, 0);
    CommunicationControllerFlexRay& controller = flexRay(0);
    // Mode 2 is asynchronous and rate code 3 is 10 Mbit/s. Loading an element without these
    // attributes does not give these defaults but 0 for both.
    EXPECT_EQ(controller.mode(), 2);
    EXPECT_EQ(controller.baudRate(), 3);
    EXPECT_EQ(controller.chiPath(), "");
    EXPECT_FALSE(controller.wakeup());
    EXPECT_FALSE(controller.coldstart());
    EXPECT_EQ(controller.getStaticSlotCount(), 0);
    EXPECT_EQ(controller.getDynamicPayloadLength(), 127);
    // The map goes from controller index to static slot count and has an entry even when no CHI
    // file was loaded.
    EXPECT_EQ(hardware->staticSlots(), (QMap<int, quint16>{{0, 0}}));
    EXPECT_EQ(controller.getName(), "FlexRay-1");
    EXPECT_EQ(controller.getChannelName(), "baseChannel");
    EXPECT_TRUE(controller.isEnabled());
}

struct StageCase {
    const char* name;
    int mode;
    int rate;
    bool chiAccepted;
    // The controller's calls beyond the buffers and the termination, "%h" for the handle.
    QStringList calls;
    // Whether the fallback to the asynchronous mode is to be logged.
    bool warned;
};

class Stage : public FlexRay, public ::testing::WithParamInterface<StageCase> {};

TEST_P(Stage, ConfiguresAndStartsTheControllerAsTheModeAsks)
{
    const StageCase& c = GetParam();
    MakeCard(2, 0);
    // With FlexRay-1 off, the calls compared below belong to FlexRay-2, which has index 1 on the
    // card.
    flexRay(0).setEnabled(false);
    CommunicationControllerFlexRay& controller = flexRay(1);
    controller.setCHI(WriteFile("node.chi", kChi));
    controller.setMode(tvMonitoringModes(c.mode));
    controller.setBaudRate(tvFRBaudRate(c.rate));
    // Coldstart and wakeup are on in every case, so the last two arguments of the monitoring start
    // show in which modes the controller passes them on.
    controller.setColdstart(true);
    controller.setWakeup(true);
    // Set only after setCHI(), so that the file was accepted when it was chosen and the refusal
    // meets the measurement alone.
    if (!c.chiAccepted)
        fake.setResult("tvbFRSetCcConfigurationChi", 0x2C000075);
    fake.clearCalls();

    const QString h = RunMeasurement();

    QStringList expected = c.calls;
    expected.replaceInStrings("%h", h);
    // The pattern keeps only the calls that depend on the mode. Message buffers, termination,
    // opening and closing are filtered out.
    EXPECT_EQ(
        fake.callTexts().filter(QRegularExpression("^tvbFR(SetCcRegister|SetCcConfigurationChi|MonitoringStart)")),
        expected)
        << fake.callTexts().join("\n").toStdString();
    const LogLine warning{Identifier() + "-FlexRay-2",
                          "chi configuration failed! SyncMode not possible. Invalid CHI-file? Running in AsyncMode", 2};
    EXPECT_EQ(logs.count(warning), c.warned ? 1 : 0);
}

// The raw string holds real line breaks, because the recorded call shows the file's text as it was
// sent, between quotes.
const QString kChiCall = R"(tvbFRSetCcConfigurationChi(%h, 1, "SET_CONFIGMODE();
CONFIG_COMPLETE();
"))";

// In mode 2 the rate codes 1, 2 and 3 write 32768, 16384 and 0 to register 144, and no CHI text is
// sent. Modes 0 and 3 send the text and write no register. Coldstart and wakeup are passed on only
// in mode 0. In "chiRefused" the controller asks for mode 0 but starts in mode 2, with both flags
// false and without a register write, although its rate code is 1.
INSTANTIATE_TEST_SUITE_P(
    Modes, Stage,
    ::testing::Values(
        StageCase{"asynchronous2M5",
                  2,
                  1,
                  true,
                  {"tvbFRSetCcRegister(%h, 1, 144, 32768)", "tvbFRMonitoringStart(%h, 1, 2, true, true, false, false)"},
                  false},
        StageCase{"asynchronous5M",
                  2,
                  2,
                  true,
                  {"tvbFRSetCcRegister(%h, 1, 144, 16384)", "tvbFRMonitoringStart(%h, 1, 2, true, true, false, false)"},
                  false},
        StageCase{"asynchronous10M",
                  2,
                  3,
                  true,
                  {"tvbFRSetCcRegister(%h, 1, 144, 0)", "tvbFRMonitoringStart(%h, 1, 2, true, true, false, false)"},
                  false},
        StageCase{
            "synchronous", 0, 3, true, {kChiCall, "tvbFRMonitoringStart(%h, 1, 0, true, true, true, true)"}, false},
        StageCase{"asynchronousSynchronous",
                  3,
                  3,
                  true,
                  {kChiCall, "tvbFRMonitoringStart(%h, 1, 3, true, true, false, false)"},
                  false},
        StageCase{
            "chiRefused", 0, 1, false, {kChiCall, "tvbFRMonitoringStart(%h, 1, 2, true, true, false, false)"}, true}),
    CaseName());

TEST_F(FlexRay, SynchronousModeWithoutAChiFileRunsAsynchronouslyAndWarnsOncePerMeasurement)
{
    MakeCard(1, 0);
    flexRay(0).setMode(tvMonitoringSynchronous);
    fake.setResult("tvbFRSetCcConfigurationChi", 0x2C000075); // the card refuses an empty text
    QString h;
    // The log is not cleared between the runs, so the count has to be 1 after the first and 2
    // after the second. A warning given only once, or twice in one run, would show here.
    for (int measurement = 1; measurement <= 2; ++measurement) {
        h = RunMeasurement();
        EXPECT_EQ(logs.count(LogLine{Identifier() + "-FlexRay-1",
                                     "chi configuration failed! SyncMode not possible. Invalid CHI-file? Running in "
                                     "AsyncMode",
                                     2}),
                  measurement);
    }
    EXPECT_EQ(fake.count("tvbFRSetCcRegister"), 0);
    // h holds the handle of the second run, so the last call must have used that one.
    EXPECT_EQ(fake.callTexts().filter("tvbFRSetCcConfigurationChi").last(),
              "tvbFRSetCcConfigurationChi(" + h + R"(, 0, ""))");
    // The reason is kept here, while the warning above is expected without it.
    EXPECT_EQ(flexRay(0).errorString(), "no CHI file chosen");
}

struct BufferCase {
    const char* name;
    uint32_t type;
    // How many of the three buffers are written back.
    int rewrites;
};

class Buffers : public FlexRay, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(Buffers, TransmitBuffersOfTheControllerItselfAcknowledgeEveryFrame)
{
    MakeCard(2, 0);
    flexRay(0).setEnabled(false);
    // Every read below returns this same buffer, so the type decides for all three at once.
    tvMsgBufCfg buffer{};
    buffer.Type = GetParam().type;
    buffer.Params[0] = 0x00080405; // frame id 5, 8 words
    buffer.Params[1] = 1;          // continuous
    fake.setOutput("tvbFRGetMessageBuffer", buffer);
    fake.queueResults("tvbFRGetMessageBuffer", {0, 0, 0}); // three buffers, then the card refuses
    fake.clearCalls();

    hardware->monitoringPreStart();
    const QString h = handle();
    hardware->monitoringPostStop();

    // Buffer ids start at 1 and are read until the card refuses one. Three successful reads
    // therefore take a fourth call, whose failure ends the loop.
    EXPECT_EQ(fake.callTexts().filter("tvbFRGetMessageBuffer"),
              QStringList({"tvbFRGetMessageBuffer(" + h + ", 1, 1, &)", "tvbFRGetMessageBuffer(" + h + ", 1, 2, &)",
                           "tvbFRGetMessageBuffer(" + h + ", 1, 3, &)", "tvbFRGetMessageBuffer(" + h + ", 1, 4, &)"}));
    EXPECT_EQ(fake.count("tvbGetCcMessageBuffer"), 0);
    // The expected record is the one read, with only two bits added: Params[0] turns from
    // 0x00080405 into 0x10080405, and Params[2] gets bit 0. Everything else, such as the
    // continuous flag in Params[1], has to be written back as it was.
    tvMsgBufCfg acknowledged = buffer;
    acknowledged.Params[0] |= 1u << 28;
    acknowledged.Params[2] |= 1u << 0;
    const QByteArray bytes(reinterpret_cast<const char*>(&acknowledged), sizeof acknowledged);
    QStringList rewrites;
    for (const FakeCall& call : fake.calls()) {
        if (call.name != "tvbFRReconfigureMessageBuffer")
            continue;
        rewrites.append(call.text());
        EXPECT_EQ(call.record, bytes);
    }
    QStringList expected;
    // With 0 rewrites the list stays empty, so receive and FIFO buffers must not be written at
    // all.
    for (int id = 1; id <= GetParam().rewrites; ++id)
        expected.append(QString("tvbFRReconfigureMessageBuffer(%1, 1, %2, {record})").arg(h).arg(id));
    EXPECT_EQ(rewrites, expected);
}

INSTANTIATE_TEST_SUITE_P(Types, Buffers,
                         ::testing::Values(BufferCase{"transmit", tvMsgBufTx, 3}, BufferCase{"receive", tvMsgBufRx, 0},
                                           BufferCase{"fifo", tvMsgBufFifo, 0}),
                         CaseName());

TEST_F(FlexRay, ARefusedMonitoringStartIsLoggedWithTheControllersNumber)
{
    MakeCard(2, 0);
    // Applies to both controllers, which shows that a refused start of the first does not keep the
    // second from being tried.
    fake.setResult("tvbFRMonitoringStart", 0x2C000070);
    fake.setErrorText(0x2C000070, "no sync");
    RunAllStages();
    EXPECT_EQ(Errors(),
              QList<LogLine>({{Identifier() + "-FlexRay-1", "monitoring start failed FlexRay 1: no sync", 3},
                              {Identifier() + "-FlexRay-2", "monitoring start failed FlexRay 2: no sync", 3}}));
    // Looked at after all the stages, so this is the state once the measurement has ended.
    EXPECT_FALSE(flexRay(0).isMonitoring());
}

TEST_F(FlexRay, TheStaticSegmentReadBackGivesThePayloadLengthPerFrameId)
{
    MakeCard(1, 0);
    ReadBackSixtySlots();
    fake.clearCalls();
    flexRay(0).setCHI(WriteFile("node.chi", kChi));

    // Outside a measurement, setCHI() opens the card itself and closes it again after the
    // read-back.
    EXPECT_EQ(fake.callNames(),
              QStringList({"tvbOpen", "tvbFRSetCcConfigurationChi", "tvbFRGetCcConfiguration", "tvbClose"}));
    EXPECT_EQ(flexRay(0).getStaticSlotCount(), 60);
    EXPECT_EQ(flexRay(0).getStaticPayloadLength(), 16);
    // Ids 1 to 60 lie in the static segment and get its 16 words. Id 61 is the first dynamic one
    // and gets 127.
    EXPECT_EQ(flexRay(0).getPayloadLength(1), 16);
    EXPECT_EQ(flexRay(0).getPayloadLength(60), 16);
    EXPECT_EQ(flexRay(0).getPayloadLength(61), 127);
    // The same boundary asked through the hardware object, which takes the controller index first.
    EXPECT_EQ(hardware->getMaxPayloadLength(0, 60), 16);
    EXPECT_EQ(hardware->getMaxPayloadLength(0, 61), 127);
    EXPECT_EQ(list().getStaticSlotCount(0), 60);
    EXPECT_EQ(hardware->staticSlots().value(0), 60);
    EXPECT_TRUE(logs.isEmpty());
    EXPECT_EQ(flexRay(0).errorString(), "");
}

struct ChiCase {
    const char* name;
    const char* failing; // the operation that answers an error, or ""
    QStringList calls;
    QList<LogLine> logs; // source suffix "-FlexRay-1"
    // Slot count expected afterwards. It is 60 where the read-back worked, and otherwise the 0 of
    // a new controller.
    quint16 staticSlots;
};

class SetChi : public FlexRay, public ::testing::WithParamInterface<ChiCase> {};

TEST_P(SetChi, ReportsWhatTheCardRefusesAndKeepsTheCountsOfAFailedReadBack)
{
    const ChiCase& c = GetParam();
    MakeCard(1, 0);
    ReadBackSixtySlots();
    // An empty name means that nothing fails, so no result is set.
    if (*c.failing != 0)
        fake.setResult(c.failing, 0x2C000075);
    fake.clearCalls();
    flexRay(0).setCHI(WriteFile("node.chi", "text"));

    EXPECT_EQ(fake.callNames(), c.calls);
    QList<LogLine> expected = c.logs;
    // The table holds only the end of the source, and the card's identifier is put in front here.
    for (LogLine& line : expected)
        line.source = Identifier() + line.source;
    // The whole log is compared, so a case with an empty list also proves that nothing was logged.
    EXPECT_EQ(logs, expected);
    EXPECT_EQ(flexRay(0).getStaticSlotCount(), c.staticSlots);
    EXPECT_EQ(flexRay(0).getPayloadLength(61), 127);
    EXPECT_EQ(hardware->staticSlots().value(0), c.staticSlots);
}

// A refused text is logged, but the configuration is still read back and the count becomes 60. If
// the card does not open, nothing follows, not even a close. Neither that nor a failed read-back
// is logged, and both leave the count at 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, SetChi,
    ::testing::Values(
        ChiCase{
            "accepted", "", {"tvbOpen", "tvbFRSetCcConfigurationChi", "tvbFRGetCcConfiguration", "tvbClose"}, {}, 60},
        ChiCase{"refused",
                "tvbFRSetCcConfigurationChi",
                {"tvbOpen", "tvbFRSetCcConfigurationChi", "tvbFRGetCcConfiguration", "tvbClose"},
                {{"-FlexRay-1", "Chi configuration failed! Invalid CHI-file?", 3}},
                60},
        ChiCase{"cardDoesNotOpen", "tvbOpen", {"tvbOpen"}, {}, 0},
        ChiCase{"noReadBack",
                "tvbFRGetCcConfiguration",
                {"tvbOpen", "tvbFRSetCcConfigurationChi", "tvbFRGetCcConfiguration", "tvbClose"},
                {},
                0}),
    CaseName());

TEST_F(FlexRay, AnEmptyPathClearsTheStaticSegmentWithoutTouchingTheCard)
{
    MakeCard(1, 0);
    ReadBackSixtySlots();
    // Brings the count to 60 first, so that the 0 below is the work of the empty path.
    flexRay(0).setCHI(WriteFile("node.chi", kChi));
    fake.clearCalls();
    flexRay(0).setCHI("");
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(flexRay(0).getStaticSlotCount(), 0);
    EXPECT_EQ(hardware->staticSlots().value(0), 0);
}

TEST_F(FlexRay, WhileMeasuringTheChiIsAppliedOnTheOpenHandleWhichStaysOpen)
{
    MakeCard(1, 0);
    ReadBackSixtySlots();
    // From here on the measurement holds the card open, and setCHI() has to use that handle.
    hardware->monitoringPreStart();
    const QString h = handle();
    fake.clearCalls();
    flexRay(0).setCHI(WriteFile("node.chi", "text"));
    // No open and no close may appear: closing would take the handle away from the running
    // measurement.
    EXPECT_EQ(fake.callTexts(), QStringList({"tvbFRSetCcConfigurationChi(" + h + R"(, 0, "text"))",
                                             "tvbFRGetCcConfiguration(" + h + ", 0, &)"}));
    EXPECT_EQ(handle(), h);
    hardware->monitoringPostStop();
}

// Where the path points decides what the card gets: the bytes of a regular file of at most
// 1 MiB, else an empty text.
struct FileCase {
    const char* name;
    // A function rather than a path, because the folder exists only while a test runs. It may
    // create the file before it returns the path.
    std::function<QString(const QDir& folder)> make; // the path
    // The text the card must get, empty where the file is not read.
    QByteArray sent;
    const char* error; // start of errorString(), "" for none
};

class ChiFile : public FlexRay, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ChiFile, OnlyARegularFileOfAtMostOneMebibyteIsRead)
{
    MakeCard(1, 0);
    const QString path = GetParam().make(QDir(folder.path()));
    // Cleared after the path was made, so that call 0 is the opening of the card and call 1
    // carries the text.
    fake.clearCalls();
    flexRay(0).setCHI(path);
    const QList<FakeCall> calls = fake.calls();
    // Guards the access to calls[1] below.
    ASSERT_GE(calls.size(), 2);
    ASSERT_EQ(calls[1].name, "tvbFRSetCcConfigurationChi");
    // Argument 2 is the text between quotes, so a file that was not read shows up as a pair of
    // quotes with nothing between them.
    EXPECT_EQ(calls[1].args.value(2), "\"" + QString::fromUtf8(GetParam().sent) + "\"");
    const QString error = flexRay(0).errorString();
    EXPECT_EQ(error.isEmpty(), *GetParam().error == 0);
    // Only the beginning is compared, up to the length of the expected text. For a file that was
    // read, both sides are empty.
    EXPECT_EQ(error.left(int(std::strlen(GetParam().error))), GetParam().error) << error.toStdString();
}

// The card refuses what it got: the log lines of both refusals say why the file was not read,
// where it was not.
TEST_P(ChiFile, TheLinesOfARefusedConfigurationSayWhyTheFileWasNotRead)
{
    MakeCard(1, 0);
    // Set before setCHI(), unlike in the stage test, so the refusal meets both the choice of the
    // file and the measurement.
    fake.setResult("tvbFRSetCcConfigurationChi", 0x2C000075);
    // Synchronous, because mode 2 would not send the text during the measurement.
    flexRay(0).setMode(tvMonitoringSynchronous);
    const QString path = GetParam().make(QDir(folder.path()));
    logs.clear();
    flexRay(0).setCHI(path);
    const QString reason = flexRay(0).errorString();
    EXPECT_EQ(reason.isEmpty(), *GetParam().error == 0);
    // The reason follows in brackets only when the file could not be read. For a file that was
    // read but refused, the line ends with the plain message.
    const QString why = reason.isEmpty() ? QString() : " (" + reason + ")";
    const QString source = Identifier() + "-FlexRay-1";
    EXPECT_EQ(logs, QList<LogLine>({{source, "Chi configuration failed! Invalid CHI-file?" + why, 3}}));
    logs.clear();
    RunMeasurement();
    // In the measurement the refusal is a warning of type 2, since the run goes on asynchronously,
    // while the choice of the file gave an error of type 3.
    EXPECT_EQ(logs.count(LogLine{
                  source,
                  "chi configuration failed! SyncMode not possible. Invalid CHI-file? Running in AsyncMode" + why, 2}),
              1);
}

// The limit is inclusive: 1 << 20 = 1048576 bytes are sent, and with one byte more the card gets
// an empty text. The regular file shows that a CR LF line end arrives as a single LF. The device
// would never reach its end, so its kind has to be found out before reading.
INSTANTIATE_TEST_SUITE_P(
    Paths, ChiFile,
    ::testing::Values(
        FileCase{"regular", [](const QDir& d) { return Write(d.filePath("a.chi"), "WRITE32(1, 2);\r\n"); },
                 "WRITE32(1, 2);\n", ""},
        FileCase{"exactlyOneMebibyte",
                 [](const QDir& d) { return Write(d.filePath("big.chi"), QByteArray(1 << 20, ' ')); },
                 QByteArray(1 << 20, ' '), ""},
        FileCase{"larger", [](const QDir& d) { return Write(d.filePath("huge.chi"), QByteArray((1 << 20) + 1, ' ')); },
                 "", "CHI file"},
        FileCase{"device", [](const QDir&) { return QString("/dev/zero"); }, "",
                 "CHI file '/dev/zero' is not a regular"},
        FileCase{"pipe",
                 [](const QDir& d) {
                     // Opening a pipe for reading normally waits until someone writes to it.
                     // Nobody does here, so a controller that simply opened the path would hang
                     // the test.
                     const QString path = d.filePath("pipe.chi");
                     EXPECT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
                     return path;
                 },
                 "", "CHI file"},
        FileCase{"folder", [](const QDir& d) { return d.path(); }, "", "CHI file"},
        FileCase{"missing", [](const QDir& d) { return d.filePath("none.chi"); }, "", "CHI file"}),
    CaseName());

TEST_F(FlexRay, TheAsynchronousModeHidesTheStaticSegmentFromTheTransmitBuffers)
{
    MakeCard(1, 0);
    ReadBackSixtySlots();
    flexRay(0).setMode(tvMonitoringSynchronous);
    flexRay(0).setCHI(WriteFile("node.chi", kChi));
    EXPECT_EQ(hardware->staticSlots().value(0), 60);
    flexRay(0).setMode(tvMonitoringAsynchronousDebug);
    EXPECT_EQ(hardware->staticSlots().value(0), 0);
    // The mode change alone brings the 60 slots back, without choosing the file again. The
    // asynchronous mode hides the count but does not discard it.
    flexRay(0).setMode(tvMonitoringSynchronous);
    EXPECT_EQ(hardware->staticSlots().value(0), 60);
}

TEST_F(FlexRay, SavingAndLoadingKeepsPathRateModeColdstartAndWakeup)
{
    MakeCard(1, 0);
    const QString path = WriteFile("node.chi", kChi);
    flexRay(0).setCHI(path);
    // Rate, mode and both flags differ from those of a new controller, so the values after the
    // load cannot be its defaults.
    flexRay(0).setBaudRate(tvFRBaudRate5M);
    flexRay(0).setMode(tvMonitoringAsynchronousAndSynchronous);
    flexRay(0).setColdstart(true);
    flexRay(0).setWakeup(true);
    const QString saved = SavedControllers();

    MakeCard(1, 0);
    LoadControllers(saved);
    EXPECT_EQ(flexRay(0).chiPath(), path);
    EXPECT_EQ(flexRay(0).baudRate(), 2);
    EXPECT_EQ(flexRay(0).mode(), 3);
    EXPECT_TRUE(flexRay(0).coldstart());
    EXPECT_TRUE(flexRay(0).wakeup());
    EXPECT_EQ(SavedControllers(), saved);
}

TEST_F(FlexRay, AnElementWithoutModeAndRateLoadsSynchronousAndWritesRateZeroWhenAsynchronous)
{
    MakeCard(1, 0);
    // Missing attributes load as 0, which replaces the new controller's mode 2 and rate 3.
    LoadControllers(R"(<CommunicationController bustype="0" index="0" enabled="1"/>)");
    EXPECT_EQ(flexRay(0).mode(), 0);
    EXPECT_EQ(flexRay(0).baudRate(), 0);
    EXPECT_FALSE(flexRay(0).coldstart());

    // Now the mode is given but the rate is still missing, so the rate code stays 0.
    LoadControllers(R"(<CommunicationController bustype="0" index="0" enabled="1" mode="2"/>)");
    fake.clearCalls();
    const QString h = RunMeasurement();
    // Rate code 0 writes 0 to register 144, the same value as code 3 for 10 Mbit/s.
    EXPECT_EQ(fake.callTexts().filter("tvbFRSetCcRegister"), QStringList({"tvbFRSetCcRegister(" + h + ", 0, 144, 0)"}));
}

TEST_F(FlexRay, ThePageShowsTheSettingsAndSendsTheUsersChangesBack)
{
    MakeCard(1, 0);
    // Changed before the page is made, so the page has to take over the current settings when it
    // is created.
    flexRay(0).setMode(tvMonitoringSynchronous);
    flexRay(0).setColdstart(true);
    const QString path = WriteFile("node.chi", kChi);
    flexRay(0).setCHI(path);
    std::unique_ptr<QWidget> page(flexRay(0).createWidget(nullptr));
    // The controller has one page and returns it again, so the second result must not get an owner
    // of its own.
    EXPECT_EQ(flexRay(0).createWidget(nullptr), page.get());
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), tvtest::guardMs(std::chrono::seconds(30))));
    auto* mode = page->findChild<QComboBox*>("comboBox_Mode");
    auto* rate = page->findChild<QComboBox*>("comboBox_Baudrate");
    ASSERT_NE(mode, nullptr);
    // The position in the box is not the mode number: position 2 shows mode 0, and position 0,
    // chosen further down, sets mode 2.
    EXPECT_EQ(mode->currentIndex(), 2);
    EXPECT_EQ(page->findChild<QLineEdit*>("lineEdit_CHI")->text(), path);
    EXPECT_TRUE(page->findChild<QCheckBox*>("checkBox_ColdStart")->isChecked());

    const QString other = WriteFile("other.chi", kChi);
    // Answers in place of a file dialog, which would wait for a user. The path is captured by
    // reference and has to live until the click is done.
    FileChooser::setChooser([&](QWidget*, const QString&, const QString&, const QString&) { return other; });
    QTest::mouseClick(page->findChild<QPushButton*>("pushButton_Browse"), Qt::LeftButton);
    EXPECT_EQ(flexRay(0).chiPath(), other);
    Click(page->findChild<QCheckBox*>("checkBox_Wakeup"));
    EXPECT_TRUE(flexRay(0).wakeup());

    mode->setCurrentIndex(0);
    EXPECT_EQ(flexRay(0).mode(), 2);
    // Here too the position differs from the code: position 2 sets rate code 1, which is 2.5
    // Mbit/s.
    rate->setCurrentIndex(2);
    EXPECT_EQ(flexRay(0).baudRate(), 1);
    Click(page->findChild<QCheckBox*>("checkBox_Termination"));
    bool termination = false;
    flexRay(0).getTermination(&termination);
    EXPECT_TRUE(termination);
}

} // namespace
