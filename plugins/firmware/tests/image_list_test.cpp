/*
 * Pins what the image table shows and accepts as a Qt item model: headers, cell values, flags,
 * edits and the signals it sends. Images go in through the fixture's add and addImages or come and
 * go through firmware, and the model is then read through list(), so both ends work on one set of
 * images. The row marked in the vertical header is state of the list that firmware.selectImage and
 * the list's own currentChanged both set. Edits go the other way, from setData into the facts held
 * by the image.
 */
#include "plugins/firmware/StoredFirmwareImage.h"
#include "plugins/firmware/tests/FirmwareObjectFixture.h"

#include <QSignalSpy>

namespace {

using ImageListTest = FirmwareObjectTest;

TEST_F(ImageListTest, EmptyTableHasOnlyItsColumnHeaders)
{
    EXPECT_EQ(list()->rowCount(), 0);
    EXPECT_EQ(list()->columnCount(), 5);
    const QStringList headers = {"Device Type", "Version", "FlexRay", "Can", "Type"};
    for (int section = 0; section < 5; ++section)
        EXPECT_EQ(list()->headerData(section, Qt::Horizontal).toString(), headers[section]);
    // One past the last column still answers, with a valid but empty string; an invalid QVariant
    // would fail this comparison.
    EXPECT_EQ(list()->headerData(5, Qt::Horizontal), QVariant(QString()));
    EXPECT_FALSE(list()->headerData(0, Qt::Vertical).isValid()) << "row 0 is current, but there is no row";
    EXPECT_FALSE(list()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_STREQ(list()->metaObject()->className(), "ImageList");
}

TEST_F(ImageListTest, CurrentRowCarriesTheX)
{
    addImages(3);
    firmware.selectImage(2);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(list()->headerData(row, Qt::Vertical).toString(), row == 2 ? "X" : "") << row;
    // The mark is given for the default display role; asking for the same row's header under the
    // edit role yields nothing.
    EXPECT_FALSE(list()->headerData(2, Qt::Vertical, Qt::EditRole).isValid());
}

TEST_F(ImageListTest, CellsShowTheFacts)
{
    // A version holds one byte per part, so 0x06010009 shows as 6.1.0.9. Both 0 and 0xFFFFFFFF
    // count as no version and show as "---", and device type 3, which has no name, shows its
    // number in hex.
    add({0x06010009, 9, 1, 0, "rbf"});
    add({0, 3, 2, 4, ""});
    add({0xFFFFFFFF, 14, 1, 3, "bin"});
    const QList<QVariantList> rows = {
        {"Tarvic PMCII", "6.1.0.9", 1, 0, "rbf"},
        {"unknown:0x3", "---", 2, 4, ""},
        {"Tarvic USB", "---", 1, 3, "bin"},
    };
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 5; ++column) {
            const QModelIndex index = list()->index(row, column);
            EXPECT_EQ(list()->data(index, Qt::DisplayRole), rows[row][column]) << row << "," << column;
            EXPECT_EQ(list()->data(index, Qt::EditRole), rows[row][column]) << row << "," << column;
            EXPECT_FALSE(list()->data(index, Qt::ToolTipRole).isValid());
            // The user role carries the choices for a combo box editor, so it is filled for the
            // device type column and stays invalid in the other four.
            EXPECT_EQ(list()->data(index, Qt::UserRole).isValid(), column == 0);
        }
    }
    const QStringList choices = list()->data(list()->index(0, 0), Qt::UserRole).toStringList();
    ASSERT_EQ(choices.size(), 12);
    EXPECT_EQ(choices.first(), "unknown:0x0");
    EXPECT_EQ(choices[1], "Tarvic VorudarII");
    EXPECT_EQ(choices.last(), "Tarvic PCIeNGP");
    EXPECT_FALSE(list()->data(QModelIndex()).isValid());
}

TEST_F(ImageListTest, CellsAreEditableOnlyInEditModeAndNeverSelectable)
{
    addImages(1);
    const QModelIndex cell = list()->index(0, 1);
    // Equality, not a test of one bit, is what proves that Qt::ItemIsSelectable is absent.
    EXPECT_EQ(list()->flags(cell), Qt::ItemIsEnabled);
    firmware.setEditEnabled(true);
    EXPECT_EQ(list()->flags(cell), Qt::ItemIsEnabled | Qt::ItemIsEditable);
    EXPECT_EQ(list()->flags(QModelIndex()), Qt::NoItemFlags) << "the root is no item";
}

// An edit of one cell of a PMC II image of version 6.1.0.9 and what the image then holds.
struct EditCase {
    int column;
    QVariant value;
    ImageFacts facts;
};

TEST_F(ImageListTest, EditsWriteTheFacts)
{
    const ImageFacts pmc{0x06010009, 9, 1, 0, "rbf"};
    // Works on a copy of pmc, so each expected result differs from the starting image in just the
    // field the edit aims at.
    auto with = [&pmc](auto change) {
        ImageFacts facts = pmc;
        change(facts);
        return facts;
    };
    const QList<EditCase> cases = {
        {0, "unknown:0x0", with([](ImageFacts& f) { f.deviceType = 0; })},
        {0, "Tarvic USB", with([](ImageFacts& f) { f.deviceType = 14; })},
        {0, "no such card", with([](ImageFacts& f) { f.deviceType = 0; })},
        {1, "S6V2-F", with([](ImageFacts& f) { f.version = 0x06020000; })},
        {1, "1.5.0.12", with([](ImageFacts& f) { f.version = 0x0105000C; })},
        {1, "abc", with([](ImageFacts& f) { f.version = 0; })},
        {2, "abc", with([](ImageFacts& f) { f.flexRayCount = 0; })},
        {2, 2, with([](ImageFacts& f) { f.flexRayCount = 2; })},
        {3, "4", with([](ImageFacts& f) { f.canCount = 4; })},
        {3, "-1", with([](ImageFacts& f) { f.canCount = 0; })},
        {4, "bin", with([](ImageFacts& f) { f.type = "bin"; })},
    };
    for (const EditCase& c : cases) {
        // A fresh image for each case keeps one edit from leaking into the next.
        firmware.clear();
        add(pmc);
        QSignalSpy changes(list(), &QAbstractItemModel::dataChanged);
        EXPECT_TRUE(list()->setData(list()->index(0, c.column), c.value)) << c.column;
        EXPECT_EQ(list()->image(0)->facts(), c.facts) << c.column << " " << c.value.toString().toStdString();
        EXPECT_EQ(changes.count(), 0);
    }
    // With one image in the list, row 1 has no image behind it, so the edit is refused.
    EXPECT_FALSE(list()->setData(list()->index(1, 0), "Tarvic USB"));
    EXPECT_FALSE(list()->setData(QModelIndex(), "Tarvic USB"));
}

TEST_F(ImageListTest, CountChangesResetCurrentRowChangesRelayout)
{
    QSignalSpy resets(list(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(list(), &QAbstractItemModel::layoutChanged);
    addImages(2);
    // Each added image resets the model once, since the row count changes.
    EXPECT_EQ(resets.count(), 2);
    firmware.selectImage(1);
    EXPECT_EQ(layouts.count(), 1);
    list()->currentChanged(list()->index(1, 3), {});
    EXPECT_EQ(layouts.count(), 1) << "the same row: nothing to tell";
    // An invalid index has row -1, which is taken over as "no current row" and counts as a change
    // from row 1.
    list()->currentChanged(QModelIndex(), {});
    EXPECT_EQ(list()->currentRow(), -1);
    EXPECT_EQ(layouts.count(), 2);
    firmware.removeImage(0);
    firmware.clear();
    // Two additions, one removal and one clear make four resets; the row changes in between added
    // none.
    EXPECT_EQ(resets.count(), 4);
}

} // namespace
