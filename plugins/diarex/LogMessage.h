#pragma once

#include <QDateTime>
#include <QString>

// One log message as the log view lists it: what was said, of which kind, when and by whom. The
// time stamp is the local time of construction; a copy keeps the original's.
class LogMessage {
public:
    // `type`: 1 information, 2 warning, 3 error; any other value is kept as it is.
    LogMessage(QString source, int type, QString message);
    LogMessage(const LogMessage&) = default;
    LogMessage& operator=(const LogMessage&) = default;
    virtual ~LogMessage();

    const QString& getMessage() const { return message_; }
    int getType() const { return type_; }
    const QDateTime& getTimestamp() const { return timestamp_; }
    const QString& getSource() const { return source_; }

private:
    QString message_;
    int type_;
    QDateTime timestamp_;
    QString source_;
};
