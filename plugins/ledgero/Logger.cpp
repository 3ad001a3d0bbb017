#include "plugins/ledgero/Logger.h"

#include "packet/TarvicPacket.h"
#include "plugins/ledgero/LedgeroLogging.h"
#include "plugins/ledgero/LogFileDialog.h"
#include "plugins/ledgero/LogWriter.h"

#include <QDomElement>
#include <QFile>

#include <cerrno>
#include <exception>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Often enough that a file being watched fills steadily, seldom enough to cost nothing.
constexpr int kFlushInterval = 250; // ms

constexpr std::string_view kHeaderLine(Logger::kHeader, sizeof Logger::kHeader - 2); // without "\n"

// Whether the file starts with the log header line (a log of an earlier run) or is empty. A
// line end of "\r\n" counts too: logs written elsewhere end their lines so.
bool StartsWithHeader(int fd)
{
    char head[kHeaderLine.size() + 2];
    ssize_t read;
    do
        read = ::pread(fd, head, sizeof head, 0);
    while (read < 0 && errno == EINTR);
    if (read < 0)
        return false;
    std::string_view text(head, std::size_t(read));
    if (!text.starts_with(kHeaderLine))
        return false;
    text.remove_prefix(kHeaderLine.size());
    return text.empty() || text.starts_with('\n') || text.starts_with("\r\n");
}

struct Opened {
    int fd = -1;
    QString error;
};

// Opens `path` for a new run: a new or existing regular file, truncated. Nothing else is opened
// for writing, so a FIFO cannot block the GUI thread and a device gets no text; when `checked`,
// an existing non-empty file must be a log already, or it is left untouched.
Opened OpenLogFile(const QString& path, bool checked)
{
    const auto refuse = [&](const QString& why) { return Opened{-1, Logger::tr("The log file %1 %2").arg(path, why)}; };
    const QByteArray name = QFile::encodeName(path);
    struct stat status{};
    if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return refuse(Logger::tr("is not written: it is not a regular file."));

    // Without waiting: the path may have become a FIFO since.
    const int fd = ::open(name.constData(), (checked ? O_RDWR : O_WRONLY) | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return refuse(Logger::tr("cannot be opened: %1.").arg(qt_error_string(errno)));
    const auto fail = [&](const QString& why) {
        ::close(fd);
        return refuse(why);
    };
    if (::fstat(fd, &status) != 0)
        return fail(Logger::tr("cannot be opened: %1.").arg(qt_error_string(errno)));
    if (!S_ISREG(status.st_mode))
        return fail(Logger::tr("is not written: it is not a regular file."));
    if (checked && status.st_size > 0 && !StartsWithHeader(fd))
        return fail(Logger::tr("is left as it is: its first line is not the header of a trace log."));
    if (::ftruncate(fd, 0) != 0)
        return fail(Logger::tr("cannot be emptied: %1.").arg(qt_error_string(errno)));
    // A file emptied by a truncate is written out by ext4 and XFS when the descriptor that wrote
    // it closes (their guard for programs that rewrite files in place): with a run's gigabytes in
    // the page cache that close blocked the stop for tens of milliseconds per trace. The guard
    // goes with the first close after the truncate, so the writing goes through a second
    // descriptor of the same open file's inode and the first closes while nothing is dirty.
    const int writing = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_WRONLY | O_CLOEXEC);
    if (writing >= 0) {
        ::close(fd);
        return {writing, QString()};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {fd, QString()};
}

} // namespace

Logger::Logger(QObject* parent)
    : QObject(parent)
{
    flushTimer_.setInterval(kFlushInterval);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        if (writer_)
            writer_->flush();
        checkWriter();
    });
}

Logger::~Logger()
{
    stop();
    closeFile();
}

bool Logger::isWriting() const
{
    return writer_ && !writer_->failed();
}

int Logger::start()
{
    if (!enabled_ || path_.isEmpty()) {
        running_ = true;
        return 0;
    }
    closeFile();
    running_ = true;
    const Opened file = OpenLogFile(path_, origin_ == Origin::Configuration);
    if (file.fd < 0) {
        setError(file.error);
        return -1;
    }
    try {
        writer_ = std::make_unique<LogWriter>(file.fd);
    } catch (const std::exception&) {
        // No pool or no thread for the writer (memory, an address-space limit): the run writes
        // nothing, and says why, as for a file that did not open.
        ::close(file.fd);
        setError(QStringLiteral("%1 is not written: not enough memory for its writer").arg(path_));
        return -1;
    }
    filePath_ = path_;
    writer_->append(kHeader, sizeof kHeader - 1);
    flushTimer_.start();
    setError(QString());
    return 0;
}

int Logger::stop()
{
    if (!running_)
        return 0;
    running_ = false;
    closeFile();
    return 0;
}

void Logger::write(TarvicPacket* item)
{
    // No file (not enabled, not running, not opened) or a failed one: nothing to format.
    if (!enabled_ || !writer_ || item == nullptr)
        return;
    if (writer_->failed()) {
        checkWriter();
        return;
    }
    char* line = writer_->reserve(TarvicPacket::kLogLineCapacity);
    writer_->commit(item->writeLogLine(line));
}

void Logger::save(QDomElement& element)
{
    element.setAttribute(QStringLiteral("path"), path_);
    element.setAttribute(QStringLiteral("enabled"), enabled_ ? 1 : 0);
}

void Logger::load(QDomElement& element)
{
    path_ = element.attribute(QStringLiteral("path"));
    if (path_.isEmpty())
        return;
    enabled_ = element.attribute(QStringLiteral("enabled"), QStringLiteral("0")).toInt() != 0;
    origin_ = Origin::Configuration;
    settingsChanged();
}

void Logger::showDialog()
{
    LogFileDialog dialog(path_, enabled_, running_, nullptr);
    dialog.exec();
    const bool changed = dialog.getPath() != path_ || dialog.isLoggingEnabled() != enabled_;
    path_ = dialog.getPath();
    enabled_ = dialog.isLoggingEnabled();
    if (dialog.isPathChosen())
        origin_ = Origin::Chosen;
    if (changed)
        setError(QString());
    emit loggingEnabled(enabled_);
}

void Logger::closeFile()
{
    flushTimer_.stop();
    if (!writer_)
        return;
    writer_->finish();
    checkWriter();
    writer_.reset();
}

void Logger::checkWriter()
{
    if (writer_ && writer_->failed() && error_.isEmpty())
        setError(tr("Writing the log file %1 failed: %2. The rest of the run is not logged.")
                     .arg(filePath_, qt_error_string(writer_->error())));
}

void Logger::setError(const QString& error)
{
    if (error == error_)
        return;
    error_ = error;
    if (!error.isEmpty())
        qCWarning(lcLedgero).noquote() << error;
    emit loggingFailed(error);
}

void Logger::settingsChanged()
{
    setError(QString());
    emit loggingEnabled(enabled_);
}
