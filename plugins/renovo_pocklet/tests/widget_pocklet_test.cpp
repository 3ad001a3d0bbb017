// The device page: the form's texts, what each slot shows, and which edits reach the model.
#include "plugins/renovo_pocklet/Widget_Pocklet.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Builds the record a card would report. `modules` is in slot order, so its first entry belongs to
// slot 1.
COM_HwConfig hwConfig(quint64 serial, std::array<uint8_t, 4> hardware, std::array<quint32, 4> modules)
{
    COM_HwConfig config;
    // Clearing comes before the assignments, so any field not set below reads as zero instead of
    // whatever was on the stack.
    std::memset(&config, 0, sizeof config);
    config.serialNumber = serial;
    std::memcpy(config.hardwareVersion, hardware.data(), 4);
    std::copy(modules.begin(), modules.end(), config.moduleConfig);
    return config;
}

// Each test gets a fresh page, so the form's own texts are still in place when it starts. Widgets
// are found by object name, which makes those names part of what the tests depend on.
class PageTest : public ::testing::Test {
protected:
    // Looks for a label first, then for a line edit. A missing widget is recorded with ADD_FAILURE
    // because the fatal assertions cannot be used in a function that returns a value; the test
    // then goes on with an empty text.
    QString text(const char* name) const
    {
        if (auto* label = page.findChild<QLabel*>(name))
            return label->text();
        if (auto* edit = page.findChild<QLineEdit*>(name))
            return edit->text();
        ADD_FAILURE() << "no widget " << name;
        return {};
    }
    QStringList slotLines() const
    {
        return {text("label_nubbit_slot1"), text("label_nubbit_slot2"), text("label_nubbit_slot3"),
                text("label_nubbit_slot4")};
    }
    // Null if the form has no such field; the tests use the result without checking it.
    QLineEdit* address() const { return page.findChild<QLineEdit*>("lineEdit_Address"); }

    Widget_Pocklet page;
};

TEST_F(PageTest, ShowsTheFormsTextsUntilASlotRuns)
{
    EXPECT_EQ(page.objectName(), "Widget_PockletClass");
    EXPECT_EQ(page.windowTitle(), "Widget_Pocklet");
    EXPECT_EQ(page.size(), QSize(452, 398));
    EXPECT_EQ(text("lineEdit_Address"), "");
    EXPECT_EQ(page.findChild<QPushButton*>("pushButton_SearchHw")->text(), "Update");
    EXPECT_EQ(text("label_MacAddress"), "MacAddress: 00-00-00-00-00-00");
    EXPECT_EQ(text("label_HardwareType"), "Quadrel Pocklet");
    EXPECT_EQ(text("lineEdit_Serial"), "3.000.000.0000");
    EXPECT_EQ(text("label_VersionInterface"), "0.0.0.0");
    EXPECT_EQ(text("label_Hardware"), "0.0.0.0");
    EXPECT_EQ(text("label_10"), "");
    EXPECT_EQ(text("label_nubbit_info"), "Pocklet Nubbit Config");
    // The form writes "Slot 1" with a blank, while a fill writes "Slot1". Other tests use this
    // difference to see whether a line was ever filled.
    EXPECT_EQ(slotLines(),
              QStringList({"Slot 1: no Nubbit", "Slot 2: no Nubbit", "Slot 3: no Nubbit", "Slot 4: no Nubbit"}));

    const auto* serial = page.findChild<QLineEdit*>("lineEdit_Serial");
    EXPECT_TRUE(serial->isReadOnly());
    EXPECT_FALSE(serial->hasFrame());
    EXPECT_TRUE(serial->dragEnabled());
    // With neither validator nor mask the field takes unfinished addresses such as "10.", which
    // the typing test below relies on.
    EXPECT_EQ(address()->validator(), nullptr);
    EXPECT_EQ(address()->inputMask(), "");
}

// Filling the width of 130 would need a height of about 134, more than the 120 there is. Filling
// the height gives 985 * 120 / 1022, which integer division cuts to 115.
TEST_F(PageTest, ShowsTheLogoScaledIntoItsBoxInPlaceOfThePlaceholder)
{
    const auto* logo = page.findChild<QLabel*>("label_logo");
    EXPECT_EQ(logo->text(), "");
    const QPixmap pixmap = logo->pixmap();
    ASSERT_FALSE(pixmap.isNull());
    // 985 x 1022 kept in proportion within 130 x 120: the height decides.
    EXPECT_EQ(pixmap.size(), QSize(985 * 120 / 1022, 120));
}

// At its smallest the page still shows a proper serial number and every line of the slot frame
// whole, whatever the desktop's font.
TEST_F(PageTest, CutsNoTextAtItsSmallestSize)
{
    // The page is filled before its minimum size is asked for, so that the hint takes account of
    // these texts and not the form's.
    page.setHardwareInfo(hwConfig(31234567890123ull, {1, 2, 3, 4}, {10, 11, 12, 13}));
    page.resize(page.minimumSizeHint());
    // Showing the page makes its layout place the children; until then their widths need not match
    // the new size.
    page.show();
    const auto* serial = page.findChild<QLineEdit*>("lineEdit_Serial");
    // The comparison is strict because the advance covers the text alone and the field needs some
    // room around it. A label's size hint already includes its margins, so equality is enough
    // below.
    EXPECT_GT(serial->width(), serial->fontMetrics().horizontalAdvance(serial->text()));
    for (const char* name : {"label_nubbit_info", "label_nubbit_slot1", "label_nubbit_slot2", "label_nubbit_slot3",
                             "label_nubbit_slot4"}) {
        const auto* label = page.findChild<QLabel*>(name);
        EXPECT_GE(label->width(), label->sizeHint().width()) << name;
    }
}

struct VersionCase {
    quint32 version;
    const char* shown;
};

// Joins the page fixture with a parameter. TestWithParam would not do here, as it brings a second
// ::testing::Test base.
class InterfaceVersionTest : public PageTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(InterfaceVersionTest, ShowsThePackedVersionDotted)
{
    page.setInterfaceVersion(GetParam().version);
    EXPECT_EQ(text("label_VersionInterface"), GetParam().shown);
}

// The highest byte comes first: 0x01020304 reads 1.2.3.4. All bits clear or all bits set show
// dashes, but a single part of 255 is an ordinary number, as 0x0000FF00 shows.
INSTANTIATE_TEST_SUITE_P(Versions, InterfaceVersionTest,
                         ::testing::Values(VersionCase{0, "---"}, VersionCase{0xFFFFFFFFu, "---"},
                                           VersionCase{0x01020304u, "1.2.3.4"}, VersionCase{0x0000FF00u, "0.0.255.0"}));

struct HardwareCase {
    std::array<uint8_t, 4> bytes;
    const char* shown;
};

class HardwareVersionTest : public PageTest, public ::testing::WithParamInterface<HardwareCase> {};

TEST_P(HardwareVersionTest, ShowsTheFourBytesDotted)
{
    // The serial number is the same in every case, which shows that a version replaced by dashes
    // does not keep the rest of the record from being displayed.
    page.setHardwareInfo(hwConfig(31234567890123ull, GetParam().bytes, {0, 0, 0, 0}));
    EXPECT_EQ(text("label_Hardware"), GetParam().shown);
    EXPECT_EQ(text("lineEdit_Serial"), "3.123.456.789.0123");
}

INSTANTIATE_TEST_SUITE_P(Versions, HardwareVersionTest,
                         ::testing::Values(HardwareCase{{1, 2, 3, 4}, "1.2.3.4"}, HardwareCase{{0, 0, 0, 0}, "---"},
                                           HardwareCase{{255, 255, 255, 255}, "---"},
                                           HardwareCase{{0, 0, 0, 1}, "0.0.0.1"}));

// A serial number that is not valid is still shown, and 0 appears as "0", not as the dashes a zero
// version gets.
TEST_F(PageTest, ShowsTheSerialNumberInItsTextForm)
{
    page.setHardwareInfo(hwConfig(12345, {1, 0, 0, 0}, {0, 0, 0, 0}));
    EXPECT_EQ(text("lineEdit_Serial"), "1.234.5");
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {0, 0, 0, 0}));
    EXPECT_EQ(text("lineEdit_Serial"), "0");
}

// The four fills together go through every code from 0 to 13. Each replaces all four lines, so no
// name can be left over from the fill before.
TEST_F(PageTest, NamesTheModuleOfEachSlot)
{
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {0, 1, 7, 13}));
    EXPECT_EQ(slotLines(), QStringList({"Slot1: no Nubbit", "Slot2: FlexRay", "Slot3: LIN", "Slot4: RS 232 Iso"}));
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {2, 3, 4, 5}));
    EXPECT_EQ(slotLines(), QStringList({"Slot1: CAN", "Slot2: Ethernet", "Slot3: RS 232", "Slot4: CAN LS"}));
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {6, 8, 9, 10}));
    EXPECT_EQ(slotLines(), QStringList({"Slot1: CAN HS", "Slot2: KLine", "Slot3: FR Iso", "Slot4: CAN HS Iso"}));
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {11, 12, 0, 0}));
    EXPECT_EQ(slotLines(),
              QStringList({"Slot1: CAN LS Iso", "Slot2: LIN Iso", "Slot3: no Nubbit", "Slot4: no Nubbit"}));
}

class UnknownModuleTest : public PageTest, public ::testing::WithParamInterface<quint32> {};

// An unknown code leaves its own line alone without stopping the rest: in the last fill slot 3
// keeps LIN from the fill before, while slot 4 changes to FlexRay.
TEST_P(UnknownModuleTest, LeavesTheSlotsLineAsItWas)
{
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {0, 0, GetParam(), 0}));
    EXPECT_EQ(text("label_nubbit_slot3"), "Slot 3: no Nubbit") << "the form's text, with its blank";
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {0, 0, 7, 0}));
    page.setHardwareInfo(hwConfig(0, {1, 0, 0, 0}, {0, 0, GetParam(), 1}));
    EXPECT_EQ(slotLines(), QStringList({"Slot1: no Nubbit", "Slot2: no Nubbit", "Slot3: LIN", "Slot4: FlexRay"}));
}

// 14 is the first code past the named ones, and 0xFFFFFFFF is the largest, which would turn into
// -1 if the code were handled as a signed number.
INSTANTIATE_TEST_SUITE_P(Codes, UnknownModuleTest, ::testing::Values(14u, 0xFFFFFFFFu));

// 10 becomes 0a, so each byte must be padded to two digits.
TEST_F(PageTest, ShowsTheMacAddressInLowerCaseHexadecimal)
{
    page.setMacAddress(COM_MacAddress{{0, 10, 171, 205, 239, 255}});
    EXPECT_EQ(text("label_MacAddress"), "MacAddress: 00-0a-ab-cd-ef-ff");
}

// QLineEdit::setText moves the cursor to the end and drops the selection even when the text is
// equal, so the page has to compare before it sets. Otherwise a refresh would disturb a user who
// is typing.
TEST_F(PageTest, SettingTheAddressItHoldsLeavesCursorAndSelectionAlone)
{
    QSignalSpy edits(&page, &Widget_Pocklet::signalAddress);
    page.setAddress("10.0.0.7");
    EXPECT_EQ(text("lineEdit_Address"), "10.0.0.7");
    address()->setCursorPosition(3);
    page.setAddress("10.0.0.7");
    EXPECT_EQ(address()->cursorPosition(), 3);
    address()->setSelection(1, 4);
    page.setAddress("10.0.0.7");
    EXPECT_EQ(address()->selectedText(), "0.0.");

    page.setAddress("192.168.1.20");
    EXPECT_EQ(text("lineEdit_Address"), "192.168.1.20");
    page.setAddress("");
    EXPECT_EQ(text("lineEdit_Address"), "");
    EXPECT_EQ(edits.count(), 0) << "the program's own changes are no edits";
}

TEST_F(PageTest, SendsTheWholeTextOnEveryKeyAndNothingOnReturnOrFocusLoss)
{
    QSignalSpy edits(&page, &Widget_Pocklet::signalAddress);
    QTest::keyClicks(address(), "10.1");
    QTest::keyClick(address(), Qt::Key_Backspace);
    // A fatal check, because the lines below read entries 0 to 4 and a shorter list would be read
    // past its end.
    ASSERT_EQ(edits.count(), 5);
    const QStringList sent{edits.at(0).at(0).toString(), edits.at(1).at(0).toString(), edits.at(2).at(0).toString(),
                           edits.at(3).at(0).toString(), edits.at(4).at(0).toString()};
    EXPECT_EQ(sent, QStringList({"1", "10", "10.", "10.1", "10."}));

    // Return and the loss of focus make a line edit report that editing finished, and setText
    // makes it report a changed text. None of these may count as an edit, so the total stays at
    // five.
    QTest::keyClick(address(), Qt::Key_Return);
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(address(), &focusOut);
    address()->setText("10.0.0.8");
    EXPECT_EQ(edits.count(), 5);
}

// A click runs directly connected slots before it returns, so the spy can be read at once without
// an event loop. Two clicks must give two requests, not one merged request.
TEST_F(PageTest, AsksForOneUpdatePerClick)
{
    QSignalSpy updates(&page, &Widget_Pocklet::signalUpdate);
    page.findChild<QPushButton*>("pushButton_SearchHw")->click();
    page.findChild<QPushButton*>("pushButton_SearchHw")->click();
    EXPECT_EQ(updates.count(), 2);
}

} // namespace
