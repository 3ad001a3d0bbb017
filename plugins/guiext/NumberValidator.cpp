/*
 * Filters typed digits in three checks: the pattern limits characters and length, the conversion
 * catches overflow, and the range picks the final state. The constructors at the end differ only
 * in pattern and base, so they share validate().
 */
#include "plugins/guiext/NumberValidator.h"

NumberValidator::NumberValidator(const QString& pattern, int base, QObject* parent)
    : QValidator(parent)
      // Anchored to the whole input: "$" alone also matches before a final newline.
      ,
      pattern_(QRegularExpression::anchoredPattern(pattern)),
      base_(base)
{
}

QValidator::State NumberValidator::validate(QString& input, int&) const
{
    if (input.isEmpty())
        return Acceptable;
    const QRegularExpressionMatch match = pattern_.match(input);
    if (!match.hasMatch())
        return Invalid;
    bool converted = false;
    const quint64 value = match.captured(1).toULongLong(&converted, base_);
    if (!converted)
        return Invalid; // a decimal string above 2^64 - 1
    if (value >= bottom_ && value <= top_)
        return Acceptable;
    // With bounds 10 to 100, "5" is Intermediate because "50" may follow, while "500" is Invalid
    // because more digits cannot make it smaller.
    return value <= top_ ? Intermediate : Invalid;
}

BinValidator::BinValidator(QObject* parent) : NumberValidator(QStringLiteral("^([0-1]{0,64})$"), 2, parent) {}

DecValidator::DecValidator(QObject* parent) : NumberValidator(QStringLiteral("^([0-9]{0,20})$"), 10, parent) {}

HexValidator::HexValidator(QObject* parent) : NumberValidator(QStringLiteral("^([0-9A-Fa-f]{0,16})$"), 16, parent) {}
