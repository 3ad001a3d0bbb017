#pragma once

#include <QRegularExpression>
#include <QValidator>

// A digit string of one number base whose unsigned 64-bit value lies in [bottom, top]. Empty is
// Acceptable; below bottom is Intermediate, since more digits may follow. No operation checks that
// bottom does not exceed top.
class NumberValidator : public QValidator {
    Q_OBJECT

public:
    quint64 bottom() const { return bottom_; }
    quint64 top() const { return top_; }
    void setBottom(quint64 bottom) { bottom_ = bottom; }
    void setTop(quint64 top) { top_ = top; }
    void setRange(quint64 bottom, quint64 top)
    {
        bottom_ = bottom;
        top_ = top;
    }

    // `pos` is neither read nor changed.
    State validate(QString& input, int& pos) const override;

protected:
    // `pattern` captures the digit string in group 1 and must match the whole input.
    NumberValidator(const QString& pattern, int base, QObject* parent);

private:
    QRegularExpression pattern_;
    int base_;
    quint64 bottom_ = 0;
    quint64 top_ = ~quint64{0};
};

class BinValidator : public NumberValidator {
    Q_OBJECT

public:
    explicit BinValidator(QObject* parent);
};

class DecValidator : public NumberValidator {
    Q_OBJECT

public:
    explicit DecValidator(QObject* parent);
};

class HexValidator : public NumberValidator {
    Q_OBJECT

public:
    explicit HexValidator(QObject* parent);
};
