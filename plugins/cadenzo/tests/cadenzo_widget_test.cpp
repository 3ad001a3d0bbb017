/*
 * Drives the calculator's widget as a user would and checks that widget and model follow each
 * other. The fixture builds a host window, a model and one widget from that model; tests then
 * change either the model or a child found by its object name and read the result on the other
 * side. The model is the shared state: a second widget made from it must show the same values.
 * Layout tests show the host first, because sizes and visible text positions count only once the
 * window is laid out.
 */
#include "plugins/cadenzo/CadenzoWidget.h"
#include "plugins/cadenzo/tv_BaudRateCalculator.h"
#include "addonry/tests/QtTestApplication.h"
#include "testsupport/TestTime.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Registered during static initialization, so it is in place before the tests run and their
// fixtures build widgets. Googletest takes ownership of the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

// A host window with a calculator model and a widget the model made for it.
class Widget : public ::testing::Test {
protected:
    // Must stay the first member: members are initialized in order of declaration, and the model
    // and the widget below both take its address.
    QWidget host;
    tv_BaudRateCalculator* model = new tv_BaudRateCalculator(&host);
    QWidget* widget = model->createWidget(&host);

    template <typename T>
    T* child(QWidget* w, const char* name)
    {
        return namedChild<T>(*w, name);
    }
    // Looks in the fixture's own widget unless a test with several widgets passes another one.
    QSpinBox* spin(const char* name, QWidget* w = nullptr) { return child<QSpinBox>(w ? w : widget, name); }
    QLineEdit* rate(QWidget* w = nullptr) { return child<QLineEdit>(w ? w : widget, "lineEdit_BaudRate"); }
    QTreeView* table() { return child<QTreeView>(widget, "treeView_RegisterList"); }

    // Types a text into the rate field and presses Return, as a user finishes an entry.
    void enterRate(const QString& text)
    {
        // Selecting the old text makes the first typed character replace it. Key events go through
        // the field's validator, which a call of setText would bypass, and Return finishes the
        // entry.
        QLineEdit* field = rate();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

TEST_F(Widget, ShowsTheConstructedModel)
{
    EXPECT_EQ(widget->parent(), &host);
    EXPECT_EQ(widget->objectName(), "CadenzoWidgetClass");
    EXPECT_EQ(spin("spinBox_SJW")->value(), 3);
    EXPECT_EQ(spin("spinBox_BRP")->value(), 1);
    EXPECT_EQ(spin("spinBox_TSeg1")->value(), 10);
    EXPECT_EQ(spin("spinBox_TSeg2")->value(), 3);
    EXPECT_EQ(spin("spinBox_SamplePoint")->value(), 75);
    EXPECT_EQ(rate()->text(), "500.000");
    // At 16 MHz a bit of 500 kBaud lasts 32 clocks. Within the register ranges that is 2 x 16
    // quanta with eight segment splits, 4 x 8 with five and 8 x 4 with one: 14 rows.
    EXPECT_EQ(table()->model()->rowCount(), 14);
    const char* headers[] = {"BRP", "TSeg1", "TSeg2", "SP"};
    for (int section = 0; section < 4; ++section)
        EXPECT_EQ(table()->model()->headerData(section, Qt::Horizontal).toString(), headers[section]);
    const int leastWidths[] = {35, 37, 37, 40};
    for (int section = 0; section < 4; ++section)
        EXPECT_GE(table()->header()->sectionSize(section), leastWidths[section]);
    EXPECT_GE(table()->width(), 155);
    EXPECT_EQ(table()->header()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(child<QLabel>(widget, "label_postBRP")->text(), "(0-1023)");
    EXPECT_EQ(child<QLabel>(widget, "label_postTSeg1")->text(), "(1-15)");
    EXPECT_EQ(child<QLabel>(widget, "label_postBaudRate")->text(), "kBaud");
    EXPECT_EQ(spin("spinBox_BRP")->maximum(), 1023);
    EXPECT_FALSE(spin("spinBox_BRP")->keyboardTracking());
}

TEST_F(Widget, RateFieldAsksForWholeKiloBaudUnderAnyLocale)
{
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // German writes the decimal point as a comma and groups thousands with a point, so a field
        // that followed the default locale could read 83.333 as 83333. The widget is made after
        // this call to meet that locale.
        QLocale::setDefault(locale);
        QWidget localHost;
        auto* calculator = new tv_BaudRateCalculator(&localHost);
        ASSERT_EQ(calculator->setBaudRate(83'333), 0);
        // Replaces the fixture's pointer so that rate() and enterRate() reach this widget. It
        // belongs to localHost and dies with it at the end of the pass, so nothing uses the
        // pointer after the loop.
        widget = calculator->createWidget(&localHost);
        EXPECT_EQ(rate()->text(), "83.333");
        enterRate("83.333");
        // 83,000 bit/s asked; the search moves to the nearest rate with combinations.
        EXPECT_EQ(calculator->getBaudRate(), 83'333);
        // The rate found lies 333 steps from the 83,000 asked: 1 + 2 * 333 = 667 probes, the start
        // and 333 on either side.
        EXPECT_EQ(calculator->lastProbeCount(), 667);
        EXPECT_EQ(calculator->getBRP(), 11);
        EXPECT_EQ(calculator->getTSeg1(), 10);
        EXPECT_EQ(calculator->getTSeg2(), 3);
        EXPECT_EQ(rate()->text(), "83.333");
    }
    QLocale::setDefault(QLocale::c());
}

TEST_F(Widget, RateFieldRefusesTextsOutsideItsRange)
{
    // One text lies below the field's range and one above it. The model can hold 625 bit/s, as the
    // next test shows, but the field does not take it. The unchanged rate and probe count show
    // that the entry left the model alone.
    for (const char* text : {"0.625", "4000.5"}) {
        enterRate(text);
        EXPECT_EQ(model->getBaudRate(), 500'000) << text;
        EXPECT_EQ(model->lastProbeCount(), 1) << text;
    }
    enterRate("125");
    EXPECT_EQ(model->getBaudRate(), 125'000);
}

TEST_F(Widget, ShowsRatesInKiloBaudWithThreeDecimals)
{
    struct Case {
        int rate;
        const char* text;
    };
    // These rates are set on the model directly, so they need not be whole kilobaud. They check
    // the padding: 20,025 keeps the zero after the point, and 625 gets a leading zero.
    for (const Case& c : {Case{20'025, "20.025"}, Case{1'024, "1.024"}, Case{625, "0.625"}}) {
        ASSERT_EQ(model->setBaudRate(c.rate), 0);
        EXPECT_EQ(model->getBaudRate(), c.rate);
        EXPECT_EQ(rate()->text(), c.text);
    }
}

// The field is at least 50 px wide and shows its whole text, also the longest the validator takes,
// with the cursor at its end as after typing: its first and its last character are in view.
TEST_F(Widget, TheRateFieldShowsItsWholeText)
{
    host.show();
    QLineEdit* field = rate();
    EXPECT_GE(field->width(), 50);
    for (int kiloBaud : {500, 1000, 4000}) {
        SCOPED_TRACE(kiloBaud);
        EXPECT_EQ(model->setBaudRate(kiloBaud * 1000), 0);
        ASSERT_EQ(field->text(), QString("%1.000").arg(kiloBaud));
        field->setCursorPosition(int(field->text().size()));
        (void)field->grab(); // lays the text out as a paint does
        const int middle = field->height() / 2;
        // A text too long for the field would be scrolled to keep the cursor at its end in view,
        // and the left edge would then give a position above 0. The right edge must give the
        // position behind the last character.
        EXPECT_EQ(field->cursorPositionAt(QPoint(0, middle)), 0);
        EXPECT_EQ(field->cursorPositionAt(QPoint(field->width() - 1, middle)), field->text().size());
    }
}

// How wide the view's own delegate wants the cells of `column` to be, for the rows it shows.
int CellsWant(const QTreeView* view, int column)
{
    // sizeHintForColumn is protected in QTreeView. The using declaration makes the name public
    // here, yet the pointer formed from it still has the type of a QTreeView member, so it can be
    // called on a view that is no Peek, without a cast.
    struct Peek : QTreeView {
        using QTreeView::sizeHintForColumn;
    };
    return (view->*(&Peek::sizeHintForColumn))(column);
}

// Every header and value of the table shows whole, also with the vertical scroll bar of a long
// table, and both labels of the rate and the sample point on one line.
TEST_F(Widget, TheTableAndTheLabelsShowTheirWholeTexts)
{
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, tvtest::guardMs(std::chrono::seconds(30))));
    QHeaderView* header = table()->header();
    for (int kiloBaud : {1000, 500, 125, 10}) {
        SCOPED_TRACE(kiloBaud);
        ASSERT_EQ(model->setBaudRate(kiloBaud * 1000), 0);
        // Lets the view handle the layout work posted by the model change before its sections are
        // measured.
        QCoreApplication::processEvents();
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE(column);
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
            EXPECT_GE(header->sectionSize(column), CellsWant(table(), column));
            // The largest text each column can hold. The rates tried here need not produce them,
            // so their widths are checked apart from the rows present.
            const char* widest[] = {"1023", "15", "7", "100%"};
            EXPECT_GE(header->sectionSize(column), table()->fontMetrics().horizontalAdvance(widest[column]));
        }
        // The viewport gets narrower when the vertical scroll bar appears, so this also proves
        // that the bar covers no column.
        EXPECT_LE(header->length(), table()->viewport()->width());
    }
    EXPECT_TRUE(table()->verticalScrollBar()->isVisible()) << "a table long enough to scroll";
    for (const char* name : {"label_BaudRate", "label_SamplePoint"}) {
        SCOPED_TRACE(name);
        auto* label = child<QLabel>(widget, name);
        const QFontMetrics metrics = label->fontMetrics();
        EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(label->text()));
        EXPECT_LT(label->contentsRect().height(), 2 * metrics.lineSpacing()) << "one line";
    }
    EXPECT_EQ(child<QLabel>(widget, "label_BaudRate")->text(), "Baud Rate");
    EXPECT_EQ(child<QLabel>(widget, "label_SamplePoint")->text(), "Sample Point");
}

TEST_F(Widget, SpinBoxesAndTableEditTheModel)
{
    spin("spinBox_BRP")->setValue(3);
    EXPECT_EQ(model->getBaudRate(), 250'000);
    EXPECT_EQ(rate()->text(), "250.000");
    // A bit of 64 clocks has no split at exactly 80 %. With 16 quanta, 13/16 is 81.25 % and 12/16
    // is 75 %, so the model settles on 81 and the spin box must show that instead of the value
    // entered.
    spin("spinBox_SamplePoint")->setValue(80);
    EXPECT_EQ(model->getSamplePoint(), 81);
    EXPECT_EQ(spin("spinBox_SamplePoint")->value(), 81);
    const QModelIndex first = table()->model()->index(0, 1);
    // Emitting the view's signal stands in for a real double click. The index is in the second
    // column, yet the whole configuration of row 0 is taken over.
    emit table()->doubleClicked(first);
    EXPECT_EQ(model->getConfiguration(), model->candidates().front());
    EXPECT_EQ(spin("spinBox_TSeg1")->value(), model->candidates().front().tseg1);
}

TEST_F(Widget, FixedRateDisablesTheRegisterAndRateFieldsOfEveryWidget)
{
    QWidget* second = model->createWidget(&host);
    // Set between the two createWidget calls: the first two widgets must react to the change,
    // while the third must start out disabled.
    model->setBaudRateFixed(true);
    QWidget* third = model->createWidget(&host);
    for (QWidget* w : {widget, second, third}) {
        for (const char* name : {"spinBox_SJW", "spinBox_BRP", "spinBox_TSeg1", "spinBox_TSeg2"})
            EXPECT_FALSE(spin(name, w)->isEnabled()) << name;
        EXPECT_FALSE(rate(w)->isEnabled());
        EXPECT_TRUE(spin("spinBox_SamplePoint", w)->isEnabled());
    }
    // The sample point stays editable at a fixed rate, and the edit travels from the third widget
    // through the model to the first.
    spin("spinBox_SamplePoint", third)->setValue(50);
    EXPECT_EQ(model->getSamplePoint(), 50);
    EXPECT_EQ(spin("spinBox_SamplePoint", widget)->value(), 50);
    model->setBaudRateFixed(false);
    EXPECT_TRUE(rate(third)->isEnabled());
}

} // namespace
