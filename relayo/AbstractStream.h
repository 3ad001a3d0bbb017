#pragma once

#include "relayo/RelayoExport.h"

namespace relayo {
class StreamClock;
}

// A byte stream to the network device. No operation throws or reports an error code: a socket
// failure shows as a neutral result (0 bytes, 0 from Startup).
class RELAYO_EXPORT AbstractStream {
public:
    virtual ~AbstractStream();
    // 1 when the socket is open and prepared, 0 on failure.
    virtual int Startup() = 0;
    // Closes the socket; always 0.
    virtual int TearDown() = 0;
    // At most length bytes; 0 when nothing came.
    virtual int Read(unsigned char* buffer, int length) = 0;
    // The count written, 0 on failure.
    virtual int Write(const unsigned char* data, int length) = 0;
    virtual int BytesToWrite() = 0;
    // Bytes waiting in the socket.
    virtual int BytesToRead() = 0;
    virtual void Clear() = 0;
    virtual bool IsValid() const = 0;
};
