#pragma once

class TarvicPacket;

namespace iData {

// Something that takes received packets: the implementing QObject declares addPacket(TarvicPacket*)
// as a slot. The record is valid only during the call.
class DataSinkIF {
public:
    virtual void addPacket(TarvicPacket* pPacket) = 0;

protected:
    // Reached through the implementing QObject, never deleted through this interface.
    ~DataSinkIF() = default;
};

} // namespace iData
