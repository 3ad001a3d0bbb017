/*
 * Drives one card object through its life against a fake card wrapper and with real firmware
 * containers written to a temporary folder. Construction and update read card information and
 * slots through the wrapper, while loading a container fills a child firmware object and answers
 * by signals, an error text and at most one log line. The application properties "Firmwarefile"
 * and "Developermode" are shared by the card objects of the process, so tests set them before the
 * construction, update or page that is to read them. Pages are made last, and the tests own them
 * and the card object.
 */
#include "interfaces/FirmwareIF.h"
#include "plugins/firmware/ImageList.h"
#include "plugins/firmware/TarvicFirmware.h"
#include "plugins/firmware/codec/FirmwareContainer.h"
#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "plugins/renovo_tarvic/Hardware.h"
#include "plugins/renovo_tarvic/TarvicWidget.h"
#include "plugins/renovo_tarvic/tests/CardUpdateTest.h"
#include "plugins/renovo_tarvic/tests/TestFiles.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

using Card = FakeCardMantlet::Card;

// The fields are card id, device type, serial number and the four parts of the firmware version:
// this is card 1 of type 9, serial 880001, firmware 6.3.0.1.
constexpr Card kPmcII{1, 9, 880001, {6, 3, 0, 1}};
constexpr Card kUsb{2, 14, 200001, {6, 4, 0, 16}};
constexpr Card kVorudar{3, 5, 7, {4, 2, 0, 9}};

// A container of `images` images for the PMC II card.
QString containerFile(const QTemporaryDir& folder, const QString& name, int images)
{
    FirmwareContainer writer;
    // Each image gets its own fill byte and version, so tests can tell them apart: image 0 is 1000
    // times 'a' with 0x06040007, image 1 is 1000 times 'b' with 0x06040008. A count of 0 gives a
    // container without images.
    for (int image = 0; image < images; ++image)
        writer.addImage(QByteArray(1000, char('a' + image)), {0x06040007u + uint(image), 9, 2, 4, "rbf"});
    return writeTestFile(folder, name, writer.build());
}

// A card object made as the root makes it, on a wrapper that knows its cards; firmware containers
// are written into a folder of the test's own.
class HardwareTest : public CardUpdateTest {
protected:
    // The wrapper must know a card before its object is made, because the constructor already
    // opens it and reads its information. A test that changes a card afterwards replaces the whole
    // list with setCards.
    void SetUp() override
    {
        CardUpdateTest::SetUp();
        mantlet.setCards({{kPmcII.cardId, FakeCardMantlet::info(kPmcII)},
                          {kUsb.cardId, FakeCardMantlet::info(kUsb)},
                          {kVorudar.cardId, FakeCardMantlet::info(kVorudar)}});
    }

    // The information passed in here equals what the wrapper holds unless a test has changed the
    // wrapper's. Without a parent, the returned pointer is the sole owner.
    std::unique_ptr<Hardware> make(const Card& card)
    {
        return std::make_unique<Hardware>(FakeCardMantlet::info(card), nullptr);
    }

    // The firmware object is found as a QObject child. It belongs to the card object, so the
    // pointer ends with it, and it is null when there is no such child.
    static TarvicFirmware* firmwareOf(Hardware& hw) { return hw.findChild<TarvicFirmware*>(); }
    static int imagesOf(Hardware& hw) { return firmwareOf(hw)->imageList()->imageCount(); }

    QString container(const QString& name, int images) { return containerFile(folder, name, images); }

    // Removed with its contents when the fixture ends, so a name such as "two.fwf" can be used
    // again by another test.
    QTemporaryDir folder;
};

// --- the host's questions --------------------------------------------------------------------------

struct GetterCase {
    const char* name;
    Card card;
    // The type the card object should answer, kept apart from the one in the card because they
    // differ for a type it does not know: a card of type 3 answers 0.
    int type;
    const char* typeName;
    const char* hardwareName;
    const char* firmware;
};

class Getters : public HardwareTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(Getters, AnswerFromTheCardInformation)
{
    const GetterCase& c = GetParam();
    mantlet.setCards({{c.card.cardId, FakeCardMantlet::info(c.card)}});
    const auto hw = make(c.card);
    // Construction has already talked to the card. Dropping those calls leaves just what the
    // getters themselves would cause.
    mantlet.clearCalls();
    EXPECT_EQ(hw->getSerialNumber(), c.card.serialNumber);
    EXPECT_EQ(hw->getDeviceType(), c.type);
    EXPECT_EQ(hw->getDeviceTypeName(), c.typeName);
    EXPECT_EQ(hw->getHardwareName(), c.hardwareName);
    EXPECT_EQ(hw->getFirmwareVersion(), c.firmware);
    EXPECT_EQ(hw->getCardId(), c.card.cardId);
    EXPECT_TRUE(mantlet.calls().isEmpty()) << "the getters never touch the card";
}

// The hardware name is the type name, a space and the serial number. A version of all zeros or all
// 255 is shown as "---", and the unknown type 3 yields the name "unknown:0x0" while its version
// still reads normally.
INSTANTIATE_TEST_SUITE_P(
    Cards, Getters,
    ::testing::Values(
        GetterCase{"pmcII", kPmcII, 9, "Tarvic PMCII", "Tarvic PMCII 880001", "6.3.0.1"},
        GetterCase{"usb", kUsb, 14, "Tarvic USB", "Tarvic USB 200001", "6.4.0.16"},
        GetterCase{"vorudarSE",
                   {4, 8, 123456, {5, 1, 0, 0}},
                   8,
                   "Tarvic VorudarII-SE",
                   "Tarvic VorudarII-SE 123456",
                   "5.1.0.0"},
        GetterCase{"noFirmware", {5, 5, 42, {0, 0, 0, 0}}, 5, "Tarvic VorudarII", "Tarvic VorudarII 42", "---"},
        GetterCase{"erasedFirmware", {6, 14, 9, {255, 255, 255, 255}}, 14, "Tarvic USB", "Tarvic USB 9", "---"},
        GetterCase{"unknownType", {7, 3, 11, {6, 3, 0, 1}}, 0, "unknown:0x0", "unknown:0x0 11", "6.3.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HardwareTest, IsTheHostsDeviceInterfaceUnderItsOwnName)
{
    const auto hw = make(kPmcII);
    EXPECT_STREQ(hw->metaObject()->className(), "Hardware");
    // A cast to an interface goes by this string, and the address returned must be that of the
    // interface part of the object, which need not be where the object itself starts. Hence the
    // comparison with a static_cast.
    EXPECT_EQ(hw->qt_metacast("iUpdaterHardware::BrowserHardwareIF"),
              static_cast<iUpdaterHardware::BrowserHardwareIF*>(hw.get()));
    EXPECT_EQ(hw->qt_metacast("Hardware"), hw.get());
    const QMetaObject* meta = hw->metaObject();
    // indexOfMethod wants the normalized signature and answers -1 when there is none. logMessage
    // has to be found with two arguments as well as with three, so that either form can be
    // connected by name.
    for (const char* method : {"newFirmwarePath(QString)", "firmwareFileValid(bool)", "update()", "writeFirmware()",
                               "logMessage(QString,QString,int)", "logMessage(QString,QString)"})
        EXPECT_GE(meta->indexOfMethod(method), 0) << method;
}

TEST_F(HardwareTest, GoesWithItsParentAndTakesItsFirmwareObjectAlong)
{
    QObject host;
    QPointer<Hardware> hw = new Hardware(FakeCardMantlet::info(kPmcII), &host);
    EXPECT_EQ(hw->parent(), &host);
    // A QPointer turns null when its object is destroyed. The assertion that it is set now is what
    // gives the null check after the delete its meaning.
    QPointer<TarvicFirmware> firmware = firmwareOf(*hw);
    ASSERT_NE(firmware, nullptr);
    // Deleting a child takes it off its parent's list, so the host on the stack does not delete it
    // a second time.
    delete hw.data();
    EXPECT_TRUE(firmware.isNull());
}

// --- the container file --------------------------------------------------------------------------

TEST_F(HardwareTest, AnEmptyFirmwarefileAtConstructionLoadsNothingSilently)
{
    const auto hw = make(kPmcII);
    // A property that was never set reads as an invalid QVariant, so a valid empty text shows that
    // it was written.
    const QVariant property = qApp->property("Firmwarefile");
    EXPECT_TRUE(property.isValid()) << "set again, to the empty text";
    EXPECT_EQ(property.toString(), "");
    EXPECT_EQ(hw->getFirmwarePath(), "");
    EXPECT_EQ(imagesOf(*hw), 0);
    EXPECT_TRUE(reported().isEmpty()) << reported().join("\n").toStdString();

    // As at construction: invalid, without a line.
    QSignalSpy valid(hw.get(), &Hardware::firmwareFileValid);
    QSignalSpy log(hw.get(), &Hardware::logMessage);
    hw->loadFirmwareFile("");
    EXPECT_EQ(valid.count(), 1);
    EXPECT_FALSE(valid.first().first().toBool());
    EXPECT_TRUE(log.isEmpty());
    // Silent refers to the log alone: the error text is still set and can be asked for.
    EXPECT_FALSE(hw->errorString().isEmpty());
}

TEST_F(HardwareTest, StartsWithTheContainerLastUsed)
{
    const QString path = container("last.fwf", 2);
    // Has to be set before the object is made, since the constructor is what loads the file here.
    qApp->setProperty("Firmwarefile", path);
    const auto hw = make(kPmcII);
    EXPECT_EQ(imagesOf(*hw), 2);
    EXPECT_EQ(hw->getFirmwarePath(), path);
    EXPECT_TRUE(reported().isEmpty()) << reported().join("\n").toStdString();
    EXPECT_TRUE(hw->errorString().isEmpty()) << hw->errorString().toStdString();
}

TEST_F(HardwareTest, AValidContainerFillsTheFirmwareObjectFromItsFirstImage)
{
    const auto hw = make(kPmcII);
    const QString path = container("two.fwf", 2);
    QSignalSpy paths(hw.get(), &Hardware::newFirmwarePath);
    QSignalSpy valid(hw.get(), &Hardware::firmwareFileValid);
    QSignalSpy log(hw.get(), &Hardware::logMessage);
    // Another image is asked for before loading, so that the check of the current image below
    // would notice a selection carried over from before. Index -1 asks for the current image.
    firmwareOf(*hw)->selectImage(1);
    hw->loadFirmwareFile(path);
    EXPECT_EQ(paths.count(), 1);
    EXPECT_EQ(paths.first().first().toString(), path);
    ASSERT_EQ(valid.count(), 1);
    EXPECT_TRUE(valid.first().first().toBool());
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(imagesOf(*hw), 2);
    EXPECT_EQ(firmwareOf(*hw)->getImageVersion(-1), 0x06040007u) << "image 0 is the current one";
    EXPECT_EQ(qApp->property("Firmwarefile").toString(), path);
    EXPECT_EQ(hw->getFirmwarePath(), path);
}

struct RejectCase {
    const char* name;
    // Makes the file in the folder; empty when the case cannot be made here.
    std::function<QString(const QTemporaryDir&)> make;
    // The one line logged, "%1" standing for the path; none when empty.
    const char* line;
};

// A file that does not open: the path and the reason in the one line.
const char* const kNotRegular = "could not open Firmware file! \"%1\": not a regular file";
const char* const kErrorOnRead = "error on read Firmware file!";

// Both values go into a single arg call, which replaces the markers in one pass. With two chained
// calls a "%2" inside the path would be taken for the place of the reason.
Line couldNotOpen(const QString& path, const QString& why)
{
    return {"Tarvic", QString("could not open Firmware file! \"%1\": %2").arg(path, why), 3};
}

QString unreadableFile(const QTemporaryDir& folder)
{
    // Nobody can read a file of mode 000 but the superuser, whom nothing stops.
    if (::geteuid() == 0)
        return {};
    const QString path = containerFile(folder, "unreadable.fwf", 1);
    // The file has to be written before its rights are taken away. The temporary folder can still
    // be removed, as deleting a file needs rights on the folder and not on the file.
    QFile::setPermissions(path, {});
    return path;
}

QString folderNamedLikeAFile(const QTemporaryDir& folder)
{
    // The name ends like a container's, so it is the kind of the entry that gets it refused and
    // not its name.
    const QString path = folder.filePath("a folder.fwf");
    QDir().mkpath(path);
    return path;
}

QString damagedFile(const QTemporaryDir& folder)
{
    QByteArray bytes = FirmwareContainer().addImage(QByteArray(100, 'x'), {0x06040007, 9, 2, 4, "rbf"}).build();
    // XOR with a value other than zero always changes the byte, whatever it was. The length stays
    // the same, so a check of sizes alone would not notice the damage.
    bytes[bytes.size() - 1] = char(bytes.back() ^ 0x55);
    return writeTestFile(folder, "damaged.fwf", bytes);
}

QString headerNotXmlFile(const QTemporaryDir& folder)
{
    // assemble takes the header text as given, which allows a header that does not parse: this one
    // breaks off in the middle of an attribute.
    return writeTestFile(folder, "header.fwf", FirmwareContainer::assemble("<Image offset=", {}));
}

// Headers the XML reader took minutes over before it crashed: 140,000 nested levels (within the
// 1 MiB header limit) and one element of 90,000 attributes.
QString deeplyNestedHeaderFile(const QTemporaryDir& folder)
{
    // The header comes to 140,000 times 7 bytes plus 33 for the outer element, 980,033 in all.
    // That is below 1,048,576, so it is the depth and not the size that must get it refused.
    return writeTestFile(folder, "nested.fwf",
                         FirmwareContainer::assemble("<TarvicFirmware>" + QByteArray("<a>").repeated(140000)
                                                         + QByteArray("</a>").repeated(140000) + "</TarvicFirmware>",
                                                     {}));
}

QString manyAttributesHeaderFile(const QTemporaryDir& folder)
{
    // The attribute names a0 to a89999 are all different, so the refusal cannot come from a
    // duplicate. The header is 888,931 bytes long, again within the size limit, which leaves the
    // number of attributes as the reason.
    QByteArray header = "<TarvicFirmware><Image";
    for (int i = 0; i < 90000; ++i)
        header += " a" + QByteArray::number(i) + "=''";
    return writeTestFile(folder, "attributes.fwf", FirmwareContainer::assemble(header + "/></TarvicFirmware>", {}));
}

QString emptyFile(const QTemporaryDir& folder)
{
    // A file of no bytes still opens, so this is an error on reading and not on opening.
    return writeTestFile(folder, "empty.fwf", {});
}

// One byte above the largest image; sparse, so nothing is written.
QString overCapFile(const QTemporaryDir& folder)
{
    const QString path = folder.filePath("huge.fwf");
    QFile file(path);
    // A file system that refuses a file of this size gives an empty path, and the case is then
    // skipped instead of failing.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(iFirmware::kMaxImageBytes + 1))
        return {};
    return path;
}

// A device without an end: not a regular file, so never read.
QString endlessDevice(const QTemporaryDir&)
{
    return QFile::exists("/dev/zero") ? QStringLiteral("/dev/zero") : QString();
}

QString missingFile(const QTemporaryDir& folder)
{
    // Nothing is created, only a path named. This is the one case that expects no log line, though
    // the file is still reported as invalid.
    return folder.filePath("missing.fwf");
}

class Rejected : public HardwareTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(Rejected, EmptiesTheFirmwareObjectAndKeepsThePath)
{
    const auto hw = make(kPmcII);
    // A good container goes in first. Without it, the count of 0 images at the end would hold even
    // if a rejected file left the old images in place.
    hw->loadFirmwareFile(container("first.fwf", 2));
    ASSERT_EQ(imagesOf(*hw), 2);
    const QString path = GetParam().make(folder);
    if (path.isEmpty())
        GTEST_SKIP() << "the file of this case cannot be made here";

    // The spies are made after the first load, so the counts below belong to the rejected file
    // alone.
    QSignalSpy paths(hw.get(), &Hardware::newFirmwarePath);
    QSignalSpy valid(hw.get(), &Hardware::firmwareFileValid);
    QSignalSpy log(hw.get(), &Hardware::logMessage);
    hw->loadFirmwareFile(path);
    // arg puts the path where "%1" stands and leaves a text without that marker as it is, so the
    // read error and the empty line pass through unchanged.
    const QString line = QString::fromUtf8(GetParam().line).arg(path);
    const QList<Line> expected = line.isEmpty() ? QList<Line>() : QList<Line>{{"Tarvic", line, 3}};
    EXPECT_EQ(linesOf(log), expected);
    ASSERT_EQ(valid.count(), 1);
    EXPECT_FALSE(valid.first().first().toBool());
    EXPECT_EQ(paths.count(), 1);
    EXPECT_EQ(imagesOf(*hw), 0) << "the images of the first file are gone";
    EXPECT_EQ(hw->getFirmwarePath(), path);
    EXPECT_EQ(qApp->property("Firmwarefile").toString(), path);
    EXPECT_FALSE(hw->errorString().isEmpty());
}

// The expected line depends on how far loading gets. A file that is not opened is named together
// with the reason, a file that opens but is refused afterwards gives the plain read error, and a
// missing one gives no line.
INSTANTIATE_TEST_SUITE_P(
    Files, Rejected,
    ::testing::Values(RejectCase{"missing", &missingFile, ""},
                      RejectCase{"unreadable", &unreadableFile,
                                 "could not open Firmware file! \"%1\": Permission denied"},
                      RejectCase{"folder", &folderNamedLikeAFile, kNotRegular},
                      RejectCase{"damaged", &damagedFile, kErrorOnRead},
                      RejectCase{"headerNotXml", &headerNotXmlFile, kErrorOnRead},
                      RejectCase{"headerNestedTooDeep", &deeplyNestedHeaderFile, kErrorOnRead},
                      RejectCase{"headerWithTooManyAttributes", &manyAttributesHeaderFile, kErrorOnRead},
                      RejectCase{"empty", &emptyFile, kErrorOnRead}, RejectCase{"overCap", &overCapFile, kErrorOnRead},
                      RejectCase{"endlessDevice", &endlessDevice, kNotRegular}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe in the test's folder. Opening it to read would wait for a writer; a writer of the
// test's own opens it and lets go at once, so a reader that opens it sees its end instead of waiting
// for ever. When nothing opened it, the writer is let go at the end.
class PipeWithoutData {
public:
    PipeWithoutData(const QTemporaryDir& folder, const QString& name) : path_(folder.filePath(name))
    {
        // The thread is started only if the pipe exists. Otherwise made() stays false, which tests
        // assert before they use the path.
        made_ = ::mkfifo(QFile::encodeName(path_).constData(), 0600) == 0;
        if (made_)
            writer_ = std::thread([path = QFile::encodeName(path_)] {
                // Opening a pipe for writing blocks until somebody opens it for reading, which is
                // why this runs on its own thread. It works on its own copy of the path and
                // touches no member.
                if (const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC); fd >= 0)
                    ::close(fd);
            });
    }
    ~PipeWithoutData()
    {
        if (!made_)
            return;
        // A nonblocking open for reading returns at once even without a writer, and it releases a
        // writer that is still waiting. If the writer has already gone, the open changes nothing.
        const int reader = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The join comes after the open, or it could wait for ever on a writer nobody released,
        // and before the close, so that the writer has its reader until it is done. A thread that
        // is still joinable when destroyed would end the program.
        writer_.join();
        if (reader >= 0)
            ::close(reader);
    }
    bool made() const { return made_; }
    const QString& path() const { return path_; }

private:
    QString path_;
    bool made_ = false;
    std::thread writer_;
};

// "Firmwarefile" naming a pipe, from Renovo.cfg at start or from the Browse dialog: refused as a
// file that does not open, not read, in one line with the reason. The start makes a card object per
// card and a page per card shown, each loading the file again: the user is told once, and again
// when choosing the file anew.
TEST_F(HardwareTest, APipeIsRefusedWithoutWaitingForAWriterInOneLineWithTheReason)
{
    {
        const PipeWithoutData pipe(folder, "at start.fwf");
        ASSERT_TRUE(pipe.made());
        // Both constructors below load this path, and each reports it once.
        qApp->setProperty("Firmwarefile", pipe.path());
        // As the host has it: the card objects made, then connected, then pages made and refreshed.
        const auto hw = make(kPmcII);
        const auto usb = make(kUsb);
        EXPECT_EQ(reported().size(), 2) << "made before anybody listens";
        // The spies start after construction, so they see what a host that connects late would
        // see.
        QSignalSpy pmcLines(hw.get(), &Hardware::logMessage);
        QSignalSpy usbLines(usb.get(), &Hardware::logMessage);
        std::unique_ptr<QWidget> page(hw->createWidget(nullptr));
        qobject_cast<TarvicWidget*>(page.get())->update();
        std::unique_ptr<QWidget> usbPage(usb->createWidget(nullptr));
        // Two pages and a refresh load the pipe again, yet the two cards together log one line.
        // What has been told is therefore remembered across the card objects and not in each of
        // them.
        EXPECT_EQ(linesOf(pmcLines) + linesOf(usbLines), QList<Line>{couldNotOpen(pipe.path(), "not a regular file")});
        EXPECT_EQ(imagesOf(*hw), 0);
    }

    // The second half starts from a good container, so that the count of 0 images after browsing
    // shows that the pipe emptied the firmware object.
    qApp->setProperty("Firmwarefile", container("first.fwf", 2));
    const auto hw = make(kPmcII);
    std::unique_ptr<QWidget> page(hw->createWidget(nullptr));
    ASSERT_EQ(imagesOf(*hw), 2);
    const PipeWithoutData pipe(folder, "chosen.fwf");
    ASSERT_TRUE(pipe.made());
    // Takes the place of the file dialog and answers with the pipe at once. It holds the pipe by
    // reference, so the pipe has to be alive whenever the page browses.
    PluginState::instance().fileChooser = [&](QWidget*, const QString&, const QString&, const QString&) {
        return pipe.path();
    };
    QSignalSpy log(hw.get(), &Hardware::logMessage);
    QSignalSpy valid(hw.get(), &Hardware::firmwareFileValid);
    qobject_cast<TarvicWidget*>(page.get())->browseFirmware();
    EXPECT_EQ(linesOf(log), QList<Line>{couldNotOpen(pipe.path(), "not a regular file")});
    ASSERT_EQ(valid.count(), 1);
    EXPECT_FALSE(valid.first().first().toBool());
    EXPECT_EQ(imagesOf(*hw), 0);
    EXPECT_EQ(hw->getFirmwarePath(), pipe.path());
    EXPECT_TRUE(hw->errorString().contains("not a regular file")) << hw->errorString().toStdString();
    // The refresh and the browsing after it load the same path with the same outcome. Only the
    // user's choice brings the line again, which takes the count from 1 to 2.
    qobject_cast<TarvicWidget*>(page.get())->update();
    EXPECT_EQ(log.count(), 1) << "a page refresh loads it again and says nothing new";
    qobject_cast<TarvicWidget*>(page.get())->browseFirmware();
    EXPECT_EQ(log.count(), 2) << "chosen again: told again";
}

// A container that lists no image reads (it is valid) but gives nothing to write: the user is
// told so in one warning, not again at every refresh, again when choosing the file anew, and
// after a container with images was read in between.
TEST_F(HardwareTest, AContainerWithoutImagesIsSaidToHoldNone)
{
    const QString none = container("none.fwf", 0);
    const auto hw = make(kPmcII);
    std::unique_ptr<QWidget> page(hw->createWidget(nullptr));
    PluginState::instance().fileChooser = [&](QWidget*, const QString&, const QString&, const QString&) {
        return none;
    };
    QSignalSpy log(hw.get(), &Hardware::logMessage);
    QSignalSpy valid(hw.get(), &Hardware::firmwareFileValid);
    auto* tarvicPage = qobject_cast<TarvicWidget*>(page.get());
    tarvicPage->browseFirmware();
    // The line has type 2 here and not 3 as for a refused file, because the container itself is
    // valid.
    const Line holdsNone{"Tarvic", QString("Firmware file holds no image! \"%1\"").arg(none), 2};
    EXPECT_EQ(linesOf(log), QList<Line>{holdsNone});
    ASSERT_EQ(valid.count(), 1);
    EXPECT_TRUE(valid.first().first().toBool()) << "an empty container is a valid one";
    EXPECT_EQ(imagesOf(*hw), 0);
    tarvicPage->update();
    EXPECT_EQ(log.count(), 1) << "a page refresh loads it again and says nothing new";
    tarvicPage->browseFirmware();
    EXPECT_EQ(log.count(), 2) << "chosen again: told again";

    hw->loadFirmwareFile(container("two.fwf", 2));
    EXPECT_EQ(log.count(), 2) << "a container with images says nothing";
    EXPECT_EQ(imagesOf(*hw), 2);
    // The path is the one already reported, but a container with images was read since, so it is
    // told anew. mid(2) leaves out the two lines checked above.
    hw->reloadFirmwareFile(none);
    EXPECT_EQ(linesOf(log).mid(2), QList<Line>{holdsNone});
}

TEST_F(HardwareTest, DeveloperModeEditsTheContainerAndIsFixedAtConstruction)
{
    qApp->setProperty("Developermode", 1);
    // The mode is read from the property while the object is made and passed on to its firmware
    // object, so the property must be set first.
    const auto developer = make(kPmcII);
    EXPECT_TRUE(developer->isDeveloperMode());
    EXPECT_TRUE(firmwareOf(*developer)->isEditEnabled());

    qApp->setProperty("Developermode", 0);
    EXPECT_TRUE(developer->isDeveloperMode()) << "a later change does not reach an existing object";
    const auto user = make(kPmcII);
    EXPECT_FALSE(user->isDeveloperMode());
    EXPECT_FALSE(firmwareOf(*user)->isEditEnabled());

    // Only 1 is developer mode, also as text, the way a configuration file gives it.
    qApp->setProperty("Developermode", "1");
    // The text "1" counts like the number 1, whereas 2 does not count merely for being other than
    // zero. Each check needs a new object, as an existing one keeps its mode.
    EXPECT_TRUE(make(kPmcII)->isDeveloperMode());
    qApp->setProperty("Developermode", 2);
    EXPECT_FALSE(make(kPmcII)->isDeveloperMode());
}

// --- reading the card ----------------------------------------------------------------------------

FirmwareSlotList pmcSlots(int activatedSlot)
{
    FirmwareSlotList slotList;
    for (uint32_t slot = 0; slot <= 8; ++slot) {
        const bool occupied = slot <= 3;
        slotList.images.append(occupied ? FakeCardMantlet::slot({6, slot, 0, 1}, 2, 4, int(slot) == activatedSlot)
                                        : FakeCardMantlet::emptySlot());
        // The two lists run in parallel, one flag for each image, and a reader matches them by
        // index.
        slotList.occupied.append(occupied);
    }
    return slotList;
}

TEST_F(HardwareTest, ConstructionReadsTheCardAndItsSlots)
{
    mantlet.setSlots(kPmcII.cardId, pmcSlots(2));
    const auto hw = make(kPmcII);
    // The handle h1 is closed before the slots are read, and getImageInfo is given the card id 1
    // instead of the handle.
    EXPECT_EQ(mantlet.callTexts(),
              QStringList({"tvbOpen(&, 1)", "getInfo(&, h1)", "tvbClose(h1)", "getImageInfo(1, &)"}));
    // Slot 0 is the factory image and has no row, so nine slots give eight rows and slot n is in
    // row n - 1. The activated slot 2 is thus marked in row 1, and the factory version comes from
    // slot 0.
    EXPECT_EQ(hw->getSlotTable().rowCount(), 8);
    EXPECT_EQ(hw->getSlotTable().getMarkedRow(), 1);
    EXPECT_EQ(hw->getSlotTable().getFactoryVersion(), "6.0.0.1");
}

TEST_F(HardwareTest, UpdateTakesTheCardsNewInformation)
{
    const auto hw = make(kPmcII);
    Card updated = kPmcII;
    updated.firmware = {6, 4, 0, 7};
    updated.userCardId = 0xCAFE;
    // The wrapper now holds newer information than the object was made with, so the new version
    // can only come from reading the card again.
    mantlet.setCards({{kPmcII.cardId, FakeCardMantlet::info(updated)}});
    qApp->setProperty("Firmwarefile", "/somewhere/else.fwf");
    hw->update();
    EXPECT_EQ(hw->getFirmwareVersion(), "6.4.0.7");
    EXPECT_EQ(hw->getCardInfo().getUserCardId(), 0xCAFEu);
    EXPECT_EQ(hw->getFirmwarePath(), "/somewhere/else.fwf") << "the path follows the property";
    EXPECT_EQ(imagesOf(*hw), 0) << "the file itself is not read";
}

TEST_F(HardwareTest, EveryUpdateAsksWithEmptyListsAndShowsWhatCameBack)
{
    mantlet.setSlots(kPmcII.cardId, pmcSlots(3));
    const auto hw = make(kPmcII);
    // With the one at construction this makes three reads. Lists that were not emptied in between
    // would hold 27 entries instead of 9.
    hw->update();
    hw->update();
    FirmwareSlotList slotList;
    ASSERT_TRUE(hw->getSlotTable().getImageInfo(slotList));
    EXPECT_EQ(slotList.images.size(), 9) << "not three fills appended";
    EXPECT_EQ(hw->getSlotTable().getMarkedRow(), 2);
}

TEST_F(HardwareTest, PartialSlotListsAreHandedOnWhateverTheWrapperAnswered)
{
    // The wrapper's read failed at slot 3: what it read before, and lists of different lengths.
    FirmwareSlotList partial = pmcSlots(1);
    // Leaves images for slots 0 to 2 but flags for slots 0 and 1 only. The rows follow the images,
    // so there are two, and a slot without a flag is shown as not occupied instead of being read
    // past the end of the list.
    partial.images.resize(3);
    partial.occupied.resize(2);
    mantlet.setSlots(kPmcII.cardId, partial);
    mantlet.setResult("getImageInfo", 0x2C000005);
    const auto hw = make(kPmcII);
    FirmwareSlotList shown;
    ASSERT_TRUE(hw->getSlotTable().getImageInfo(shown));
    EXPECT_EQ(shown.images.size(), 3);
    EXPECT_EQ(shown.occupied.size(), 2);
    EXPECT_EQ(hw->getSlotTable().rowCount(), 2);
    EXPECT_EQ(hw->getSlotTable().index(1, 2).data().toString(), "---") << "slot 2 has no occupied flag";
}

TEST_F(HardwareTest, CardsWithoutSlotsNeverAskForThem)
{
    for (const Card& card : {kVorudar, Card{4, 8, 5, {5, 1, 0, 0}}, Card{5, 16, 6, {6, 3, 0, 1}}}) {
        mantlet.setCards({{card.cardId, FakeCardMantlet::info(card)}});
        // The wrapper has slots to offer for these cards as well, so an empty table comes from the
        // card type and not from a lack of data.
        mantlet.setSlots(card.cardId, pmcSlots(1));
        // Cleared before the object is made, so that a request for slots during construction would
        // be counted too.
        mantlet.clearCalls();
        const auto hw = make(card);
        hw->update();
        EXPECT_EQ(mantlet.count("getImageInfo"), 0) << card.deviceType;
        EXPECT_EQ(hw->getSlotTable().rowCount(), 0) << card.deviceType;
    }
}

TEST_F(HardwareTest, ACardThatDoesNotOpenKeepsItsInformation)
{
    // A card without slots is used, so that the failed open is the only call an update can leave
    // behind.
    const auto hw = make(kVorudar);
    mantlet.clearCalls();
    mantlet.setResult("tvbOpen", 0x2C00006E); // held by another program
    Card updated = kVorudar;
    updated.firmware = {5, 0, 0, 1};
    mantlet.setCards({{kVorudar.cardId, FakeCardMantlet::info(updated)}});
    hw->update();
    EXPECT_EQ(mantlet.callNames(), QStringList{"tvbOpen"}) << "nothing read, nothing closed";
    EXPECT_EQ(hw->getFirmwareVersion(), "4.2.0.9");
    EXPECT_FALSE(hw->errorString().isEmpty());
}

TEST_F(HardwareTest, ACardWithSlotsThatDoesNotOpenStillShowsItsSlots)
{
    // Slot 0 is the factory image, slot 1 is empty and slot 2 is activated, which gives two rows
    // with the mark in row 1.
    mantlet.setSlots(kUsb.cardId, {{FakeCardMantlet::slot({6, 3, 0, 0}, 1, 3), FakeCardMantlet::emptySlot(),
                                    FakeCardMantlet::slot({6, 4, 0, 16}, 1, 3, true)},
                                   {true, false, true}});
    mantlet.setResult("tvbOpen", 0x2C00006E);
    const auto hw = make(kUsb);
    // The slots are read on a card handle of the wrapper's own.
    EXPECT_EQ(mantlet.callNames(), QStringList({"tvbOpen", "getImageInfo"}));
    EXPECT_EQ(hw->getSlotTable().rowCount(), 2);
    EXPECT_EQ(hw->getSlotTable().getMarkedRow(), 1);
}

// --- the page ------------------------------------------------------------------------------------

TEST_F(HardwareTest, EachPageIsNewWithoutParentAndTheLastOneIsRemembered)
{
    const auto hw = make(kPmcII);
    EXPECT_EQ(hw->getPage(), nullptr);
    QWidget host;
    // A parent is passed but not taken over, so the unique_ptr is the sole owner. As it is
    // declared after the card object, the page is destroyed before the card object.
    std::unique_ptr<QWidget> first(hw->createWidget(&host));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(hw->getPage(), first.get());
    auto* page = qobject_cast<TarvicWidget*>(first.get());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("label_CardType")->text(), "Tarvic PMCII");

    std::unique_ptr<QWidget> second(hw->createWidget(nullptr));
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(hw->getPage(), second.get());
    // The host deletes pages; the card object does not keep a dangling one.
    second.reset();
    // Null although the first page still exists: the object remembers the latest page alone and
    // does not fall back to an earlier one.
    EXPECT_EQ(hw->getPage(), nullptr);
}

TEST_F(HardwareTest, APageTakesTheContainerPathLastUsed)
{
    const auto hw = make(kPmcII);
    // Changed after construction, as when another card's page has chosen a file. The path is taken
    // over when the page is made, even though no such file is created here.
    qApp->setProperty("Firmwarefile", "/chosen/by/another/card.fwf");
    std::unique_ptr<QWidget> page(hw->createWidget(nullptr));
    EXPECT_EQ(hw->getFirmwarePath(), "/chosen/by/another/card.fwf");
}

} // namespace
