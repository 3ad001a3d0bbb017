#pragma once

class TarvicPacket;

namespace iData {

// Something that hands out received packets. The implementing QObject declares
// newPacket(TarvicPacket*) as a signal, which the host connects by its signature text; the record
// lives only during the emission, so receivers copy what they keep.
class DataSourceIF {
public:
    virtual void newPacket(TarvicPacket* pData) = 0;

protected:
    // Reached through the implementing QObject, never deleted through this interface.
    ~DataSourceIF() = default;
};

} // namespace iData
