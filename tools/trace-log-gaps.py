#!/usr/bin/env python3
"""Gaps in a data trace's log file, and whether the card's overflow rows mark them.

    tools/trace-log-gaps.py LOG [LOG ...]

Every key of a card's steady traffic (a frame's identifier on its channel) comes at its own period.
A gap between two records of one key longer than 1.5 times the key's usual interval (the median of
its intervals) holds records the card made that the trace never got. Such a gap is marked when a
"TarvicOverflow" row (the card's record of its own loss) lies between the two records in the file.
Prints for each file the records, the overflow rows, the gaps, the records missing in them and those
of gaps no overflow row marks, and the time span of the file. Exits 1 when a gap is not marked.
"""
import bisect
import statistics
import sys


def analyse(path):
    keys = {}  # key -> list of (line number, time in us)
    overflows = []  # line numbers of overflow rows
    first = last = None
    records = 0
    with open(path, encoding="latin-1") as log:
        for number, line in enumerate(log):
            if number == 0:
                continue  # the header
            fields = line.split()
            if len(fields) < 3 or "." not in fields[0]:
                continue
            seconds, micro = fields[0].split(".")
            us = int(seconds) * 1_000_000 + int(micro)
            records += 1
            first = us if first is None else first
            last = us
            if "TarvicOverflow" in line:
                overflows.append(number)
                continue
            key = (fields[1].split(".")[0], fields[2] + (" " + fields[3] if fields[2].startswith("FR") else ""))
            keys.setdefault(key, []).append((number, us))
    gaps = unmarked = missing = missing_unmarked = 0
    overflow_lines = sorted(overflows)
    for key, seen in keys.items():
        if len(seen) < 10:
            continue
        intervals = [b[1] - a[1] for a, b in zip(seen, seen[1:]) if b[1] > a[1]]
        if not intervals:
            continue
        usual = statistics.median(intervals)
        if usual <= 0:
            continue
        for (line_a, us_a), (line_b, us_b) in zip(seen, seen[1:]):
            if us_b - us_a <= 1.5 * usual:
                continue
            lost = round((us_b - us_a) / usual) - 1
            gaps += 1
            missing += lost
            at = bisect.bisect_right(overflow_lines, line_a)
            if at >= len(overflow_lines) or overflow_lines[at] > line_b:
                unmarked += 1
                missing_unmarked += lost
    span = (last - first) / 1e6 if records else 0
    print(f"{path}: {records} records over {span:.3f} s, {len(overflows)} overflow rows; {gaps} gaps in "
          f"{len(keys)} keys, some {missing} records missing; {unmarked} gaps with {missing_unmarked} records "
          f"not marked")
    return unmarked == 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    ok = True
    for path in sys.argv[1:]:
        ok = analyse(path) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
