#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/kernel/Status.h"

namespace tvk {

class DeviceObject;
class InterruptLine;
struct Irp;
struct BusInterface;

enum class Major : uint8_t { Create, Close, Cleanup, DeviceControl, Pnp, Power, SystemControl, Count };

enum class PnpMinor : uint8_t {
    StartDevice,
    QueryRemoveDevice,
    RemoveDevice,
    CancelRemoveDevice,
    StopDevice,
    QueryStopDevice,
    CancelStopDevice,
    QueryCapabilities,
    QueryInterface,
    QueryResources,
    QueryResourceRequirements,
    SurpriseRemoval,
    Other,
};

enum class PowerMinor : uint8_t { SetPower, QueryPower, WaitWake, Other };
enum class PowerType : uint8_t { System, Device };
enum class DevicePowerState : uint8_t { Unspecified = 0, D0 = 1, D1 = 2, D2 = 3, D3 = 4 };
enum class SystemPowerState : uint8_t {
    Unspecified = 0,
    Working = 1,
    Sleeping1,
    Sleeping2,
    Sleeping3,
    Hibernate,
    Shutdown
};

// Transfer method in bits 0-1 of a control code.
enum class TransferMethod : uint8_t { Buffered = 0, InDirect = 1, OutDirect = 2, Neither = 3 };
constexpr TransferMethod transferMethod(uint32_t code)
{
    return TransferMethod(code & 3u);
}
constexpr uint32_t controlCode(uint32_t deviceType, uint32_t function, TransferMethod method, uint32_t access)
{
    return deviceType << 16 | access << 14 | function << 2 | uint32_t(method);
}

// Descriptor of a caller's buffer for direct transfers. Callers run in this process, so the
// buffer is already resident and its address valid.
struct Mdl {
    void* address = nullptr;
    size_t length = 0;
};

// One resource the bus assigned to a device.
struct Resource {
    enum class Kind : uint8_t { Memory, Interrupt, Port, DevicePrivate, Unknown };
    Kind kind = Kind::Unknown;
    uint64_t start = 0;  // memory: bus address of the window
    uint64_t length = 0; // memory: size in bytes
    uint32_t level = 0, vector = 0;
    uint64_t affinity = 0;
    bool levelSensitive = true;
    InterruptLine* line = nullptr; // interrupt: the line to connect to
};

// What a bus driver reports of a device's power abilities. deviceState maps each system state
// (index = SystemPowerState) to the deepest device state that keeps the device usable there.
struct DeviceCapabilities {
    uint16_t version = 1;
    uint16_t size = sizeof(DeviceCapabilities);
    DevicePowerState deviceState[7] = {};
    bool surpriseRemovalOk = false;
    bool removable = false;
};

using CancelRoutine = void (*)(DeviceObject& device, Irp& irp);
using CompletionRoutine = Status (*)(DeviceObject* device, Irp& irp, void* context);

// An I/O request. Parameters live in the request itself: a driver passing it down hands the same
// parameters to the next driver, which is what every driver in this stack does.
struct Irp {
    Major major = Major::Create;
    uint8_t minor = 0;
    bool fromUserMode = true;
    // create: the process that asked for the open, as the I/O manager records it
    uint32_t requestorProcessId = 0;

    // device control
    uint32_t ioControlCode = 0;
    size_t inputLength = 0;
    size_t outputLength = 0;
    void* systemBuffer = nullptr; // buffered: max(in, out) bytes, zeroed, request copied in
    Mdl* mdl = nullptr;           // direct: the caller's output buffer
    void* userBuffer = nullptr;   // neither: the caller's output buffer
    const void* userInput = nullptr;

    struct FileObject* fileObject = nullptr;

    // PnP
    std::vector<Resource> allocatedResources;
    std::vector<Resource> translatedResources;
    std::string interfaceType; // query-interface: the interface id asked for
    uint16_t interfaceSize = 0;
    uint16_t interfaceVersion = 0;
    BusInterface* busInterface = nullptr;
    DeviceCapabilities* capabilities = nullptr;

    // power
    PowerType powerType = PowerType::Device;
    DevicePowerState deviceState = DevicePowerState::Unspecified;
    SystemPowerState systemState = SystemPowerState::Unspecified;

    // outcome
    Status status = Status::Success;
    uint64_t information = 0;
    bool pendingReturned = false;

    std::atomic<bool> cancel{false};
    std::atomic<CancelRoutine> cancelRoutine{nullptr};

    // I/O manager bookkeeping
    struct Completion {
        CompletionRoutine routine;
        void* context;
        DeviceObject* device;
    };
    std::vector<Completion> completions;
    DeviceObject* currentDevice = nullptr;
    bool completed = false;
    struct IoRequestState* owner = nullptr;
};

// What a driver sees of one open handle: the text after the device's link name ("\1234").
struct FileObject {
    std::u16string fileName;
    DeviceObject* device = nullptr;
};

// The bus's configuration-space access handed to a function driver by query-interface.
struct BusInterface {
    uint16_t size = 0;
    uint16_t version = 0;
    void* context = nullptr;
    void (*reference)(void* context) = nullptr;
    void (*dereference)(void* context) = nullptr;
    uint32_t (*setBusData)(void* context, uint32_t dataType, const void* buffer, uint32_t offset,
                           uint32_t length) = nullptr;
    uint32_t (*getBusData)(void* context, uint32_t dataType, void* buffer, uint32_t offset, uint32_t length) = nullptr;
};
inline constexpr uint32_t kPciConfigurationSpace = 4;
inline constexpr const char* kBusInterfaceStandard = "{496B8280-6F25-11D0-BEAF-08002BE2092F}";

} // namespace tvk
