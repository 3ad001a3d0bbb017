/*
 * Works out how many bytes the process may still take from two bounds, and words the tighter one
 * for a log. The address-space bound is taken first, and the machine's available memory replaces
 * it when that is smaller or when the first is unknown. The helpers return -1 for a figure they
 * cannot read, and that bound is then left out.
 */
#include "apps/vantrix/MemoryRoom.h"

#include <QFile>
#include <QLocale>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The first number of a line of /proc/meminfo that begins with `key`, in bytes; -1 without one.
qint64 MemInfo(const QByteArray& key)
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The loop ends on an empty read, not on the file's size, which is zero for files under /proc.
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (!line.startsWith(key))
            continue;
        // "MemAvailable:   2048 kB" leaves "2048" and "kB", which gives 2048 * 1024 = 2097152
        // bytes.
        const QList<QByteArray> fields = line.mid(key.size()).simplified().split(' ');
        bool ok = false;
        const qint64 kib = fields.value(0).toLongLong(&ok);
        return ok ? kib * 1024 : -1;
    }
    return -1;
}

// The process's mapped size, in bytes; -1 when it cannot be read.
qint64 MappedBytes()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 pages = file.readLine().simplified().split(' ').value(0).toLongLong(&ok);
    return ok ? pages * qint64(sysconf(_SC_PAGESIZE)) : -1;
}

} // namespace

MemoryRoom MemoryRoom::now()
{
    MemoryRoom room;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const qint64 mapped = MappedBytes();
        if (mapped >= 0) {
            // Held at zero, since a negative result would read as no known bound.
            room.bytes = std::max<qint64>(0, qint64(limit.rlim_cur) - mapped);
            room.bound = QStringLiteral("the address-space limit of %1 leaves %2")
                             .arg(memoryText(qint64(limit.rlim_cur)), memoryText(room.bytes));
        }
    }
    const qint64 available = MemInfo("MemAvailable:");
    // On a tie the address-space wording stays.
    if (available >= 0 && (room.bytes < 0 || available < room.bytes)) {
        room.bytes = available;
        room.bound = QStringLiteral("the machine has %1 available").arg(memoryText(available));
    }
    return room;
}

QString memoryText(qint64 bytes)
{
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}
