// Serial number texts come from users and from the device's 64-bit value: whatever the text, the
// grouping keeps every decimal digit in order, the value is those digits when they fit 64 bits,
// and only fourteen digits beginning with 3 are the proper form. Any value survives its text.
#include "plugins/renovo_pocklet/SerialNumber.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

QString Digits(const QString& text)
{
    static const QRegularExpression nonDigit(QStringLiteral("\\D"));
    return QString(text).remove(nonDigit);
}

void CheckGrouping(const SerialNumber& serial, const QString& digits)
{
    const QString text = serial.toString();
    Check(QString(text).remove(QLatin1Char('.')) == digits);
    Check(!text.startsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('.'))
          && !text.contains(QLatin1String("..")));
    Check(text.count(QLatin1Char('.')) <= 4);
    bool fits = false;
    const quint64 value = digits.toULongLong(&fits);
    Check(serial.getValue() == (fits ? value : 0));
    const bool proper = digits.size() == 14 && digits.startsWith(QLatin1Char('3'));
    Check(serial.isValid() == proper);
    if (proper)
        Check(text.size() == 18 && SerialNumber::isValidText(text) && SerialNumber::isValidValue(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const qsizetype length = qsizetype(size);
    for (const QString& text : {QString::fromUtf8(bytes, length), QString::fromLatin1(bytes, length)}) {
        const QString digits = Digits(text);
        for (const bool fromRight : {false, true})
            CheckGrouping(SerialNumber(text, fromRight), digits);
        // The checked form is the proper form with optional dots and nothing else.
        if (SerialNumber::isValidText(text))
            Check(SerialNumber(text, false).isValid()
                  && Digits(text).size() + text.count(QLatin1Char('.')) == text.size());
    }

    if (size >= 8) {
        quint64 value;
        std::memcpy(&value, data, sizeof value);
        const SerialNumber serial(value);
        Check(serial.getValue() == value);
        CheckGrouping(serial, QString::number(value));
        Check(SerialNumber::toString(value) == serial.toString());
        Check(SerialNumber(serial.toString(), false).getValue() == value);
    }
    return 0;
}
