#pragma once

#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <ostream>

// One log line a root or card object sent.
struct Line {
    QString source;
    QString message;
    int type = 1;
    bool operator==(const Line&) const = default;
};

// "{source, message, type}", one per line.
inline QString describe(const QList<Line>& lines)
{
    QStringList texts;
    for (const Line& line : lines)
        texts.append(QString("{%1, %2, %3}").arg(line.source, line.message).arg(line.type));
    return texts.join("\n");
}

inline void PrintTo(const Line& line, std::ostream* out)
{
    *out << describe({line}).toStdString();
}

// The lines a spy on a logMessage signal heard.
inline QList<Line> linesOf(const QSignalSpy& spy)
{
    QList<Line> lines;
    for (const QList<QVariant>& arguments : spy)
        lines.append({arguments.at(0).toString(), arguments.at(1).toString(), arguments.at(2).toInt()});
    return lines;
}
