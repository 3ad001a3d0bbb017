/*
 * Splits a number or free text into at most five digit groups, then derives the numeric value and
 * the dotted text from them. Both parsing constructors fill groups_ first and call finish() last,
 * because finish() works from the groups alone. The patterns are built on first use and shared by
 * all objects.
 */
#include "plugins/renovo_pocklet/SerialNumber.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

// Whole-string matches only: "^...$" would also accept a trailing line end.
QRegularExpression anchored(const QString& pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

const QRegularExpression& compactForm()
{
    static const QRegularExpression form = anchored(QStringLiteral(R"((3)(\d{3})(\d{3})(\d{3})(\d{4}))"));
    return form;
}

const QRegularExpression& dottedForm()
{
    // Each dot is optional on its own, so a partly dotted text such as 3.1234567890123 matches
    // too.
    static const QRegularExpression form =
        anchored(QStringLiteral(R"((3)(?:\.{0,1})(\d{3})(?:\.{0,1})(\d{3})(?:\.{0,1})(\d{3})(?:\.{0,1})(\d{4}))"));
    return form;
}

// The five groups, each taking as many digits as it can, and what is left beyond them. Grouping
// from the right runs over the reversed digits with the groups in reverse order.
constexpr std::array<const char*, 5> kGroupPatterns{R"((\d{0,1}))", R"((\d{0,3}))", R"((\d{0,3}))", R"((\d{0,3}))",
                                                    R"((\d{0,4}))"};
constexpr int kGroups = int(kGroupPatterns.size());

QRegularExpression groupingForm(bool reversed)
{
    QString pattern;
    for (int i = 0; i < kGroups; ++i)
        pattern += QLatin1String(kGroupPatterns[size_t(reversed ? kGroups - 1 - i : i)]);
    return anchored(pattern + QStringLiteral(R"((\d*))"));
}

QString reversedText(QString text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

} // namespace

SerialNumber::SerialNumber() = default;

SerialNumber::SerialNumber(quint64 value)
{
    valid_ = isValidValue(value);
    group(QString::number(value));
    finish();
}

SerialNumber::SerialNumber(const QString& text, bool fromRight) : fromRight_(fromRight)
{
    static const QRegularExpression nonDigit(QStringLiteral(R"(\D)"));
    const QString digits = QString(text).remove(nonDigit);
    const QRegularExpressionMatch proper = compactForm().match(digits);
    if (proper.hasMatch()) {
        valid_ = true;
        // Entry 0 of the captured texts is the whole match; mid(1) leaves the five groups.
        groups_ = proper.capturedTexts().mid(1);
    } else {
        group(digits);
    }
    finish();
}

SerialNumber::~SerialNumber() = default;

void SerialNumber::group(const QString& digits)
{
    // For 12345, grouping from the left gives 1.234.5. From the right, the reversed 54321 is cut
    // into 5432 and 1, and turning each piece back while prepending it gives 1.2345.
    static const QRegularExpression fromLeft = groupingForm(false);
    static const QRegularExpression fromRight = groupingForm(true);
    QStringList groups;
    if (!fromRight_) {
        groups = fromLeft.match(digits).capturedTexts().mid(1);
        const QString beyond = groups.takeLast();
        groups.last() += beyond; // digits beyond fourteen join the last group ...
    } else {
        for (const QString& reversed : fromRight.match(reversedText(digits)).capturedTexts().mid(1))
            groups.prepend(reversedText(reversed));
        const QString beyond = groups.takeFirst();
        groups.first().prepend(beyond); // ... or, from the right, the first
    }
    // Short input leaves groups empty, and joining those would put stray dots into the text. Input
    // without digits leaves no group at all, so its text is empty and its value 0.
    groups.removeAll(QString());
    groups_ = groups;
}

void SerialNumber::finish()
{
    bool fits = false;
    // Past 18446744073709551615 the conversion fails and the value becomes 0, while the text still
    // shows every digit.
    value_ = groups_.join(QString()).toULongLong(&fits);
    if (!fits)
        value_ = 0;
    text_ = groups_.join(QLatin1Char('.'));
}

QString SerialNumber::toString(quint64 value)
{
    return SerialNumber(value).toString();
}

bool SerialNumber::isValidValue(quint64 value)
{
    return compactForm().match(QString::number(value)).hasMatch();
}

bool SerialNumber::isValidText(const QString& text)
{
    return dottedForm().match(text).hasMatch();
}
