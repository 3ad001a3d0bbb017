/*
 * Drives a spin box for unsigned 64-bit numbers through its setters, keys, wheel, clipboard, focus
 * and hiding, and compares the text it shows with the signals it sends. A shared fixture holds the
 * box and its spies, built anew for each test. Most tests bring the box into a state, clear the
 * spies so that signals of the setup don't count, act, and then check the text, the last value and
 * the number of signals. Many expectations rest on one rule: the box remembers the value it
 * reported last, and reaching that value again sends nothing.
 */
#include "plugins/guiext/SpinBox64Bit.h"
#include "plugins/guiext/tests/GuiExtTestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <optional>

namespace {

using iNuvelGUIExtensions::SpinBox64BitIF;

// All 64 bits set: 18446744073709551615, the largest value a box can hold.
constexpr quint64 kMax = ~quint64{0};

// A spin box with spies on every signal it emits.
class SpinBox64BitTest : public ::testing::Test {
protected:
    // Must stay ahead of the spies: members are built in order, and each spy connects to the box
    // as it is built.
    SpinBox64Bit box;
    QSignalSpy values{&box, qOverload<quint64>(&SpinBox64BitIF::valueChanged)};
    QSignalSpy texts{&box, qOverload<const QString&>(&SpinBox64BitIF::valueChanged)};
    QSignalSpy enters{&box, &SpinBox64Bit::enterPressed};
    QSignalSpy returns{&box, &QLineEdit::returnPressed};
    QSignalSpy finishes{&box, &QLineEdit::editingFinished};

    void clearSpies()
    {
        for (QSignalSpy* spy : {&values, &texts, &enters, &returns, &finishes})
            spy->clear();
    }
    // The value announced last, or nothing.
    std::optional<quint64> announced() const
    {
        // Looks at the last signal only, so tests that care about repeats check the count as well.
        return values.isEmpty() ? std::nullopt : std::optional(values.last().at(0).value<quint64>());
    }
    void wheel(QPoint angleDelta)
    {
        // The pixel delta stays empty and only the angle counts; 120 units are one notch of a
        // common wheel.
        QWheelEvent event(QPointF(5, 5), box.mapToGlobal(QPointF(5, 5)), QPoint(), angleDelta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&box, &event);
    }
};

TEST_F(SpinBox64BitTest, NewBoxShowsZeroInBaseTenOverTheWholeRangeSilently)
{
    EXPECT_EQ(box.text(), "0");
    EXPECT_EQ(box.displayType(), 10);
    EXPECT_EQ(box.minimum(), 0u);
    EXPECT_EQ(box.maximum(), kMax);
    EXPECT_EQ(box.value(), 0u);
    EXPECT_EQ(box.focusPolicy(), Qt::WheelFocus);
    EXPECT_STREQ(box.metaObject()->className(), "SpinBox64Bit");
    EXPECT_STREQ(box.metaObject()->superClass()->className(), "iNuvelGUIExtensions::SpinBox64BitIF");
    SpinBox64Bit fresh;
    QSignalSpy any(&fresh, qOverload<quint64>(&SpinBox64BitIF::valueChanged));
    EXPECT_EQ(fresh.text(), "0");
    EXPECT_EQ(any.count(), 0);
}

TEST_F(SpinBox64BitTest, SetValueShowsTheNormalFormAndAnnouncesItOnce)
{
    box.setDisplayType(16);
    box.setFieldWidth(4);
    EXPECT_EQ(box.text(), "0000");
    box.setValue(255);
    EXPECT_EQ(box.text(), "00FF");
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(values[0][0].value<quint64>(), 255u);
    ASSERT_EQ(texts.count(), 1);
    EXPECT_EQ(texts[0][0].toString(), "00FF");

    box.setValue(255);
    EXPECT_EQ(values.count(), 1) << "the same value again announces nothing";
    EXPECT_EQ(texts.count(), 1);
    // Six digits in a field of four: the width is a minimum and cuts nothing off.
    EXPECT_EQ(box.textFromValue(0xabcdef), "ABCDEF");
}

TEST_F(SpinBox64BitTest, DisplayTypeRewritesTheValueInTheNewBase)
{
    box.setValue(255);
    clearSpies();
    box.setDisplayType(16);
    EXPECT_EQ(box.text(), "FF");
    EXPECT_EQ(box.value(), 255u);
    EXPECT_EQ(values.count(), 0) << "255 was the last reported value";
    box.setDisplayType(2);
    EXPECT_EQ(box.text(), "11111111");
    // Base 8 is not taken over; the box goes to base 10 instead.
    box.setDisplayType(8);
    EXPECT_EQ(box.displayType(), 10);
    EXPECT_EQ(box.text(), "255");
    EXPECT_EQ(values.count(), 0);

    // A value set but not announced (setSingleStep took its place) is announced by the switch.
    box.setSingleStep(1);
    // The last reported value is now 1, so 255 differs from it and the switch sends both signals.
    box.setDisplayType(16);
    EXPECT_EQ(announced(), 255u);
    EXPECT_EQ(texts.last().at(0).toString(), "FF");
}

TEST_F(SpinBox64BitTest, ValueOutsideTheRangeIsKeptButNeitherShownNorAnnounced)
{
    // Setting the range moves the value to the minimum, here from 0 to 10, and announces it.
    box.setRange(10, 20);
    EXPECT_EQ(box.text(), "10");
    EXPECT_EQ(announced(), 10u);
    clearSpies();
    box.setValue(25);
    EXPECT_EQ(box.text(), "10");
    box.setValue(25);
    EXPECT_EQ(box.text(), "10");
    EXPECT_EQ(values.count(), 0);
    box.setValue(15);
    EXPECT_EQ(box.text(), "15");
    EXPECT_EQ(announced(), 15u);
    EXPECT_EQ(values.count(), 1);
}

TEST_F(SpinBox64BitTest, BoundsGoToEveryBaseAndSetTheValueToTheMinimum)
{
    box.setMaximum(300);
    EXPECT_EQ(box.text(), "0") << "setMaximum changes nothing else";
    EXPECT_EQ(values.count(), 0);
    box.setMinimum(7);
    EXPECT_EQ(box.text(), "7");
    EXPECT_EQ(announced(), 7u);
    box.setDisplayType(2);
    EXPECT_EQ(box.minimum(), 7u);
    EXPECT_EQ(box.maximum(), 300u);
    box.setDisplayType(16);
    EXPECT_EQ(box.minimum(), 7u);
    EXPECT_EQ(box.maximum(), 300u);
}

TEST_F(SpinBox64BitTest, SingleStepOnlyTakesThePlaceOfTheLastReportedValue)
{
    box.setValue(3);
    clearSpies();
    // Makes 7 the last reported value, so the setValue(7) below changes the text without a signal.
    box.setSingleStep(7);
    box.setValue(7);
    EXPECT_EQ(box.text(), "7");
    EXPECT_EQ(values.count(), 0);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.text(), "8") << "stepping moves by one whatever the single step";
}

struct KeyCase {
    const char* name;
    int base;
    quint64 min;
    quint64 max;
    quint64 start;
    Qt::Key key;
    QString text;                     // shown afterwards
    std::optional<quint64> announced; // nothing when no signal follows
};

class SpinBox64BitKeyTest : public SpinBox64BitTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SpinBox64BitKeyTest, StepsWrapAtTheBounds)
{
    const KeyCase& c = GetParam();
    // The order matters: setRange puts the value at the minimum, so the start value has to come
    // after it.
    box.setDisplayType(c.base);
    box.setRange(c.min, c.max);
    box.setValue(c.start);
    clearSpies();
    QTest::keyClick(&box, c.key);
    EXPECT_EQ(box.text(), c.text);
    EXPECT_EQ(announced(), c.announced);
    // announced() sees only the last signal; this catches a key press that reports twice.
    EXPECT_LE(values.count(), 1);
}

// Up and Down move by one and wrap between the bounds, while the page keys move by the base in
// 64-bit arithmetic. In base 16, kMax - 4 plus 16 passes 2^64 and leaves 11, shown as B; in base
// 10, 3 minus 10 gives kMax - 6. A page step that lands outside the bounds, such as 95 + 10 with a
// maximum of 100, changes nothing.
const KeyCase kKeyCases[] = {
    {"UpAtMaximumWrapsToMinimum", 10, 10, 20, 20, Qt::Key_Up, "10", 10},
    {"Up", 10, 10, 20, 12, Qt::Key_Up, "13", 13},
    {"DownAtMinimumWrapsToMaximum", 10, 10, 20, 10, Qt::Key_Down, "20", 20},
    {"Down", 16, 0, kMax, 0x10, Qt::Key_Down, "F", 15},
    {"DownAtZeroOfTheWholeRange", 10, 0, kMax, 0, Qt::Key_Down, "18446744073709551615", kMax},
    {"PageUpMovesByTheBaseAndWraps", 16, 0, kMax, kMax - 4, Qt::Key_PageUp, "B", 11},
    {"PageUpBeyondTheMaximumShowsNothing", 10, 0, 100, 95, Qt::Key_PageUp, "95", std::nullopt},
    {"PageDownInBinary", 2, 0, kMax, 7, Qt::Key_PageDown, "101", 5},
    {"PageDownBelowZeroWraps", 10, 0, kMax, 3, Qt::Key_PageDown, "18446744073709551609", kMax - 6},
};

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Keys, SpinBox64BitKeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpinBox64BitTest, ReturnRaisesAValueBelowTheMinimumAndSignalsEnter)
{
    box.setRange(10, 20);
    // Selected text is replaced by the typing; otherwise the 5 would join the 10 already there.
    box.selectAll();
    QTest::keyClicks(&box, "5");
    EXPECT_EQ(box.text(), "5") << "below the minimum stays as typed while the user types";
    clearSpies();
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.text(), "10");
    EXPECT_EQ(announced(), std::nullopt) << "10 was announced by setRange already";
    EXPECT_EQ(enters.count(), 1);
    EXPECT_EQ(returns.count(), 1);
    EXPECT_EQ(finishes.count(), 1);

    // A value within the range keeps its text, and the keypad's Enter signals just as Return does.
    box.setValue(15);
    clearSpies();
    QTest::keyClick(&box, Qt::Key_Enter);
    EXPECT_EQ(box.text(), "15");
    EXPECT_EQ(enters.count(), 1);
    EXPECT_EQ(returns.count(), 1);
}

TEST_F(SpinBox64BitTest, FocusOutRaisesAValueBelowTheMinimum)
{
    box.setRange(10, 20);
    // Makes 15 the last reported value, so raising the typed 5 to 10 is news and is announced,
    // unlike in the Return test above.
    box.setValue(15);
    box.selectAll();
    QTest::keyClicks(&box, "5");
    clearSpies();
    // Sent straight to the box, so the test needs neither a window nor real keyboard focus.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&box, &out);
    EXPECT_EQ(box.text(), "10");
    EXPECT_EQ(announced(), 10u);
}

TEST_F(SpinBox64BitTest, PastedTextTurnsIntoTheNormalFormAndIsAnnouncedOnce)
{
    box.setDisplayType(16);
    QApplication::clipboard()->setText("ab");
    // The paste must replace the initial 0, not be added to it.
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.text(), "AB");
    ASSERT_EQ(values.count(), 1);
    EXPECT_EQ(announced(), 0xABu);
    EXPECT_EQ(texts.last().at(0).toString(), "AB");

    QTest::keyClicks(&box, "g");
    EXPECT_EQ(box.text(), "AB") << "the validator refuses a digit outside the base";
    EXPECT_EQ(values.count(), 1);
}

TEST_F(SpinBox64BitTest, WheelStepsByWholeNotchesAndWraps)
{
    box.setRange(10, 20);
    clearSpies();
    wheel({0, 120});
    EXPECT_EQ(box.text(), "11");
    // Two notches in one event move two steps but send one signal, which is why the count below is
    // 2 and not 3.
    wheel({0, 240});
    EXPECT_EQ(box.text(), "13");
    wheel({0, 60});
    EXPECT_EQ(box.text(), "13") << "half a notch is no step";
    wheel({0, -60});
    EXPECT_EQ(box.text(), "13");
    EXPECT_EQ(values.count(), 2);
    wheel({120, 0});
    EXPECT_EQ(box.text(), "13") << "a horizontal wheel leaves the value alone";
    EXPECT_EQ(values.count(), 2);

    box.setValue(20);
    wheel({0, 120});
    EXPECT_EQ(box.text(), "10");
    wheel({0, -120});
    EXPECT_EQ(box.text(), "20");
}

TEST_F(SpinBox64BitTest, HidingSignalsEnter)
{
    // Only a visible widget gets a hide event, so the box has to be shown first.
    box.show();
    clearSpies();
    box.hide();
    EXPECT_EQ(enters.count(), 1);
    EXPECT_EQ(returns.count(), 1);
    EXPECT_EQ(finishes.count(), 1);
}

TEST_F(SpinBox64BitTest, FieldWidthFillsWithZerosWithoutSignal)
{
    box.setValue(5);
    clearSpies();
    box.setFieldWidth(3);
    EXPECT_EQ(box.text(), "005");
    // The value 5 needs three binary digits, which fill the width of 3 exactly; the width of 6
    // then adds three zeros.
    box.setDisplayType(2);
    EXPECT_EQ(box.text(), "101");
    box.setFieldWidth(6);
    EXPECT_EQ(box.text(), "000101");
    EXPECT_EQ(values.count(), 0);
}

} // namespace
