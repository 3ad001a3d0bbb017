/*
 * Checks the card page of the update program at two levels: the bare form laid out on a plain
 * QWidget, and the finished page built for a fake card. The card tests follow one path: describe a
 * Card, hand it to make, build the page with pageOf, then read the widgets by object name or
 * visible text. What the page reads while it is built, such as slot lists and the application
 * properties Firmwarefile and Developermode, is set before pageOf. Parameterized tables hold the
 * version gates, label texts, slot entries and dragged files.
 */
#include "plugins/renovo_tarvic/tests/CardPageTest.h"

#include "plugins/renovo_tarvic/FirmwareImageList.h"
#include "ui_TarvicWidget.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <optional>

namespace {

using Card = FakeCardMantlet::Card;

// Searches the whole widget tree below the page and returns the first exact match. The text must
// include the mnemonic, as in "&Browse...", or nothing is found. Null means no such button, which
// the gate test uses to prove that cards without slots lack the slot buttons.
QPushButton* buttonOf(QWidget& page, const QString& text)
{
    for (QPushButton* button : page.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Matches like buttonOf, with spaces counting too: " Firmware target slot:  " needs its one
// leading and two trailing blanks. Callers that pass the result straight on rely on the label
// being there.
QLabel* labelOf(QWidget& page, const QString& text)
{
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// The firmware path entry: the page's one unnamed line edit.
QLineEdit* pathEntryOf(QWidget& page)
{
    // The search rests on the missing object name, so naming that widget would make this return
    // null, which the callers dereference.
    for (QLineEdit* edit : page.findChildren<QLineEdit*>())
        if (edit->objectName().isEmpty())
            return edit;
    return nullptr;
}

// The control's own state: a control on a disabled tab is not enabled, whatever its own state.
bool ownEnabled(const QWidget* widget)
{
    // Qt sets this attribute when the widget itself is disabled, and leaves it clear when just a
    // parent is. isEnabled() would mix the two and hide a wrong gate. The pointer must not be
    // null.
    return !widget->testAttribute(Qt::WA_ForceDisabled);
}

QStringList entriesOf(const QComboBox& combo)
{
    QStringList entries;
    for (int i = 0; i < combo.count(); ++i)
        entries.append(combo.itemText(i));
    return entries;
}

// --- the form ------------------------------------------------------------------------------------

TEST(CardPageForm, NamesAnUnnamedPageAndShowsTheImageList)
{
    QWidget page;
    Ui::TarvicWidgetClass form;
    form.setupUi(&page);
    // setupUi gives its own name to a page that has none. The next test covers the other half of
    // this rule, a name set beforehand.
    EXPECT_EQ(page.objectName(), "TarvicWidgetClass");
    EXPECT_EQ(page.size(), QSize(472, 334));
    EXPECT_EQ(page.windowTitle(), "TarvicWidget");
    // The bare form comes up on the image list. The finished page is expected on index 0 instead,
    // as the gate test checks, so the page has to switch tabs itself.
    EXPECT_EQ(form.tabWidget->currentWidget(), form.tab);
    EXPECT_EQ(form.tabWidget->tabText(form.tabWidget->currentIndex()), "Firmware Image List");
    EXPECT_EQ(form.tabWidget->tabText(0), "&Firmware Update");
    EXPECT_EQ(form.tabWidget->tabText(2), "UserCardID");
    EXPECT_EQ(form.gridLayoutPMC2_fw->count(), 0);
    EXPECT_EQ(form.lineEdit_UserCardID->text(), "0");
    EXPECT_EQ(form.label_23->text(), "UserCardID (hex) ");
    EXPECT_EQ(form.label_10->text(), "");
    EXPECT_EQ(form.pushButton_SetUserCardID->toolTip(),
              "This sets the User Defined Card ID. It stays the same even after a computer restart. The purpose is "
              "to differentiate between several Tarvics.");
    // A few spans the values rely on.
    int row = 0, column = 0, rows = 0, columns = 0;
    // getItemPosition fills the four variables in the order row, column, row span, column span.
    // {9, 1, 1, 3} therefore means row 9, column 1, one row high and three columns wide.
    form.gridLayout->getItemPosition(form.gridLayout->indexOf(form.label_Protocol_CAN), &row, &column, &rows, &columns);
    EXPECT_EQ(QList<int>({row, column, rows, columns}), QList<int>({9, 1, 1, 3}));
    form.Layout_Version_Info->getItemPosition(form.Layout_Version_Info->indexOf(form.label_UserCardID), &row, &column,
                                              &rows, &columns);
    EXPECT_EQ(QList<int>({row, column, rows, columns}), QList<int>({7, 1, 1, 1}));
}

TEST(CardPageForm, KeepsThePagesOwnName)
{
    QWidget page;
    page.setObjectName("mine");
    Ui::TarvicWidgetClass form;
    form.setupUi(&page);
    EXPECT_EQ(page.objectName(), "mine");
}

TEST(CardPageForm, TheUserCardIdEntryTakesEightHexadecimalDigitsOnly)
{
    QWidget page;
    Ui::TarvicWidgetClass form;
    form.setupUi(&page);
    QLineEdit* entry = form.lineEdit_UserCardID;
    entry->clear();
    entry->setFocus();
    // The mask refuses the g, and the eight digits 1 2 4 A b C d E fill the entry, so the final f
    // and 9 are dropped. Letters keep the case they were typed in.
    QTest::keyClicks(entry, "12g4AbCdEf9");
    EXPECT_EQ(entry->text(), "124AbCdE");
    // Dashes are not hexadecimal digits, so the mask filters them out. PageLabels depends on this:
    // where the label reads "---", the entry is expected to be empty.
    entry->setText("---");
    EXPECT_EQ(entry->text(), "") << "under the mask \"---\" leaves the entry blank";
}

// --- gates ---------------------------------------------------------------------------------------

struct GateCase {
    // One row of the gate table: a card type and its versions, then the state expected of the
    // controls. The driver and library are given by their first number alone, the firmware by its
    // first two, because the delete and activate gate also looks at the minor number.
    const char* name;
    int type;
    uint32_t driver, library, firmware, firmwareMinor;
    // writeWithImages is the state of the write button once there are images. Without images the
    // button stays disabled whatever this says.
    bool imageList, browse, slotControls, deleteAndActivate, writeWithImages;
    const char* warning; // "" for none
};

class PageGates : public CardPageTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PageGates, EnableTheControlsByTypeAndVersions)
{
    const GateCase& c = GetParam();
    Card card{1, c.type, 880001, {c.firmware, c.firmwareMinor, 0, 1}};
    card.driver = {c.driver, 0, 0, 0};
    card.library = {c.library, 0, 0, 0};
    Hardware& hw = make(card);
    // The spy is attached before the page is built, so that warnings logged during construction
    // are caught as well.
    QSignalSpy log(&hw, &Hardware::logMessage);
    TarvicWidget& page = pageOf(hw);
    // Types 9 and 14 have firmware slots. This decides which text the write button carries and
    // whether the slot controls exist at all.
    const bool slotted = c.type == 9 || c.type == 14;

    auto* tabs = child<QTabWidget>(page, "tabWidget");
    EXPECT_EQ(tabs->isTabEnabled(1), c.imageList);
    EXPECT_EQ(tabs->currentIndex(), 0) << "the firmware tab is the current one";
    // The button's own state is read here because its tab may be disabled too, which would make
    // isEnabled() false for a different reason.
    EXPECT_EQ(ownEnabled(buttonOf(page, "&Browse...")), c.browse);
    QPushButton* write = buttonOf(page, slotted ? "Update slot" : "&Update Firmware");
    ASSERT_NE(write, nullptr);
    EXPECT_FALSE(write->isEnabled()) << "a page starts without images to write";
    auto* combo = child<QComboBox>(page, "QComboBox_TargetSlot");
    QPushButton* erase = buttonOf(page, "Delete slot");
    QPushButton* activate = buttonOf(page, "Activate selected image");
    if (slotted) {
        ASSERT_NE(combo, nullptr);
        ASSERT_NE(erase, nullptr);
        ASSERT_NE(activate, nullptr);
        EXPECT_EQ(ownEnabled(combo), c.slotControls);
        EXPECT_EQ(ownEnabled(labelOf(page, " Firmware target slot:  ")), c.slotControls);
        EXPECT_EQ(ownEnabled(erase), c.deleteAndActivate);
        EXPECT_EQ(ownEnabled(activate), c.deleteAndActivate);
    } else {
        EXPECT_EQ(combo, nullptr);
        EXPECT_EQ(erase, nullptr);
        EXPECT_EQ(activate, nullptr);
        EXPECT_EQ(page.getTargetSlot(), -1);
    }

    // Zero is the one count that disables the button; -1 enables it just as 3 does. With zero in
    // the middle, the button has to go off and come back on. In a row such as pmc2Driver5 it stays
    // off for the three counts.
    for (int count : {3, 0, -1}) {
        page.setImageCount(count);
        EXPECT_EQ(write->isEnabled(), count != 0 && c.writeWithImages) << count;
    }

    const QList<Line> warnings = linesOf(log);
    // warning is a plain C string, so the first character is tested; comparing the pointer with ""
    // would not compare the text.
    if (*c.warning == '\0') {
        EXPECT_TRUE(warnings.isEmpty()) << describe(warnings).toStdString();
    } else {
        ASSERT_FALSE(warnings.isEmpty());
        // The same warning may be logged more than once, but a different line among them fails the
        // test.
        for (const Line& line : warnings)
            EXPECT_EQ(line, (Line{"Tarvic", c.warning, 2}));
    }
}

// The texts are compared character by character. This one ends without a full stop while the USB
// one has it, so the two must not be made alike here alone.
constexpr const char* kPmcDriver = "Tarvic PMC II update functions supported by driver S6V1-F or later";
constexpr const char* kUsbDriver = "Tarvic USB update functions supported by driver S6V2-F or later.";

// Type 9 needs driver 6 and library 6, type 14 driver 2 and library 6; below that the list,
// browsing, slot choice and writing are off and a warning is logged. Delete and activate follow
// the firmware alone, so pmc2Driver5 keeps them. For type 9 they start at 5.2: 5.1 fails, and so
// does 4.9, since the major number counts before the minor. Type 14 still fails at 5.9. Types 5
// and 8 pass with an old driver and have no slots.
INSTANTIATE_TEST_SUITE_P(Cards, PageGates,
                         ::testing::Values(
                             //        name           type D  A  F  m  list   browse slots  del+act write
                             GateCase{"pmc2Current", 9, 6, 6, 6, 3, true, true, true, true, true, ""},
                             GateCase{"pmc2Firmware51", 9, 6, 6, 5, 1, true, true, true, false, true, ""},
                             GateCase{"pmc2Firmware52", 9, 6, 6, 5, 2, true, true, true, true, true, ""},
                             GateCase{"pmc2Firmware4", 9, 6, 6, 4, 9, true, true, true, false, true, ""},
                             GateCase{"pmc2Driver5", 9, 5, 6, 6, 3, false, false, false, true, false, kPmcDriver},
                             GateCase{"pmc2Library5", 9, 6, 5, 6, 3, false, false, false, true, false, kPmcDriver},
                             GateCase{"usbCurrent", 14, 2, 6, 6, 3, true, true, true, true, true, ""},
                             GateCase{"usbLibrary5", 14, 2, 5, 6, 3, false, false, false, true, false, kUsbDriver},
                             GateCase{"usbFirmware5", 14, 2, 6, 5, 9, true, true, true, false, true, ""},
                             GateCase{"usbDriver1", 14, 1, 6, 6, 3, false, false, false, true, false, kUsbDriver},
                             GateCase{"vorudarDriver1", 5, 1, 6, 6, 3, false, true, false, false, true, ""},
                             GateCase{"vorudarSe", 8, 6, 6, 6, 3, false, true, false, false, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardPageTest, ShowsTheFactoryVersionWhenTheGatePasses)
{
    Hardware& hw = make({1, 9, 880001, {6, 3, 0, 1}});
    FirmwareSlotList slotList;
    slotList.images = {FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4, true)};
    slotList.occupied = {true, true};
    mantlet.setSlots(1, slotList);
    TarvicWidget& page = pageOf(hw);
    EXPECT_EQ(child<QLabel>(page, "label_factory_version")->text(), "6.1.0.0");
    EXPECT_EQ(child<QTableView>(page, "tableView_pmc2")->model(), &hw.getSlotTable());
}

// How wide the view's delegate wants the cells of `column` to be, for the rows the table has.
int CellsWant(const QTableView* table, int column)
{
    // sizeHintForColumn is protected in QTableView. The using declaration makes the name reachable
    // through Peek, yet the member pointer still has the type of a QTableView member, so it can be
    // called on a plain table without a cast. No Peek object is created.
    struct Peek : QTableView {
        using QTableView::sizeHintForColumn;
    };
    return (table->*(&Peek::sizeHintForColumn))(column);
}

// The slot table's columns keep their laid-out widths and grow for a longer text: the version an
// image's first bytes give when they are no version record, and the counts beside it.
TEST_F(CardPageTest, TheSlotTableShowsEveryTextWhole)
{
    Hardware& hw = make({1, 9, 880002, {6, 3, 0, 1}});
    FirmwareSlotList slotList;
    slotList.images = {FakeCardMantlet::slot({6, 1, 0, 0}, 2, 4), FakeCardMantlet::slot({6, 3, 0, 1}, 2, 4, true),
                       FakeCardMantlet::slot({67, 73, 0, 86}, 15, 7)};
    slotList.occupied = {true, true, true};
    mantlet.setSlots(1, slotList);
    auto* table = child<QTableView>(pageOf(hw), "tableView_pmc2");
    const QAbstractItemModel* model = table->model();
    ASSERT_NE(model, nullptr);
    // Three images give two rows, because the first one, the factory image, is not listed in the
    // table. The third image is therefore row 1 in the last check.
    ASSERT_EQ(model->rowCount(), 2);
    // Smallest width per column, in model order. The loop below runs to the model's column count,
    // so a new column needs a value here too, or the index runs past the array.
    const int laidOut[] = {50, 65, 70, 60, 60};
    for (int column = 0; column < model->columnCount(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(table->columnWidth(column), laidOut[column]);
        // Three lower bounds apply together: the laid-out width, the widest cell and the header
        // text. A column that fits its cells could still cut its heading.
        EXPECT_GE(table->columnWidth(column), CellsWant(table, column));
        EXPECT_GE(table->columnWidth(column), table->horizontalHeader()->sectionSizeHint(column));
    }
    EXPECT_EQ(model->index(1, 2).data().toString(), "67.73.0.86");
}

// --- values --------------------------------------------------------------------------------------

struct LabelCase {
    const char* name;
    Card card;
    QStringList expected; // serial, user card id, FlexRay protocol, CAN protocol
};

class PageLabels : public CardPageTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(PageLabels, ShowTheCardsValues)
{
    TarvicWidget& page = pageOf(make(GetParam().card));
    const QStringList shown{
        child<QLabel>(page, "label_Serial")->text(), child<QLabel>(page, "label_UserCardID")->text(),
        child<QLabel>(page, "label_Protocol_FR")->text(), child<QLabel>(page, "label_Protocol_CAN")->text()};
    EXPECT_EQ(shown, GetParam().expected);
    // The entry shows the same text as the label, except that "---" cannot pass the input mask and
    // leaves it blank.
    const QString entry = GetParam().expected.at(1) == "---" ? "" : GetParam().expected.at(1);
    EXPECT_EQ(child<QLineEdit>(page, "lineEdit_UserCardID")->text(), entry);
}

// Builds a type 9 card with one version for both protocols, so a difference between the FlexRay
// and CAN labels can come only from the can value. The library and firmware arguments set the
// first number, which the user card id depends on.
Card labelCard(uint64_t serial, uint32_t userCardId, uint32_t library, uint32_t firmware, uint8_t can,
               std::array<uint32_t, 4> protocol)
{
    Card card{1, 9, serial, {firmware, 3, 0, 1}, userCardId};
    card.library = {library, 3, 0, 0};
    card.flexRay = 1;
    card.can = can;
    card.flexRayProtocol = protocol;
    card.canProtocol = protocol;
    return card;
}

// The serial is padded to four digits, so 7 gives S0007, while 123456 keeps its six. The user card
// id is lower-case hexadecimal, 171 giving ab, and needs both library and firmware at 5 or above;
// either one at 4 gives "---". A can value of 0 blanks the CAN version although numbers are set,
// and a version of four 255s counts as none.
INSTANTIATE_TEST_SUITE_P(
    Cards, PageLabels,
    ::testing::Values(
        LabelCase{"serial7", labelCard(7, 0, 6, 6, 1, {2, 1, 0, 0}), {"S0007", "0", "2.1.0.0", "2.1.0.0"}},
        LabelCase{
            "serial123456", labelCard(123456, 171, 6, 6, 1, {2, 1, 0, 0}), {"S123456", "ab", "2.1.0.0", "2.1.0.0"}},
        LabelCase{"userCardId255", labelCard(9, 255, 5, 5, 1, {6, 1, 0, 9}), {"S0009", "ff", "6.1.0.9", "6.1.0.9"}},
        LabelCase{"library4", labelCard(9, 255, 4, 6, 1, {6, 1, 0, 9}), {"S0009", "---", "6.1.0.9", "6.1.0.9"}},
        LabelCase{"firmware4", labelCard(9, 255, 6, 4, 1, {6, 1, 0, 9}), {"S0009", "---", "6.1.0.9", "6.1.0.9"}},
        LabelCase{"noCan", labelCard(9, 1, 6, 6, 0, {6, 1, 0, 9}), {"S0009", "1", "6.1.0.9", "---"}},
        LabelCase{"allOnes", labelCard(9, 1, 6, 6, 1, {255, 255, 255, 255}), {"S0009", "1", "---", "---"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardPageTest, ShowsTheTypeNameAndVersionsDotted)
{
    // The four versions differ from each other, so a value in the wrong label is noticed. The 16
    // in the firmware shows that version parts are printed in decimal, unlike the user card id.
    Card card{1, 14, 200001, {6, 4, 0, 16}};
    card.driver = {2, 1, 0, 3};
    card.library = {6, 3, 0, 0};
    card.hardware = {1, 2, 0, 0};
    TarvicWidget& page = pageOf(make(card));
    EXPECT_EQ(child<QLabel>(page, "label_CardType")->text(), "Tarvic USB");
    EXPECT_EQ(child<QLabel>(page, "label_Firmeware")->text(), "6.4.0.16");
    EXPECT_EQ(child<QLabel>(page, "label_DeviceDriver")->text(), "2.1.0.3");
    EXPECT_EQ(child<QLabel>(page, "label_BaseDLL")->text(), "6.3.0.0");
    EXPECT_EQ(child<QLabel>(page, "label_Hardware")->text(), "1.2.0.0");
    EXPECT_EQ(child<QLabel>(page, "label_Busguardian")->text(), "---");
    EXPECT_EQ(child<QLabel>(page, "label_11")->text(), "Bosch Eray") << "never changed";
}

TEST_F(CardPageTest, ShowsTheLogoWithinItsArea)
{
    // The update program carries the logo; this test program has it too.
    TarvicWidget& page = pageOf(make({1, 5, 7, {6, 3, 0, 1}}));
    const QPixmap logo = child<QLabel>(page, "label_logo")->pixmap();
    ASSERT_FALSE(logo.isNull());
    EXPECT_LE(logo.width(), 130);
    EXPECT_LE(logo.height(), 120);
    // Width is the tighter limit: 130/235 is about 0.553 and 120/212 about 0.566. The smaller
    // factor wins, which gives the full 130 in width and roughly 117 in height.
    EXPECT_EQ(logo.width(), 130) << "235 x 212 scaled to fit, keeping its aspect";
}

TEST_F(CardPageTest, ANarrowWindowCutsNoCardValue)
{
    TarvicWidget& page = pageOf(make({1, 9, 880001, {6, 3, 0, 1}}));
    page.resize(200, 334);
    page.show();
    // Activating the layout places the labels at once, so their widths can be read without waiting
    // for the event loop. A label narrower than its size hint would cut its text.
    page.layout()->activate();
    for (QLabel* label : {child<QLabel>(page, "label_1"), child<QLabel>(page, "label_15"),
                          child<QLabel>(page, "label_Serial"), child<QLabel>(page, "label_Protocol_CAN")})
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
}

// --- target slot and user card id ----------------------------------------------------------------

struct SlotListCase {
    const char* name;
    int type;
    bool developer;
    QStringList entries;
};

class TargetSlots : public CardPageTest, public ::testing::WithParamInterface<SlotListCase> {};

TEST_P(TargetSlots, ListTheUserSlotsAndTheFactorySlotInDeveloperMode)
{
    const SlotListCase& c = GetParam();
    // The property is set before the page is built, since the combo box is read straight
    // afterwards without a refresh.
    if (c.developer)
        qApp->setProperty("Developermode", 1);
    TarvicWidget& page = pageOf(make({1, c.type, 880001, {6, 3, 0, 1}}));
    auto* combo = child<QComboBox>(page, "QComboBox_TargetSlot");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(entriesOf(*combo), c.entries);
    EXPECT_EQ(combo->currentText(), "1");
    EXPECT_EQ(combo->width(), 58);
    // The return value is the position in the combo box, not the slot number. Slot "1" is
    // preselected in both modes, at index 0 normally and at index 1 in developer mode, where "0"
    // stands before it.
    EXPECT_EQ(page.getTargetSlot(), c.developer ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, TargetSlots,
                         ::testing::Values(SlotListCase{"pmc2", 9, false, {"1", "2", "3", "4", "5", "6", "7", "8"}},
                                           SlotListCase{
                                               "pmc2Developer", 9, true, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
                                           SlotListCase{"usb", 14, false, {"1", "2"}},
                                           SlotListCase{"usbDeveloper", 14, true, {"0", "1", "2"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardPageTest, ReadsTheUserCardIdInHexadecimal)
{
    TarvicWidget& page = pageOf(make({1, 5, 7, {6, 3, 0, 1}}));
    auto* entry = child<QLineEdit>(page, "lineEdit_UserCardID");
    struct Case {
        const char* text;
        quint32 value;
        bool ok;
    };
    // "10" giving 16 proves base 16, and FFFFFFFF needs the whole unsigned 32-bit range. An empty
    // entry is a failure, not a zero id.
    for (const Case& c :
         {Case{"10", 16, true}, Case{"ff", 255, true}, Case{"FFFFFFFF", 0xFFFFFFFF, true}, Case{"", 0, false}}) {
        entry->setText(c.text);
        // Starts at a value no case expects, so the empty entry's 0 shows that the target is
        // written even on failure.
        quint32 value = 77;
        EXPECT_EQ(page.getUserCardId(&value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // A null target is answered with false and must not be written through.
    EXPECT_FALSE(page.getUserCardId(nullptr));
}

// --- container files -----------------------------------------------------------------------------

struct DragCase {
    const char* name;
    QStringList files; // created in the folder unless the name starts with "missing"
    bool accepted;
};

class DragAndDrop : public CardPageTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragAndDrop, TakesOneExistingFileWithFwfInItsPath)
{
    const DragCase& c = GetParam();
    TarvicWidget& page = pageOf(make({1, 9, 880001, {6, 3, 0, 1}}));
    QList<QUrl> urls;
    // A "missing" file still gets its URL, so that case is refused because the file does not exist
    // and not because the list is empty.
    for (const QString& name : c.files) {
        const QString path = folder.filePath(name);
        if (!name.startsWith("missing"))
            writeFile(name, FirmwareContainer().addImage("x", {0x06040007, 9, 2, 4, "rbf"}).build());
        urls.append(QUrl::fromLocalFile(path));
    }
    QMimeData data;
    data.setUrls(urls);

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event starts out ignored, so an accepted state afterwards can come only from the page's
    // handler.
    enter.ignore();
    QCoreApplication::sendEvent(&page, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);

    // The drop is sent even when the drag was refused, so the drop handler has to check the files
    // by itself. A refused drop must leave both the property and the path entry empty.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(&page, &drop);
    const QString loaded = c.accepted ? folder.filePath(c.files.first()) : QString();
    EXPECT_EQ(qApp->property("Firmwarefile").toString(), loaded);
    EXPECT_EQ(pathEntryOf(page)->text(), loaded);
}

// The match ignores case and may sit anywhere in the name, so x.fwf.bak is taken. Both files of
// twoFiles exist, which leaves their number as the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(Files, DragAndDrop,
                         ::testing::Values(DragCase{"upperCase", {"IMAGE.FWF"}, true},
                                           DragCase{"fwfInsideTheName", {"x.fwf.bak"}, true},
                                           DragCase{"twoFiles", {"a.fwf", "b.fwf"}, false},
                                           DragCase{"missingFile", {"missing.fwf"}, false},
                                           DragCase{"noFwf", {"image.rbf"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardPageTest, BrowseLoadsTheChosenContainerAndCancelChangesNothing)
{
    const QString first = container(0x06040007, 9);
    // This path must be in place before the page exists: the file dialog is later expected to
    // start from it.
    qApp->setProperty("Firmwarefile", first);
    Hardware& hw = make({1, 9, 880001, {6, 3, 0, 1}});
    TarvicWidget& page = pageOf(hw);
    const QString second = writeFile("second.fwf", FirmwareContainer()
                                                       .addImage("a", {0x06040008, 9, 2, 4, "rbf"})
                                                       .addImage("b", {0x06040009, 9, 2, 4, "rbf"})
                                                       .build());
    QStringList asked;
    QString answer = second;
    // Replaces the file dialog, records what it was asked and returns the prepared answer. It
    // captures local variables by reference, so it must not be called after this test has ended.
    PluginState::instance().fileChooser = [&](QWidget* parent, const QString& caption, const QString& start,
                                              const QString& filter) {
        EXPECT_EQ(parent, &page);
        asked.append(caption + " | " + start + " | " + filter);
        return answer;
    };
    page.browseFirmware();
    EXPECT_EQ(asked, QStringList({"Load firmware file | " + first + " | Firmware files (*.fwf);;all files (*.*)"}));
    EXPECT_EQ(qApp->property("Firmwarefile").toString(), second);
    EXPECT_EQ(hw.getFirmwarePath(), second);
    EXPECT_EQ(pathEntryOf(page)->text(), second);

    // An empty path is how the chooser reports a cancel. The count of two below proves that the
    // dialog was really asked again, so the unchanged path is not just a call that did nothing.
    answer.clear();
    page.browseFirmware();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(qApp->property("Firmwarefile").toString(), second) << "a cancelled dialog changes nothing";
    EXPECT_EQ(pathEntryOf(page)->text(), second);
}

TEST_F(CardPageTest, TheWriteButtonFollowsTheImagesOfTheContainer)
{
    qApp->setProperty("Firmwarefile", container(0x06040007, 9));
    TarvicWidget& page = pageOf(make({1, 9, 880001, {6, 3, 0, 1}}));
    // The test itself never calls setImageCount, so an enabled button means that the container
    // named in the property was read and its count reached the page.
    EXPECT_TRUE(buttonOf(page, "Update slot")->isEnabled()) << "the container's count arrived";
}

TEST_F(CardPageTest, TheLastPageIsTheOneTheOperationsUse)
{
    qApp->setProperty("Firmwarefile", container(0x06040007, 9));
    Hardware& hw = make({1, 9, 880001, {6, 3, 0, 1}});
    TarvicWidget& first = pageOf(hw);
    TarvicWidget& second = pageOf(hw);
    // The two pages get different choices so the result tells which one was used: index 4 is the
    // entry "5", index 2 the entry "3". The write below must receive 3.
    child<QComboBox>(first, "QComboBox_TargetSlot")->setCurrentIndex(4);
    child<QComboBox>(second, "QComboBox_TargetSlot")->setCurrentIndex(2);
    // Forgets the calls made while the card and pages were built, so the list below holds just
    // those of the write.
    mantlet.clearCalls();
    EXPECT_EQ(hw.writeFirmware(), FirmwareOk);
    // The names passed in are the calls to leave out of the list; what remains must be the single
    // update.
    EXPECT_EQ(mantlet.callTexts({"tvbOpen", "getInfo", "tvbClose", "getImageInfo"}),
              QStringList({"updateFirmware(&, 3, false, 1, &)"}));
    ASSERT_FALSE(prompter.boxes.isEmpty());
    // Message boxes must belong to the same page that supplied the slot.
    EXPECT_EQ(prompter.boxes.first().parent, &second);
}

TEST_F(CardPageTest, TheWriteButtonStartsTheCardObjectsWrite)
{
    qApp->setProperty("Firmwarefile", container(0x06040007, 5));
    Hardware& hw = make({1, 5, 7, {6, 3, 0, 1}});
    TarvicWidget& page = pageOf(hw);
    QPushButton* write = buttonOf(page, "&Update Firmware");
    // A click on a disabled button does nothing, so without this check a container that failed to
    // load would look like a missing connection.
    ASSERT_TRUE(write->isEnabled());
    mantlet.clearCalls();
    QTest::mouseClick(write, Qt::LeftButton);
    // Exactly one call: a button connected twice would start the write twice.
    EXPECT_EQ(mantlet.count("updateFirmware"), 1);
}

} // namespace
