#pragma once

#include "relayo/RelayoExport.h"

class AbstractStream;

// Collects a stream's bytes into a fixed window in which frames are searched. Topping up never
// allocates and never reads more than the free room, so a full window reads nothing more until
// bytes are erased. Does not own its stream.
class RELAYO_EXPORT BufferedStreamReader {
public:
    static constexpr int WindowSize = 4096;

    explicit BufferedStreamReader(AbstractStream* stream) : stream_(stream) {}

    // Tops the window up from the stream, then copies min(held, maximum) bytes from its start;
    // consume removes them from the window.
    virtual int Read(unsigned char* destination, int maximum, bool consume);
    // Removes positions first..last (both included); what followed moves down to first.
    virtual void Erase(int first, int last);
    // Empties the window and clears the stream.
    virtual void Clear();

    int Held() const { return held_; }

private:
    AbstractStream* stream_;
    unsigned char window_[WindowSize];
    int held_ = 0;
};
