#pragma once

#include <QString>
#include <QStringList>

// The device's serial number: a 64-bit number whose proper form is fourteen decimal digits
// beginning with 3, written in five dot-separated groups of 1, 3, 3, 3 and 4 digits
// (3.123.456.789.0123). Any other digit string is grouped in the same pattern, from the left or
// from the right, and marked not valid.
//
// Digit strings longer than fourteen keep every digit: from the left the extra digits join the
// last group, from the right the first. A value that does not fit 64 bits reads as 0.
class SerialNumber {
public:
    // 0, text "0", not valid.
    SerialNumber();
    explicit SerialNumber(quint64 value);
    // Takes the digits of `text` and ignores every other character.
    SerialNumber(const QString& text, bool fromRight);
    virtual ~SerialNumber();

    bool isValid() const { return valid_; }
    quint64 getValue() const { return value_; }
    QString toString() const { return text_; }

    static QString toString(quint64 value);
    // The decimal text of the value is the proper form.
    static bool isValidValue(quint64 value);
    // The text is the proper form, each group optionally preceded by one dot; nothing else, not
    // even a space.
    static bool isValidText(const QString& text);

private:
    void group(const QString& digits);
    void finish();

    QStringList groups_;
    quint64 value_ = 0;
    QString text_ = QStringLiteral("0");
    bool valid_ = false;
    bool fromRight_ = false;
};
