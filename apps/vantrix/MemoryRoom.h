#pragma once

#include <QString>
#include <QtGlobal>

// The memory the process may still take: what its address-space limit leaves beside what it maps
// now (RLIMIT_AS less the mapped size, /proc/self/statm), and what the machine has available
// (/proc/meminfo MemAvailable), the smaller of the two. What Start All weighs the traces' need
// against.
struct MemoryRoom {
    // Bytes; negative when neither bound is known (no limit, nothing readable): anything fits.
    qint64 bytes = -1;
    // Which bound gave `bytes`, for the log: "the address-space limit of 8 GiB leaves 6.9 GiB".
    QString bound;

    static MemoryRoom now();
};

// A size as the log writes it: "5.4 GiB", "780 MiB".
QString memoryText(qint64 bytes);
