#pragma once

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>

// A set of CAN identifiers kept as closed intervals, sorted, disjoint and never adjacent, so that
// an entry of nine-digit bounds costs one interval, not a thousand million members. Membership is
// one bisection. Copies share the intervals until one is changed.
class CanIdIntervals {
public:
    struct Interval {
        uint32_t first;
        uint32_t last; // included
        bool operator==(const Interval&) const = default;
    };

    CanIdIntervals() = default;

    // The identifiers the entries name, in the entry field's form: a decimal identifier or a
    // decimal range "first-last" (both included), at most nine digits a side. An entry that is not
    // of this form in full ("", "12-", "12\n") and a range whose last is below its first add
    // nothing.
    static CanIdIntervals fromEntries(const QStringList& entries);
    // The entry form as a whole: the first bound is capture 1, the last (when given) capture 3.
    // Anchored, since "$" would also match before a final newline.
    static const QRegularExpression& entryPattern();

    bool contains(uint32_t identifier) const;
    bool isEmpty() const { return intervals_.isEmpty(); }
    const QList<Interval>& intervals() const { return intervals_; }

    bool operator==(const CanIdIntervals&) const = default;

private:
    // Sorts and merges overlapping and adjacent intervals.
    explicit CanIdIntervals(QList<Interval> intervals);

    QList<Interval> intervals_;
};
