/*
 * A line edit whose text is the value: value() parses the text at each call, and setValue() checks
 * a number against the current validator, writes it as text and announces it. Typing arrives
 * through textChanged and onInput(), while keys, wheel and focus loss compute a number first; both
 * paths end in setValue(). The bounds live in the three validators, one per base, so a change of
 * base swaps the validator and rewrites the text.
 */
#include "plugins/guiext/SpinBox64Bit.h"
#include "plugins/guiext/NumberValidator.h"

#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>

struct SpinBox64Bit::Private {
    explicit Private(QObject* owner)
        : hex(new HexValidator(owner)), dec(new DecValidator(owner)), bin(new BinValidator(owner))
    {
    }

    NumberValidator* current() const
    {
        if (displayType == 2)
            return bin;
        if (displayType == 16)
            return hex;
        return dec;
    }

    // Bounds go to all three validators at once, so minimum() and maximum() may ask whichever is
    // current and a change of base keeps the range.
    template <typename Apply>
    void forEachValidator(Apply apply)
    {
        for (NumberValidator* v : {hex, dec, bin})
            apply(v);
    }

    // Children of the spin box; they always hold the same bounds.
    NumberValidator* hex;
    NumberValidator* dec;
    NumberValidator* bin;
    int displayType = 10;
    // Apart from currentValue, because a value can become current without being announced.
    quint64 lastReported = 0;
    quint64 currentValue = 0;
    QString lastInput;
    int fieldWidth = 0;
};

SpinBox64Bit::SpinBox64Bit(QWidget* parent) : SpinBox64BitIF(parent), d(std::make_unique<Private>(this))
{
    setFocusPolicy(Qt::WheelFocus);
    // The empty text reads as 0, which equals the last reported value: the box shows "0" silently.
    setDisplayType(10);
    connect(this, &QLineEdit::textChanged, this, &SpinBox64Bit::onInput);
}

SpinBox64Bit::~SpinBox64Bit() = default;

quint64 SpinBox64Bit::maximum() const
{
    return d->current()->top();
}

quint64 SpinBox64Bit::minimum() const
{
    return d->current()->bottom();
}

void SpinBox64Bit::setMaximum(quint64 max)
{
    d->forEachValidator([max](NumberValidator* v) { v->setTop(max); });
}

void SpinBox64Bit::setMinimum(quint64 min)
{
    d->forEachValidator([min](NumberValidator* v) { v->setBottom(min); });
    setValue(min);
}

void SpinBox64Bit::setRange(quint64 min, quint64 max)
{
    d->forEachValidator([min, max](NumberValidator* v) { v->setRange(min, max); });
    setValue(min);
}

quint64 SpinBox64Bit::value() const
{
    bool converted = false;
    const quint64 v = text().toULongLong(&converted, d->displayType);
    return converted ? v : 0;
}

void SpinBox64Bit::setFieldWidth(int width)
{
    if (width == d->fieldWidth)
        return;
    d->fieldWidth = width;
    setText(textFromValue(value()));
}

void SpinBox64Bit::setDisplayType(int type)
{
    const quint64 v = value(); // read in the old base
    d->displayType = type == 2 || type == 16 ? type : 10;
    setValidator(d->current());
    // Any number other than v gets past the equality test in setValue(); for v = 0 this wraps to
    // 2^64 - 1, which still differs.
    d->currentValue = v - 1; // so that setValue rewrites the text in the new base
    setValue(v);
}

int SpinBox64Bit::displayType() const
{
    return d->displayType;
}

void SpinBox64Bit::setSingleStep(quint64 step)
{
    d->lastReported = step;
}

QString SpinBox64Bit::textFromValue(quint64 value) const
{
    return QStringLiteral("%1").arg(value, d->fieldWidth, d->displayType, QLatin1Char('0')).toUpper();
}

void SpinBox64Bit::setValue(quint64 value)
{
    if (value == d->currentValue)
        return;
    // Stored before setText(), whose textChanged signal re-enters through onInput(); the nested
    // setValue() then finds the same value and returns.
    d->currentValue = value;
    QString text = textFromValue(value);
    int pos = 0;
    // Intermediate stops here too: with a minimum of 10, a typed "5" stays in the box unannounced
    // until "50" makes it valid.
    if (d->current()->validate(text, pos) != QValidator::Acceptable)
        return;
    setText(text);
    if (value != d->lastReported) {
        emit valueChanged(value);
        emit valueChanged(text);
        d->lastReported = value;
    }
}

void SpinBox64Bit::onInput(const QString& text)
{
    if (text == d->lastInput)
        return;
    d->lastInput = text;
    setValue(value());
}

bool SpinBox64Bit::event(QEvent* event)
{
    // Hiding the box ends the edit with the same three signals as Return, but does not raise the
    // value to the minimum.
    if (event->type() == QEvent::Hide) {
        emit enterPressed();
        emit returnPressed();
        emit editingFinished();
    }
    return SpinBox64BitIF::event(event);
}

void SpinBox64Bit::keyPressEvent(QKeyEvent* event)
{
    const quint64 v = value();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        setValue(std::max(v, minimum()));
        // Emitted here and not by QLineEdit, whose key handler is skipped by the return below, so
        // returnPressed comes once.
        emit enterPressed();
        emit returnPressed();
        emit editingFinished();
        return;
    case Qt::Key_Up:
        setValue(v == maximum() ? minimum() : v + 1);
        return;
    case Qt::Key_Down:
        setValue(v == minimum() ? maximum() : v - 1);
        return;
    case Qt::Key_PageUp:
        setValue(v + quint64(d->displayType)); // wraps at 2^64; an out-of-range result is not shown
        return;
    case Qt::Key_PageDown:
        // With bounds 0 to 100 in base 10, 5 becomes 2^64 - 5, which is above the maximum, so "5"
        // stays in the box.
        setValue(v - quint64(d->displayType));
        return;
    default:
        SpinBox64BitIF::keyPressEvent(event);
    }
}

void SpinBox64Bit::focusOutEvent(QFocusEvent* event)
{
    // Raised before the base class runs, since QLineEdit may emit editingFinished there and
    // listeners should read the raised value.
    if (value() < minimum())
        setValue(minimum());
    SpinBox64BitIF::focusOutEvent(event);
}

void SpinBox64Bit::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (delta.y() == 0 && delta.x() != 0) {
        QWidget::wheelEvent(event); // horizontal
        return;
    }
    const int steps = delta.y() / 120; // a partial notch moves nothing
    const quint64 v = value();
    quint64 next = v + quint64(qint64(steps)); // wraps at 2^64 both ways
    // Only a single notch wraps around the bounds. With 10 to 100, two notches down from 10 give
    // 8, which setValue() does not show.
    if (v == minimum() && steps == -1)
        next = maximum();
    else if (v == maximum() && steps == 1)
        next = minimum();
    event->accept();
    setValue(next);
}
