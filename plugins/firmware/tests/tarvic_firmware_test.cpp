/*
 * Exercises TarvicFirmware as the owner of an image list: adding, replacing, removing, finding and
 * reading images, and turning them into a container and back. Tests act on firmware and check the
 * result through its getters or through list(), the table model that holds the images and the
 * current row. Much depends on that row, because index -1 refers to it when reading or removing,
 * and it outlives clear and parseContainer. The two larger tests run tables of cases on one
 * object, so their loops restore the starting state first. ImageFileTest adds a temporary folder
 * for images read from disk.
 */
#include "plugins/firmware/FirmwareWidget.h"
#include "plugins/firmware/StoredFirmwareImage.h"
#include "plugins/firmware/TableView.h"
#include "plugins/firmware/codec/ImageBlock.h"
#include "plugins/firmware/tests/FirmwareObjectFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

using TarvicFirmwareTest = FirmwareObjectTest;

TEST_F(TarvicFirmwareTest, StartsEmptyReadOnlyWithRowZeroCurrent)
{
    EXPECT_EQ(list()->imageCount(), 0);
    // Row 0 is current even before there is an image, so the first one added becomes the current
    // image without a call to selectImage.
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_FALSE(firmware.isEditEnabled());
    EXPECT_FALSE(list()->isEditEnabled());
    EXPECT_STREQ(firmware.metaObject()->className(), "TarvicFirmware");
    EXPECT_NE(qobject_cast<iFirmware::FirmwareIF*>(&firmware), nullptr);
    EXPECT_EQ(list()->parent(), &firmware);
}

TEST_F(TarvicFirmwareTest, ImagesAreFirmwareImagesOwnedByTheList)
{
    addImages(1);
    QObject* image = list()->image(0);
    EXPECT_STREQ(image->metaObject()->className(), "FirmwareImage");
    EXPECT_NE(qobject_cast<FirmwareImage*>(image), nullptr);
    EXPECT_EQ(image->parent(), list());
}

TEST_F(TarvicFirmwareTest, GettersGiveTheImageOrNeutralValues)
{
    QByteArray bytes = "flash bytes";
    // With data and an empty list, index -1 adds the image, which then sits at row 0.
    ASSERT_EQ(firmware.setImage(-1, &bytes, 0x06010009, 9, 1, 2, "rbf"), 0);
    // Row 0 is current, so 0 and -1 must name the same image.
    for (int index : {0, -1}) {
        EXPECT_EQ(firmware.getImageData(index), bytes);
        EXPECT_EQ(firmware.getImageVersion(index), 0x06010009u);
        EXPECT_EQ(firmware.getImageDeviceId(index), 9);
        EXPECT_EQ(firmware.getImageFlexRayCount(index), 1);
        EXPECT_EQ(firmware.getImageCanCount(index), 2);
        EXPECT_EQ(firmware.getImageType(index), "rbf");
        EXPECT_EQ(firmware.getImageCaption(index), "Tarvic PMCII - 6.1.0.9 - Can:2 FlexRay:1");
        EXPECT_EQ(firmware.getImageFileName(index), "Tarvic_PMCII_1FR_2CAN_S6V1-009.rbf");
    }
    // An index past the end is not an error for the getters: numbers come back as 0, texts and
    // data as empty.
    EXPECT_TRUE(firmware.getImageData(1).isEmpty());
    EXPECT_EQ(firmware.getImageVersion(1), 0u);
    EXPECT_EQ(firmware.getImageDeviceId(1), 0);
    EXPECT_EQ(firmware.getImageFlexRayCount(1), 0);
    EXPECT_EQ(firmware.getImageCanCount(1), 0);
    EXPECT_TRUE(firmware.getImageType(1).isEmpty());
    EXPECT_TRUE(firmware.getImageCaption(1).isEmpty());
    EXPECT_TRUE(firmware.getImageFileName(1).isEmpty());
}

// findImage over images of these versions; every image matches the request but for the device
// case.
struct FindCase {
    const char* what;
    QList<ImageFacts> images;
    int deviceType;
    // 0 accepts any version; another value must match exactly.
    uint version;
    // -1 accepts any count, here and for canCount.
    int flexRayCount;
    int canCount;
    // Row of the image found, or -1 both for no match and for an ambiguous one.
    int expected;
};

TEST_F(TarvicFirmwareTest, FindImageTakesTheOneHighestVersion)
{
    // The defaults of one FlexRay and no CAN let most cases name just the version.
    auto pmc = [](uint version, int fr = 1, int can = 0) { return ImageFacts{version, 9, fr, can, "rbf"}; };
    const uint v1 = 0x01000000;
    const uint v15 = 0x01050000;
    const uint v2 = 0x02000000;
    // The results fit a single pass that keeps the highest matching version so far and gives -1 on
    // meeting that version again. For 5,5,7 the second 5 equals the best so far, so the pass ends
    // before the 7; for 7,5,5 the second 5 is below the best and row 0 wins. Images that fail the
    // device or count filter take no part: with one FlexRay asked for, {2.0 with two, 1.0, 2.0}
    // gives row 2.
    const QList<FindCase> cases = {
        {"5,5,7 ends at the second image", {pmc(5), pmc(5), pmc(7)}, 9, 0, -1, -1, -1},
        {"5,7,7", {pmc(5), pmc(7), pmc(7)}, 9, 0, -1, -1, -1},
        {"7,5,7", {pmc(7), pmc(5), pmc(7)}, 9, 0, -1, -1, -1},
        {"5,7", {pmc(5), pmc(7)}, 9, 0, -1, -1, 1},
        {"7,5,5 never meets a second 7", {pmc(7), pmc(5), pmc(5)}, 9, 0, -1, -1, 0},
        {"wildcards over 1.0, 2.0, 1.5", {pmc(v1), pmc(v2), pmc(v15)}, 9, 0, -1, -1, 1},
        {"no device match", {pmc(v1), pmc(v2)}, 14, 0, -1, -1, -1},
        {"exact version", {pmc(v1), pmc(v2), pmc(v15)}, 9, v15, -1, -1, 2},
        {"exact version absent", {pmc(v1), pmc(v2)}, 9, v15, -1, -1, -1},
        {"counts select", {pmc(v2, 2, 0), pmc(v1, 1, 0), pmc(v15, 1, 4)}, 9, 0, 1, 0, 1},
        {"CAN count wildcard only", {pmc(v2, 2, 0), pmc(v1, 1, 0), pmc(v15, 1, 4)}, 9, 0, 1, -1, 2},
        {"an equal version that does not match does not end the search",
         {pmc(v2, 2), pmc(v1), pmc(v2)},
         9,
         0,
         1,
         -1,
         2},
        {"empty list", {}, 9, 0, -1, -1, -1},
    };
    for (const FindCase& c : cases) {
        // Without this the images of the previous case would shift the rows and add matches.
        firmware.clear();
        for (const ImageFacts& facts : c.images)
            add(facts);
        EXPECT_EQ(firmware.findImage(c.deviceType, c.version, c.flexRayCount, c.canCount), c.expected) << c.what;
    }
}

// The current row after a sequence of operations on a list of `images` images.
struct CurrentRowCase {
    const char* what;
    int images;
    // Runs on a list that already holds the images, with row 0 current; the steps may carry
    // expectations of their own.
    std::function<void(TarvicFirmware&)> steps;
    // Expected current row, which may be -1 or lie beyond the list.
    int row;
    int count;
};

TEST_F(TarvicFirmwareTest, CurrentRowFollowsTheOperations)
{
    const QByteArray twoImages =
        FirmwareContainer().addImage("first", {1, 9, 1, 0, "rbf"}).addImage("second", {2, 9, 1, 0, "rbf"}).build();
    // setImage takes a pointer to the data, so the lambdas share this one array by reference; a
    // null pointer asks for removal instead.
    QByteArray bytes = "new";
    const QList<CurrentRowCase> cases = {
        {"removing the only image leaves none", 1, [](TarvicFirmware& f) { EXPECT_EQ(f.removeImage(0), 0); }, -1, 0},
        {"removing the current last image moves to the new last", 3,
         [](TarvicFirmware& f) {
             // Row 2 is the last of three. Removing it leaves rows 0 and 1, so the current row
             // drops to 1.
             f.selectImage(2);
             EXPECT_EQ(f.removeImage(-1), 0);
         },
         1, 2},
        {"removing an earlier image keeps the row", 3,
         [](TarvicFirmware& f) {
             // It is the row number that is kept, not the image: after row 0 goes, row 1 holds
             // what used to be at row 2.
             f.selectImage(1);
             EXPECT_EQ(f.removeImage(0), 0);
         },
         1, 2},
        {"removing with the current row beyond the list gives 3", 3,
         [](TarvicFirmware& f) {
             f.selectImage(5);
             // Index -1 resolves to row 5, which has no image. The 3 is a status and only happens
             // to equal the image count; the last case gets it with two images left.
             EXPECT_EQ(f.removeImage(-1), 3);
             EXPECT_EQ(f.removeImage(3), 3);
         },
         5, 3},
        {"selecting row 5 of two", 2, [](TarvicFirmware& f) { f.selectImage(5); }, 5, 2},
        {"clear and parse keep row 1", 0,
         [&](TarvicFirmware& f) {
             // A row can be selected before its image exists. It survives clear, and the parsed
             // container then puts its second image there.
             f.selectImage(1);
             f.clear();
             EXPECT_EQ(f.parseContainer(twoImages), 0);
         },
         1, 2},
        {"a failed parse keeps the row too", 2,
         [](TarvicFirmware& f) {
             f.selectImage(1);
             // The parse fails, yet the old images are gone: the case expects a count of 0 with
             // the row still at 1.
             EXPECT_EQ(f.parseContainer("short"), -1);
         },
         1, 0},
        {"setImage at 7 appends at 3", 3,
         [&](TarvicFirmware& f) {
             // An index beyond the end is not kept and leaves no gap; the image lands right after
             // the last one, at row 3 of what are now four.
             EXPECT_EQ(f.setImage(7, &bytes, 9, 9, 1, 0, "rbf"), 0);
             EXPECT_EQ(f.getImageData(3), "new");
             EXPECT_EQ(f.getImageVersion(3), 9u);
         },
         0, 4},
        {"setImage in place replaces", 3,
         [&](TarvicFirmware& f) {
             EXPECT_EQ(f.setImage(1, &bytes, 9, 14, 1, 3, "bin"), 0);
             EXPECT_EQ(f.getImageData(1), "new");
             EXPECT_EQ(f.getImageCaption(1), "Tarvic USB - 0.0.0.9 - Can:3 FlexRay:1");
         },
         0, 3},
        {"setImage without data removes", 3,
         [](TarvicFirmware& f) {
             f.selectImage(2);
             // With no data, -1 means the current image: row 2 goes and the row falls back to 1.
             // Index 8 then has nothing to remove and gives status 3.
             EXPECT_EQ(f.setImage(-1, nullptr, 0, 0, 0, 0, {}), 0);
             EXPECT_EQ(f.setImage(8, nullptr, 0, 0, 0, 0, {}), 3);
         },
         1, 2},
    };
    for (const CurrentRowCase& c : cases) {
        firmware.clear();
        // clear keeps the current row, so it has to be put back to 0 by hand before the next case.
        firmware.selectImage(0);
        addImages(c.images);
        c.steps(firmware);
        EXPECT_EQ(list()->currentRow(), c.row) << c.what;
        EXPECT_EQ(list()->imageCount(), c.count) << c.what;
    }
}

TEST_F(TarvicFirmwareTest, NoCurrentImageGivesNeutralValues)
{
    addImages(2);
    firmware.selectImage(5);
    EXPECT_TRUE(firmware.getImageData(-1).isEmpty());
    EXPECT_EQ(firmware.getImageVersion(-1), 0u);
    EXPECT_TRUE(firmware.getImageCaption(-1).isEmpty());
    // Coming back to an existing row makes -1 work again; the row beyond the list did no lasting
    // harm.
    firmware.selectImage(1);
    EXPECT_EQ(firmware.getImageData(-1), "image 1");
    // The image that was at row 1 moves down to row 0 and the row follows. The second removal
    // takes that image too and leaves none current.
    ASSERT_EQ(firmware.removeImage(0), 0);
    ASSERT_EQ(firmware.removeImage(0), 0);
    EXPECT_TRUE(firmware.getImageData(-1).isEmpty()) << "the only image went";
}

TEST_F(TarvicFirmwareTest, UpdateAndParseReportTheCount)
{
    QSignalSpy counts(&firmware, &iFirmware::FirmwareIF::newImageCount);
    addImages(2);
    firmware.clear();
    EXPECT_EQ(counts.count(), 0) << "neither setImage nor clear reports";
    firmware.update();
    EXPECT_EQ(firmware.parseContainer(FirmwareContainer().addImage("x", {}).build()), 0);
    EXPECT_EQ(firmware.parseContainer(QByteArray(40, 'x')), -1);
    EXPECT_EQ(firmware.parseContainer(FirmwareContainer::assemble("<", {})), -2);
    // One signal from update and one from each of the three parses, failed ones included. The
    // counts are 0 after clear, 1 for the good container, and 0 for both failures.
    ASSERT_EQ(counts.count(), 4);
    EXPECT_EQ(counts[0][0].toInt(), 0);
    EXPECT_EQ(counts[1][0].toInt(), 1);
    EXPECT_EQ(counts[2][0].toInt(), 0);
    EXPECT_EQ(counts[3][0].toInt(), 0);
}

TEST_F(TarvicFirmwareTest, ContainerRoundTripKeepsBlocksUnchanged)
{
    // The blocks are given as they are stored, so the first is packed here by hand while the
    // second is deliberately not a packed block.
    const QList<FirmwareContainer::Image> images = {
        {{0x06010009, 9, 1, 0, "rbf"}, ImageBlock::pack("pmc image")},
        {{0x06020000, 14, 1, 3, "rbf"}, "not a block at all"},
    };
    ASSERT_EQ(firmware.parseContainer(FirmwareContainer(images).build()), 0);
    EXPECT_EQ(firmware.getImageData(0), "pmc image");
    EXPECT_TRUE(firmware.getImageData(1).isEmpty()) << "the block does not unpack";

    FirmwareContainer back;
    // Reading with a separate FirmwareContainer compares the stored blocks themselves, which
    // getImageData cannot show because it unpacks them.
    ASSERT_EQ(back.read(firmware.buildContainer()), FirmwareContainer::Ok);
    EXPECT_EQ(back.images(), images) << "the invalid block is written back as it came";
}

// However a type text reaches the object, what it builds reads back with every image.
TEST_F(TarvicFirmwareTest, TypeTextsAContainerCannotCarryNeverReachTheImages)
{
    const QString unwritable = QStringLiteral("rb\u0001f");
    addImages(1);
    QByteArray bytes = "second";
    EXPECT_EQ(firmware.setImage(-1, &bytes, 2, 9, 1, 0, unwritable), -1);
    // A refused replacement must leave the image's data alone too, not just its type.
    EXPECT_EQ(firmware.setImage(0, &bytes, 2, 9, 1, 0, QStringLiteral("\uFFFF")), -1);
    EXPECT_EQ(list()->imageCount(), 1);
    EXPECT_EQ(firmware.getImageData(0), "image 0") << "the image at the index stays as it was";

    firmware.setEditEnabled(true);
    const QModelIndex type = list()->index(0, ImageList::TypeColumn);
    EXPECT_FALSE(list()->setData(type, unwritable));
    // Tab is a control character as well, but one that a container can carry, so it is accepted
    // and must survive the round trip below.
    EXPECT_TRUE(list()->setData(type, QStringLiteral("r\tb")));
    // The setter on the image itself is the third way in. It returns no status, so the refusal
    // shows in the type staying "r\tb".
    list()->image(0)->setType(QStringLiteral("\uFFFE"));
    EXPECT_EQ(firmware.getImageType(0), "r\tb");

    FirmwareContainer back;
    ASSERT_EQ(back.read(firmware.buildContainer()), FirmwareContainer::Ok) << back.errorString().toStdString();
    ASSERT_EQ(back.images().size(), 1);
    EXPECT_EQ(back.images()[0].facts.type, "r\tb");
}

TEST_F(TarvicFirmwareTest, EditModeReachesTheTable)
{
    QSignalSpy edits(&firmware, &TarvicFirmware::sigEditEnabled);
    firmware.setEditEnabled(true);
    EXPECT_TRUE(firmware.isEditEnabled());
    EXPECT_TRUE(list()->isEditEnabled());
    firmware.setEditEnabled(false);
    EXPECT_FALSE(list()->isEditEnabled());
    // One signal per call, since both calls changed the mode; the argument is the new state.
    ASSERT_EQ(edits.count(), 2);
    EXPECT_TRUE(edits[0][0].toBool());
}

// Gives each test its own temporary folder, which QTemporaryDir deletes with the fixture, along
// with a helper to put image files there.
class ImageFileTest : public FirmwareObjectTest {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The file object is destroyed on return, which flushes and closes the file, so the caller
        // can have the path read at once.
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(ImageFileTest, MissingOrUnreadableFileGives2014AndChangesNothing)
{
    addImages(1);
    // The name is well formed, but nothing was written under it, so a good name alone does not add
    // an image.
    EXPECT_EQ(firmware.addImageFile(-1, dir.filePath("Tarvic_USB_1FR_3CAN_S6V2-F.rbf")), 2014);
    EXPECT_EQ(firmware.addImageFile(-1, dir.path()), 2014) << "a folder";
    EXPECT_EQ(list()->imageCount(), 1);
}

TEST_F(ImageFileTest, FileIsAddedUnderTheFactsOfItsPath)
{
    // The counts in this name, 2 and 5, differ from the 1 and 3 expected below, which shows that
    // they are not taken from the name. Device type and version do follow it.
    const QString path = write("Tarvic_USB_2FR_5CAN_S6V2-F.rbf", "usb image");
    addImages(2);
    // Here -1 appends, giving row 2, and the next call replaces row 0. That makes three images,
    // with row 1 left from the fixture.
    EXPECT_EQ(firmware.addImageFile(-1, path), 0);
    EXPECT_EQ(firmware.addImageFile(0, path), 0);
    ASSERT_EQ(list()->imageCount(), 3);
    for (int index : {0, 2}) {
        EXPECT_EQ(firmware.getImageData(index), "usb image");
        EXPECT_EQ(firmware.getImageDeviceId(index), 14);
        EXPECT_EQ(firmware.getImageVersion(index), 0x06020000u);
        EXPECT_EQ(firmware.getImageFlexRayCount(index), 1);
        EXPECT_EQ(firmware.getImageCanCount(index), 3);
    }
    // The temporary folder's own name may hold a dot; the type comes from the first one.
    EXPECT_EQ(firmware.getImageType(2), ImageFacts::fromRawFileName(path).type);

    firmware.addImage(path);
    EXPECT_EQ(list()->imageCount(), 4) << "the slot appends";
}

TEST_F(ImageFileTest, RawImageFromAPathWithADottedFolderGetsTheFolderType)
{
    // The bytes are passed in, so the path serves as text to read facts from and need not exist.
    // The type starts after the first dot, in "fw.new", and stops at the slash; S6V1-009 gives
    // version 0x06010009.
    EXPECT_EQ(firmware.addRawImage(-1, "raw", "C:/fw.new/Tarvic_PMCII_1FR_0CAN_S6V1-009.rbf"), 0);
    EXPECT_EQ(firmware.getImageType(0), "new");
    EXPECT_EQ(firmware.getImageVersion(0), 0x06010009u);
    EXPECT_EQ(firmware.getImageData(0), "raw");
}

} // namespace
