#pragma once

// How a command reads its request and writes its reply. Buffered codes share one system buffer
// of max(input, output) bytes: the request is copied in, the rest is zero, and the reply is
// written over it. A command therefore takes the whole request out first, and starts its reply
// from the buffer as it stands, so that reply fields it does not name stay as the request
// carried them.

#include "driver/Commands.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

// The system buffer as a record (its first sizeof(Record) bytes, zero beyond the buffer).
template <class Record>
Record tvdRecord(const tvk::Irp& irp)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    Record record{};
    const size_t have = std::max(irp.inputLength, irp.outputLength);
    if (irp.systemBuffer != nullptr)
        std::memcpy(&record, irp.systemBuffer, std::min(sizeof record, have));
    return record;
}

// Writes the reply record over the system buffer; the reply length is the record's size.
template <class Record>
TvdCommandResult tvdReply(tvk::Irp& irp, const Record& reply, tvk::Status status = tvk::Status::Success)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    const size_t room = std::max(irp.inputLength, irp.outputLength);
    const size_t bytes = std::min(sizeof reply, room);
    if (irp.systemBuffer != nullptr)
        std::memcpy(irp.systemBuffer, &reply, bytes);
    return {status, uint32_t(bytes)};
}

// A field of a record the request carries as bytes (a configuration passed on unchanged), at its
// byte offset.
template <class T>
T tvdFieldAt(const uint8_t* bytes, size_t offset)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

inline TvdCommandResult tvdDone(tvk::Status status = tvk::Status::Success)
{
    return {status, 0};
}
