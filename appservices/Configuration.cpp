#include "appservices/Configuration.h"

#include "addonry/Addonry.h"
#include "addonry/xml/XmlBounds.h"
#include "appservices/AppServicesLogging.h"
#include "interfaces/iSerialize.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileDevice>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDefault = QStringLiteral("default");
const QString kSource = QStringLiteral("Configuration");
// Messages wait for a sink; a process without one keeps only the latest.
constexpr std::size_t kHeldMessages = 16;

// Something is at `path`, a file or not, a link whose target is gone included.
bool somethingAt(const QFileInfo& info)
{
    return info.exists() || info.isSymLink();
}

// `name`, or the first of "<name>-1", "<name>-2", ... that is free.
QString freeName(const QString& name)
{
    QString free = name;
    for (int n = 1; somethingAt(QFileInfo(free)); ++n)
        free = QStringLiteral("%1-%2").arg(name).arg(n);
    return free;
}

// Where a file that did not load goes: "<path>.unreadable-<date>-<time>".
QString asideName(const QString& path)
{
    return freeName(
        QStringLiteral("%1.unreadable-%2").arg(path, QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss")));
}

// Where a save that would not be read back writes its bytes instead: "<path>.unsaved-<date>-<time>".
const QString kUnsaved = QStringLiteral(".unsaved-");
QString unsavedName(const QString& path)
{
    return freeName(path + kUnsaved + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"));
}

// $XDG_CONFIG_HOME/tarvic, or ~/.config/tarvic when the variable is unset or not absolute.
QString configFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + "/.config";
    return base + "/tarvic";
}

// The encoding an XML declaration at the start of `text` names, and where the declaration ends;
// an empty name when there is none.
std::pair<QString, qsizetype> declaredEncoding(QStringView text)
{
    static const QRegularExpression declaration(
        QStringLiteral(R"(^<\?xml\s[^>]*?\bencoding\s*=\s*(["'])([^"']*)\1[^>]*\?>)"));
    if (!text.startsWith(u"<?xml"))
        return {};
    const qsizetype end = text.indexOf(u"?>");
    if (end < 0)
        return {};
    const QRegularExpressionMatch match = declaration.match(text.first(end + 2).toString());
    if (!match.hasMatch())
        return {};
    return {match.captured(2), end + 2};
}

// An encoding by Qt's own converters or by name (those of the system's ICU), for as many decoders
// of it as needed.
struct TextEncoding {
    std::optional<QStringConverter::Encoding> builtin;
    QByteArray name;

    QStringDecoder decoder(QStringConverter::Flags flags = QStringConverter::Flag::Default) const
    {
        return builtin ? QStringDecoder(*builtin, flags) : QStringDecoder(name.constData(), flags);
    }
    QString text() const
    {
        return builtin ? QString::fromLatin1(QStringConverter::nameForEncoding(*builtin)) : QString::fromLatin1(name);
    }
};

// Whether a declaration naming `declared` agrees with the encoding the byte order mark or the first
// bytes show: the same, or UTF-16 or UTF-32 with no byte order named.
bool agrees(QStringConverter::Encoding shown, const QString& declared)
{
    using E = QStringConverter::Encoding;
    const std::optional<E> named = QStringConverter::encodingForName(declared.toLatin1().constData());
    if (!named)
        return false;
    const auto family = [](E e) {
        if (e == E::Utf16LE || e == E::Utf16BE)
            return E::Utf16;
        if (e == E::Utf32LE || e == E::Utf32BE)
            return E::Utf32;
        return e;
    };
    if (*named == E::Utf16 || *named == E::Utf32 || shown == E::Utf16 || shown == E::Utf32)
        return family(*named) == family(shown);
    return *named == shown;
}

// The first sequence of bytes not valid in a file's encoding: where it starts, whether it is a
// character the end of the bytes cuts off, and what it is otherwise.
struct InvalidBytes {
    qsizetype at = 0;
    bool cutOff = false;
    QString what;
};

// The first sequence of bytes that `encoding` cannot decode. Decoded in large pieces up to the
// one where decoding fails, then byte by byte from a little before that piece: the sequence
// starts after the last byte that completed a character.
InvalidBytes firstInvalidByte(const QByteArray& bytes, const TextEncoding& encoding)
{
    constexpr qsizetype kPiece = 64 * 1024;
    // More bytes than any character of an encoding the reader knows takes.
    constexpr qsizetype kBefore = 16;
    QStringDecoder pieces = encoding.decoder();
    std::vector<QChar> out(std::size_t(pieces.requiredSpace(kPiece)));
    qsizetype from = 0;
    while (from < bytes.size()) {
        const QByteArrayView piece = QByteArrayView(bytes).sliced(from, std::min(kPiece, bytes.size() - from));
        pieces.appendToBuffer(out.data(), piece);
        if (pieces.hasError())
            break;
        from += piece.size();
    }
    // Nothing failed before the end: the last character is cut off, and it starts in the last piece.
    if (from >= bytes.size())
        from = std::max<qsizetype>(0, bytes.size() - kPiece);
    QStringDecoder bytewise = encoding.decoder();
    qsizetype boundary = std::max<qsizetype>(0, from - kBefore);
    const QString valid = bytewise.decode(QByteArrayView(bytes).first(boundary));
    for (qsizetype at = boundary; at < bytes.size(); ++at) {
        QChar* const start = out.data();
        QChar* const end = bytewise.appendToBuffer(start, QByteArrayView(bytes).sliced(at, 1));
        if (bytewise.hasError())
            return {boundary, false,
                    QObject::tr("the byte 0x%1 is not valid %2")
                        .arg(quint8(bytes[boundary]), 2, 16, QLatin1Char('0'))
                        .arg(encoding.text())};
        if (end != start)
            boundary = at + 1;
    }
    return {boundary, true, {}};
}

// The first unit of UTF-16 or UTF-32 (of one byte order) not valid there, which Qt's decoders pass
// without an error: a surrogate without its pair (in UTF-32 every surrogate) or a value past
// U+10FFFF; bytes left over at the end, too few for a unit, and a high surrogate last are a
// character cut off. Nothing for any other encoding.
std::optional<InvalidBytes> firstInvalidUnit(const QByteArray& bytes, const TextEncoding& encoding)
{
    using E = QStringConverter::Encoding;
    const std::optional<E> e = encoding.builtin;
    const qsizetype width = e == E::Utf16LE || e == E::Utf16BE ? 2 : e == E::Utf32LE || e == E::Utf32BE ? 4 : 0;
    if (width == 0)
        return std::nullopt;
    const bool bigEndian = e == E::Utf16BE || e == E::Utf32BE;
    const auto unitAt = [&](qsizetype at) {
        char32_t value = 0;
        for (qsizetype i = 0; i < width; ++i)
            value = value << 8 | quint8(bytes[at + (bigEndian ? i : width - 1 - i)]);
        return value;
    };
    const auto isLow = [](char32_t value) { return value >= 0xDC00 && value <= 0xDFFF; };
    const qsizetype whole = bytes.size() - bytes.size() % width;
    for (qsizetype at = 0; at < whole; at += width) {
        const char32_t value = unitAt(at);
        if (value < 0xD800 || (value > 0xDFFF && value <= 0x10FFFF))
            continue;
        if (width == 2 && !isLow(value)) {
            if (at + width == whole)
                return InvalidBytes{at, true, {}};
            if (isLow(unitAt(at + width))) {
                at += width;
                continue;
            }
        }
        return InvalidBytes{at, false,
                            (width == 2 ? QObject::tr("the lone surrogate 0x%1 is not valid %2")
                                        : QObject::tr("the value 0x%1 is not valid %2"))
                                .arg(uint(value), 4, 16, QLatin1Char('0'))
                                .arg(encoding.text())};
    }
    if (whole < bytes.size())
        return InvalidBytes{whole, true, {}};
    return std::nullopt;
}

// The line and column, both from 1, of the character after `before`, as the XML reader counts
// them: CR, LF and CR LF each end a line.
std::pair<int, int> placeAfter(QStringView before)
{
    int line = 1;
    qsizetype lineStart = 0;
    for (qsizetype at = 0; at < before.size(); ++at) {
        if (before[at] == u'\n' || (before[at] == u'\r' && (at + 1 == before.size() || before[at + 1] != u'\n'))) {
            ++line;
            lineStart = at + 1;
        }
    }
    return {line, int(before.size() - lineStart) + 1};
}

// A configuration file's text, or why it has none.
struct Decoded {
    QString text;
    QString why;
    // Where the first byte not valid in the encoding is, from 1; 0 for any other refusal.
    int line = 0;
    int column = 0;
};

// The text of a configuration file as the XML reader decodes it: by its byte order mark or the
// bytes of its first '<' (UTF-16, UTF-32), else in the encoding its XML declaration names, else as
// UTF-8. This text, and no other, is weighed and handed to the reader. Refused, with why: an
// encoding the reader does not know; one in which the declaration itself reads otherwise than as
// ASCII (EBCDIC: the reader would read that declaration as UTF-8 and the rest otherwise); a
// declaration naming another encoding than the byte order mark or the first bytes show; bytes not
// valid in the encoding, with the line and column of the first (the reader refuses such bytes
// too). The reasons are short: a log view shows them whole in its message column.
Decoded decodedText(const QByteArray& bytes)
{
    Decoded decoded;
    TextEncoding encoding{QStringConverter::Utf8, {}};
    const std::optional<QStringConverter::Encoding> shown = QStringConverter::encodingForData(bytes, u'<');
    const qsizetype close = bytes.startsWith("<?xml") ? bytes.indexOf("?>") : -1;
    const auto [declared, end] = shown || close < 0 ? std::pair<QString, qsizetype>()
                                                    : declaredEncoding(QString::fromLatin1(bytes.first(close + 2)));
    if (shown) {
        encoding.builtin = shown;
    } else if (!declared.isEmpty()) {
        encoding = {std::nullopt, declared.toLatin1()};
        if (!encoding.decoder().isValid()) {
            decoded.why = QObject::tr("the file is written in the encoding %1, which is not known").arg(declared);
            return decoded;
        }
        if (QString(encoding.decoder().decode(bytes.first(end))) != QString::fromLatin1(bytes.first(end))) {
            decoded.why = QObject::tr("the file is written in the encoding %1, which is not read").arg(declared);
            return decoded;
        }
    }
    // Stateless: bytes that end in the middle of a character are not valid either.
    QStringDecoder decoder = encoding.decoder(QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (shown) {
        if (const QString named = declaredEncoding(text).first; !named.isEmpty() && !agrees(*shown, named)) {
            decoded.why = (QStringConverter::encodingForData(bytes)
                               ? QObject::tr("the byte order mark reads %1, the declaration %2")
                               : QObject::tr("the first bytes read %1, the declaration %2"))
                              .arg(encoding.text(), named);
            return decoded;
        }
    }
    // Qt's decoders of UTF-16 and UTF-32 pass what is not valid there without an error: a surrogate
    // without its pair would reach the document as '?', and bytes left over at the end as U+FFFD,
    // which the reader refuses as content after the root.
    std::optional<InvalidBytes> invalid = firstInvalidUnit(bytes, encoding);
    if (!invalid && decoder.hasError())
        invalid = firstInvalidByte(bytes, encoding);
    if (invalid) {
        std::tie(decoded.line, decoded.column) =
            placeAfter(QString(encoding.decoder().decode(bytes.first(invalid->at))));
        decoded.why =
            invalid->cutOff ? QObject::tr("the file ends inside a %1 character").arg(encoding.text()) : invalid->what;
        return decoded;
    }
    decoded.text = std::move(text);
    return decoded;
}

int renameNoReplace(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int hardLink(const char* from, const char* to)
{
    return ::link(from, to);
}

// Writes all of `size` bytes; false with errno set.
bool writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

// Copies the regular file `from` to the new name `to`, created for it (O_EXCL: whatever another
// name holds is never written to), then removes `from`: a move for file systems that neither
// rename without replacing nor link. Only a regular file is opened, so no pipe or device is
// read. The copy is private to the user while it is written, gets the original's mode and reaches
// the disk before the original goes. 0, or -1 with errno set; a failure removes the part copied
// and leaves `from` as it was.
int copyThenRemove(const char* from, const char* to)
{
    struct stat before {};
    if (::lstat(from, &before) != 0)
        return -1;
    if (!S_ISREG(before.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int source = ::open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return -1;
    struct stat opened {};
    if (::fstat(source, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        ::close(source);
        errno = EAGAIN; // replaced meanwhile: nothing is moved
        return -1;
    }
    const int target = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (target < 0) {
        const int cause = errno;
        ::close(source);
        errno = cause;
        return -1;
    }
    bool copied = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        if (!writeAll(target, buffer, std::size_t(got))) {
            copied = false;
            break;
        }
    }
    // A file system without fsync (some FUSE ones) has nothing to flush: not a failure.
    copied = copied && ::fchmod(target, opened.st_mode & 07777) == 0
          && (::fsync(target) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP);
    int cause = errno;
    // Network and FUSE file systems may report a failed write only when the file is closed.
    if (::close(target) != 0 && copied) {
        copied = false;
        cause = errno;
    }
    ::close(source);
    if (copied && ::unlink(from) != 0) {
        copied = false;
        cause = errno;
    }
    if (!copied) {
        ::unlink(to);
        errno = cause;
        return -1;
    }
    return 0;
}

// Gives `from` the name `to` unless something is at `to`. Where the file system has no rename that
// refuses to replace (NFS and some FUSE file systems answer EINVAL, an old kernel ENOSYS), a second
// link and the removal of the first do the same: link() never replaces a name either. Where it
// cannot link either (some FUSE file systems: EPERM, ENOSYS), a copy to a name created new and the
// removal of the original. 0, or -1 with errno set; a failed fallback leaves the file where it was.
int moveWithoutReplacing(const Configuration::RenameNoReplace& rename, const Configuration::HardLink& link,
                         const char* from, const char* to)
{
    if (rename(from, to) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    if (link(from, to) != 0) {
        // Something took the name meanwhile: it is not ours to write.
        if (errno == EEXIST)
            return -1;
        return copyThenRemove(from, to);
    }
    if (::unlink(from) != 0) {
        const int cause = errno;
        ::unlink(to);
        errno = cause;
        return -1;
    }
    return 0;
}

// Writes all the bytes or reports why not. A file is replaced only once its successor is written
// whole, so a full disk keeps the old one, and the successor gets its mode (QSaveFile copies it
// from a file that is there; `mode`, when given, is set on a new one). What is no regular file (a
// device, a pipe) cannot be replaced: it is written in place, each write checked.
bool writeWhole(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode, QString& error)
{
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush()) {
            error = file.errorString();
            return false;
        }
        return true;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // commit() looks only at errors of the writes it saw, not at those of the final flush: a write
    // cut short by a full disk is caught here, before the old file is replaced.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // A write cut short leaves Qt without a reason; the system's is the one to show.
        const int cause = errno;
        error = cause ? QString::fromLocal8Bit(std::strerror(cause)) : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (mode && !target.exists() && ::fchmod(file.handle(), *mode) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

struct Configuration::Private {
    QString name;
    std::unique_ptr<QDomDocument> document;
    bool cfgFileExisted = false;
    std::map<QString, iSerialize*> sections;
    FileChooser chooser;
    QString error;
    MessageSink sink;
    std::vector<std::pair<QString, int>> held;
    // The default file did not load: before a save replaces it, it is moved to `aside`.
    QString unreadPath;
    QString unreadWhy;
    QString aside;
    // The mode of the file moved aside, for the one a save then writes in its place.
    QString movedPath;
    std::optional<mode_t> movedMode;
    RenameNoReplace rename = renameNoReplace;
    HardLink link = hardLink;
    // The bytes `document` was read from, kept until the event loop's next pass: a start reads its
    // file twice in a row (its plug-in paths and style, then the sections), and a large file's
    // document takes seconds to build. Until that pass nothing but the loads in between saw it.
    QByteArray documentBytes;
    int parses = 0;
    // The files of refused saves told of (tellUnsaved).
    std::set<QString> toldUnsaved;
};

Configuration* Configuration::Instance()
{
    static Configuration configuration;
    return &configuration;
}

Configuration::Configuration() : d(std::make_unique<Private>()) {}
Configuration::~Configuration() = default;

void Configuration::setConfigName(QString name)
{
    d->name = name;
    d->document = std::make_unique<QDomDocument>(name);
    d->documentBytes.clear();
}

QString Configuration::getConfigName()
{
    return QString("%1_config_file").arg(d->name);
}

QString Configuration::getFilePath()
{
    return QString("%1/%2.cfg").arg(configFolder(), d->name);
}

bool Configuration::getCfgFileExisted()
{
    return d->cfgFileExisted;
}

void Configuration::setFileChooser(FileChooser chooser)
{
    d->chooser = std::move(chooser);
}

QString Configuration::choose(const QString& path, const QString& caption, bool save)
{
    if (path == kDefault)
        return getFilePath();
    if (!path.isEmpty())
        return path;
    if (d->chooser)
        return d->chooser(caption, save);
    return save ? QFileDialog::getSaveFileName(nullptr, caption) : QFileDialog::getOpenFileName(nullptr, caption);
}

QString Configuration::readFile(QString path)
{
    d->error.clear();
    path = choose(path, QObject::tr("Open configuration"), false);
    if (path.isEmpty())
        return {};
    // Whatever this read finds, the document read before is kept no further than to its end.
    const QByteArray documentBytes = std::exchange(d->documentBytes, {});
    if (!d->document)
        d->document = std::make_unique<QDomDocument>(d->name);
    const QFileInfo info(path);
    const bool isDefault = info.absoluteFilePath() == QFileInfo(getFilePath()).absoluteFilePath();
    // A pipe would hold the start up, a device could feed it without end: only regular files.
    if (somethingAt(info) && !info.isFile()) {
        d->document->clear();
        d->error = QObject::tr("%1 is not a regular file").arg(path);
        unreadable(path, isDefault, QObject::tr("not a regular file"));
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        d->document->clear();
        const QString why = file.errorString();
        // No default file yet is the first start, nothing to report.
        if (!isDefault || somethingAt(info))
            unreadable(path, isDefault, why);
        d->error = why;
        return {};
    }
    d->cfgFileExisted = true;
    // One byte past the bound is enough for parse to refuse the file: a larger one, or one that
    // grows while it is read, is never read whole.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        d->document->clear();
        d->error = file.errorString();
        unreadable(path, isDefault, d->error);
        return {};
    }
    file.close();
    if (!documentBytes.isNull() && bytes == documentBytes) {
        d->documentBytes = documentBytes;
        if (isDefault)
            d->unreadPath.clear();
        return path;
    }
    const Parsed parsed = parse(bytes, *d->document);
    ++d->parses;
    if (!parsed.why.isEmpty()) {
        d->document->clear();
        unreadable(path, isDefault,
                   parsed.line > 0
                       ? QObject::tr("line %1, column %2: %3").arg(parsed.line).arg(parsed.column).arg(parsed.why)
                       : parsed.why);
        d->error = parsed.line > 0
                     ? QString("%1:%2:%3: %4").arg(path).arg(parsed.line).arg(parsed.column).arg(parsed.why)
                     : QString("%1: %2").arg(path, parsed.why);
        return {};
    }
    if (QCoreApplication::instance()) {
        d->documentBytes = bytes;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] { d->documentBytes.clear(); });
    }
    if (isDefault)
        d->unreadPath.clear();
    return path;
}

namespace {

// The text of a file's bytes, if it is within the bounds of a configuration file; else `parsed`
// says why not.
QString weighed(const QByteArray& bytes, Configuration::Parsed& parsed)
{
    if (bytes.size() > Configuration::kMaxFileBytes) {
        parsed.why = QObject::tr("the file is larger than %1 bytes").arg(Configuration::kMaxFileBytes);
        return {};
    }
    Decoded decoded = decodedText(bytes);
    if (!decoded.why.isEmpty()) {
        parsed.why = decoded.why;
        parsed.line = decoded.line;
        parsed.column = decoded.column;
        return {};
    }
    if (const XmlRefusal refusal =
            checkXmlBounds(decoded.text, {Configuration::kMaxDepth, Configuration::kMaxAttributes,
                                          Configuration::kMaxElements, Configuration::kMaxCost});
        refusal.refused()) {
        parsed.why = refusal.text();
        return {};
    }
    return std::move(decoded.text);
}

} // namespace

Configuration::Parsed Configuration::parse(const QByteArray& bytes, QDomDocument& document)
{
    Parsed parsed;
    const QString text = weighed(bytes, parsed);
    if (!parsed.why.isEmpty())
        return parsed;
    // The very text weighed: never the bytes, which the reader would decode anew, by a declaration
    // of its own choosing.
    const bool read = document.setContent(text, &parsed.why, &parsed.line, &parsed.column);
    if (read)
        parsed.why.clear();
    return parsed;
}

void Configuration::unreadable(const QString& path, bool isDefault, const QString& why)
{
    // The reason first, a sentence of its own: a log view shows the start of a line, and the path
    // alone may be wider than the view.
    QString reason = why.endsWith(QLatin1Char('.')) ? why : why + QLatin1Char('.');
    reason[0] = reason[0].toUpper();
    const QString failed = QObject::tr("%1 The configuration file %2 could not be read.").arg(reason, path);
    if (!isDefault) {
        tell(failed + QObject::tr(" Nothing was loaded from it."), 3);
        return;
    }
    // A program start reads its file twice: one message is enough.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (absolute == d->unreadPath && why == d->unreadWhy)
        return;
    // What the user made is never written over: the save at the program's end would replace it
    // with what the program holds without it.
    d->unreadPath = absolute;
    d->unreadWhy = why;
    d->aside = asideName(absolute);
    tell(failed, 3);
    // A line of its own: a log view shows the start of each line.
    tell(QObject::tr("The file is kept: a save moves it to %1 first. The program goes on without it.").arg(d->aside),
         2);
}

// Moves the default file that did not load out of the way of a save to `path`; false when it
// is still there.
bool Configuration::moveAside(const QString& path)
{
    if (d->unreadPath.isEmpty() || QFileInfo(path).absoluteFilePath() != d->unreadPath)
        return true;
    if (!somethingAt(QFileInfo(d->unreadPath))) {
        d->unreadPath.clear();
        return true;
    }
    const QString aside = freeName(d->aside);
    struct stat before {};
    const QByteArray from = QFile::encodeName(d->unreadPath);
    const bool regular = ::lstat(from.constData(), &before) == 0 && S_ISREG(before.st_mode);
    // A rename or a link where the file system has them: a copy is the last resort, and only of a
    // regular file (a pipe would block the save).
    if (moveWithoutReplacing(d->rename, d->link, from.constData(), QFile::encodeName(aside).constData()) != 0) {
        d->error = QObject::tr("%1 is not saved over: it did not load and could not be moved to %2 (%3)")
                       .arg(d->unreadPath, aside, QString::fromLocal8Bit(std::strerror(errno)));
        tell(d->error, 3);
        return false;
    }
    if (aside != d->aside)
        tell(QObject::tr("The configuration file %1 that did not load is kept as %2.").arg(d->unreadPath, aside), 2);
    d->movedPath = d->unreadPath;
    d->movedMode = regular ? std::optional<mode_t>(before.st_mode & 07777) : std::nullopt;
    d->unreadPath.clear();
    return true;
}

void Configuration::setRenameNoReplace(RenameNoReplace rename)
{
    d->rename = rename ? std::move(rename) : RenameNoReplace(renameNoReplace);
}

void Configuration::setHardLink(HardLink link)
{
    d->link = link ? std::move(link) : HardLink(hardLink);
}

void Configuration::tell(const QString& message, int type)
{
    qCWarning(lcAppServices).noquote() << message;
    if (d->sink) {
        d->sink(kSource, message, type);
        return;
    }
    if (d->held.size() == kHeldMessages)
        d->held.erase(d->held.begin());
    d->held.emplace_back(message, type);
}

void Configuration::setMessageSink(MessageSink sink)
{
    d->sink = std::move(sink);
    if (!d->sink)
        return;
    const auto held = std::exchange(d->held, {});
    for (const auto& [message, type] : held)
        d->sink(kSource, message, type);
}

// A save refused since `path` was last written wrote its bytes beside it (save): the user hears
// of each such file at every start until a save to `path` succeeds again.
void Configuration::tellUnsaved(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfoList unsaved = file.dir().entryInfoList({file.fileName() + kUnsaved + "*"}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : unsaved) {
        // A start loads its file twice: once is enough.
        if ((file.exists() && info.lastModified() < file.lastModified()) || !d->toldUnsaved.insert(info.filePath()).second)
            continue;
        tell(QObject::tr("The configuration was not saved to %1 at an earlier end: as a file it would not have been read "
                         "back. What it held is in %2; %1 holds what was saved before.")
                 .arg(path, info.filePath()),
             2);
    }
}

QString Configuration::load(QString path)
{
    const QString read = readFile(path);
    if (read.isEmpty()) {
        if (path == kDefault)
            tellUnsaved(getFilePath());
        Addonry::getInstance()->setStyle(QString());
        return {};
    }
    if (path == kDefault) {
        tellUnsaved(read);
        loadPluginPathes();
        loadStyle();
    }
    const QDomElement root = d->document->documentElement();
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const auto section = d->sections.find(child.nodeName());
        if (section == d->sections.end())
            continue;
        // A section only reads its node (iSerialize::load), which the node's const cannot make
        // sure of: no later read takes a document a section has had.
        d->documentBytes.clear();
        section->second->load(child);
    }
    return read;
}

// Only the root's own list: a "PluginPath" inside a section names no search directory.
void Configuration::loadPluginPathes()
{
    QList<QDir> paths;
    if (d->document) {
        const QDomElement list = d->document->documentElement().firstChildElement("PluginPathList");
        for (QDomElement path = list.firstChildElement("PluginPath"); !path.isNull();
             path = path.nextSiblingElement("PluginPath"))
            paths.append(QDir(path.text()));
    }
    if (paths.isEmpty())
        Addonry::getInstance()->resetPathList();
    else
        Addonry::getInstance()->setPluginPath(paths);
}

void Configuration::loadStyle()
{
    QString style;
    if (d->document) {
        const QDomNodeList styles = d->document->elementsByTagName("ApplicationStyle");
        if (!styles.isEmpty())
            style = styles.at(styles.size() - 1).toElement().text();
    }
    Addonry::getInstance()->setStyle(style);
}

QString Configuration::save(QString path)
{
    d->error.clear();
    const bool isDefault = path == kDefault;
    path = choose(path, QObject::tr("Save configuration"), true);
    if (path.isEmpty())
        return {};

    // The file's bytes as the sections write them now.
    const auto written = [&] {
        QDomDocument document(getConfigName());
        QDomElement root = document.createElement(getConfigName());
        document.appendChild(root);
        QDomElement list = document.createElement("PluginPathList");
        root.appendChild(list);
        // The standard folders are saved as such (an empty list): one missing at this start, a
        // plug-in folder moved aside, is looked for again at the next.
        const QList<QDir> paths =
            Addonry::getInstance()->hasStandardPathList() ? QList<QDir>() : Addonry::getInstance()->getPathList();
        for (const QDir& dir : paths) {
            QDomElement entry = document.createElement("PluginPath");
            entry.appendChild(document.createTextNode(dir.path()));
            list.appendChild(entry);
        }
        QDomElement style = document.createElement("ApplicationStyle");
        root.appendChild(style);
        QDomElement name = document.createElement("style");
        name.appendChild(document.createTextNode(Addonry::getInstance()->getStyle()));
        style.appendChild(name);
        for (const auto& [key, section] : d->sections) {
            QDomNode node = root.appendChild(document.createElement(key));
            section->save(node);
        }

        // UTF-8, one space per level.
        return document.toByteArray(1);
    };
    QByteArray bytes;
    Parsed refused;
    try {
        bytes = written();
        weighed(bytes, refused);
    } catch (const std::bad_alloc&) {
        // The document of a large configuration takes many times its file: where the memory for
        // it cannot be had, the file stays as it was.
        d->error = QObject::tr("there is not enough memory to write %1: it is not saved").arg(path);
        tell(QObject::tr("The configuration is not saved to %1: there is not enough memory to write it; the file "
                         "holds what was saved before.")
                 .arg(path),
             3);
        return {};
    }
    // A file that would not be read back is not written: the one it would replace stays as it is.
    if (!refused.why.isEmpty()) {
        d->error = QObject::tr("%1 would not be read back (%2): it is not saved").arg(path, refused.why);
        // Nothing the program holds is lost in silence: what the file would have held is written
        // beside it, private to the user, and the next start of a default file's program says so.
        if (isDefault)
            QDir().mkpath(configFolder());
        const QString unsaved = unsavedName(QFileInfo(path).absoluteFilePath());
        QString unsavedError;
        const bool kept = writeWhole(unsaved, bytes, mode_t(0600), unsavedError);
        tell(QObject::tr("The configuration is not saved to %1: as a file it would not be read back (%2).")
                     .arg(path, refused.why)
                 + (kept ? QObject::tr(" What it holds is written to %1; %2 stays as it was.").arg(unsaved, path)
                         : QObject::tr(" It could not be written to %1 either (%2).").arg(unsaved, unsavedError)),
             3);
        return {};
    }
    if (!moveAside(path))
        return {};
    // The file that takes the place of the one moved aside takes its mode too.
    const bool replacesMoved = !d->movedPath.isEmpty() && QFileInfo(path).absoluteFilePath() == d->movedPath;
    const std::optional<mode_t> mode = replacesMoved ? d->movedMode : std::nullopt;
    if (isDefault && QDir().mkpath(configFolder()))
        QFile::setPermissions(configFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!writeWhole(path, bytes, mode, d->error)) {
        qCWarning(lcAppServices) << "configuration not saved to" << path << ":" << d->error;
        return {};
    }
    if (replacesMoved)
        d->movedPath.clear();
    return path;
}

QString Configuration::errorString() const
{
    return d->error;
}

int Configuration::parses() const
{
    return d->parses;
}

void Configuration::registerSerializeIf(QString key, iSerialize* section)
{
    d->sections.emplace(key, section);
}

void Configuration::unregisterSerializeIf(QString key, iSerialize* section)
{
    const auto registered = d->sections.find(key);
    if (registered != d->sections.end() && registered->second == section)
        d->sections.erase(registered);
}
