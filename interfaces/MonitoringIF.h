#pragma once

namespace iData {

// A participant in the start and stop of a measurement. The host calls every participant's
// monitoringPreStart, then every monitoringStart; to stop, every monitoringStop, then every
// monitoringPostStop. Implementors declare the four as Qt slots.
class MonitoringIF {
public:
    virtual void monitoringPreStart() = 0;
    virtual void monitoringStart(bool reset) = 0;
    virtual void monitoringStop() = 0;
    virtual void monitoringPostStop() = 0;

protected:
    // Reached through the implementing QObject, never deleted through this interface.
    ~MonitoringIF() = default;
};

} // namespace iData
