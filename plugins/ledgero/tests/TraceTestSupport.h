#pragma once

// What the data trace's tests share: one application whose plug-in manager searches nothing (a
// test binds the filter it wants), XML sections, and the lines of a log file.

#include "addonry/Addonry.h"
#include "addonry/tests/QtTestApplication.h"
#include "plugins/ledgero/Logger.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace tracetest {

inline const auto* const kApplication =
    ::testing::AddGlobalTestEnvironment(new QtTestApplication([] { Addonry::getInstance()->setPluginPath({}); }));

// The element `tag` of a fresh document, with `children` (XML text) inside.
inline QDomElement Element(QDomDocument& document, const QString& tag, const QString& children = QString())
{
    document.setContent(QString("<%1>%2</%1>").arg(tag, children));
    return document.documentElement();
}

// The tag names of the child elements of `node`, in document order.
inline QStringList ChildTags(const QDomNode& node)
{
    QStringList tags;
    for (QDomElement e = node.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        tags << e.tagName();
    return tags;
}

inline QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The lines of a log file, line ends removed; the first is the header.
inline QStringList Lines(const QString& path)
{
    QStringList lines = QString::fromLatin1(Contents(path)).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

inline QString Header()
{
    return QString::fromLatin1(Logger::kHeader).trimmed();
}

// Counts the warnings (and worse) of every category while it lives; nothing is printed meanwhile.
class WarningCount {
public:
    WarningCount()
    {
        count_() = 0;
        previous_ = qInstallMessageHandler(&handle);
    }
    ~WarningCount() { qInstallMessageHandler(previous_); }
    WarningCount(const WarningCount&) = delete;
    WarningCount& operator=(const WarningCount&) = delete;
    int count() const { return count_(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString&)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            ++count_();
    }
    static int& count_()
    {
        static int n = 0;
        return n;
    }
    QtMessageHandler previous_ = nullptr;
};

// The process may write files of at most `bytes` bytes while it lives; a larger write fails with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    void lift()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

} // namespace tracetest
