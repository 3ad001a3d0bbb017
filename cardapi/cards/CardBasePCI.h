#pragma once

// A PCI-family card reached through the TVK310 driver: every operation is one device-control
// request. One removal-watch thread per card opened with access hands the card back to the card
// layer when the card is pulled out or the computer goes to stand-by.

#include "cardapi/cards/CardBase.h"
#include "cardapi/cards/CardWatch.h"
#include "cardapi/cards/DriverRequest.h"
#include "cardapi/core/SystemSupport.h"
#include "platform/Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tvb {

class CardBasePCI : public CardBase {
public:
    CardBasePCI();
    explicit CardBasePCI(const CardDescriptor& descriptor);
    // Shuts the watch thread down and closes the card.
    ~CardBasePCI() override;

    tvErrorValue Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse) override;
    tvErrorValue Init() override;
    // Also run by the destructor. Ends the watch thread first (never waits out a time-out), then,
    // for a card the card layer opened completely, switches notification packets and triggers
    // off, and closes the device.
    tvErrorValue Close() override;
    tvErrorValue Trigger(bool on, const tvTriggerCommand& command) override;
    tvErrorValue SetTrigger(const tvTriggerConfigurationEx& configuration) override;
    tvErrorValue SetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool on) override;
    tvErrorValue SetBusTermination(uint32_t number, uint32_t busKind, bool on) override;
    tvErrorValue GetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool* on) override;
    tvErrorValue GetBusTermination(uint32_t number, uint32_t busKind, bool* on) override;
    tvErrorValue FWGetImageInfo(uint32_t index, tvFWImageInfo* info) override;
    tvErrorValue FWSelectImage(uint32_t index) override;
    tvErrorValue GetCurrentTimeStamp(uint32_t* cardTime, uint64_t* hostCounter) override;
    tvErrorValue GetCurrentHighResTimeStamp(uint64_t* cardTime, uint64_t* hostCounter) override;
    // Library major.minor must equal the driver's, library major the firmware's first part: else 140.
    tvErrorValue CheckVersion() override;
    tvErrorValue SetCcIndex(int32_t index) override;
    tvErrorValue GetFRCcIndex(int32_t* index) override;
    tvErrorValue SetTimer(bool on, uint32_t period) override;
    tvErrorValue ResetTimestamp() override;
    tvErrorValue NotificationPacket(bool on, uint32_t period) override;
    tvErrorValue GetInfoTarvic(tvCardInfo* info, platform::Device* device) override;
    tvErrorValue MemoryAccess(const MemoryAccessRecord& access, void* readBack, const void* writeData,
                              void* readBuffer) override;
    tvErrorValue GetAllMemorySizes(uint32_t* size0, uint32_t* size1, uint32_t* size2, uint32_t* size3, uint32_t* size4,
                                   uint32_t* size5) override;
    bool IsEventTypeSupported(int32_t type, bool internal) override;
    // The driver writes the list straight into one block of exactly the ring's fill level.
    tvErrorValue Receive(tvPacket** list) override;
    tvErrorValue ReconfigureStart() override;
    tvErrorValue ReconfigureStartV2(uint32_t image) override;
    tvErrorValue ReconfigureStop() override;
    tvErrorValue ReconfigureRead(uint32_t address, uint32_t* value) override;
    tvErrorValue ReconfigureReadV2(uint32_t address, uint32_t* value, uint32_t image) override;
    tvErrorValue ReconfigureReadV3(uint32_t address, uint8_t* block64, uint32_t image) override;
    tvErrorValue ReconfigureWrite(uint32_t address, uint32_t value) override;
    tvErrorValue ReconfigureWriteV2(uint32_t address, const uint8_t* block64, uint32_t image) override;
    tvErrorValue SetUserDefinedCardId(uint32_t id) override;
    tvErrorValue GetUserDefinedCardId(uint32_t* id) override;
    tvErrorValue GetNumberCcs(uint8_t* counts) override;
    tvErrorValue SetContinueOnPacketOverflow(bool flag) override;
    bool IsMonitoringStarted(uint32_t kind, uint32_t cc) override;
    tvErrorValue SetReceiveBufferLevelNotification(bool on, uint32_t level) override;
    tvErrorValue ConfigureTarvicTimeStamp(const tvTimeStampConfiguration& configuration) override;
    tvErrorValue SetEventHandle(uint32_t cc, uint64_t eventHandle, int32_t type) override;

    // The open device; null while the card is closed.
    platform::Device* GetDeviceHandle() const { return DeviceHandle.get(); }
    ModuleHandle GetDriverModule() const { return DriverModule; }
    // Whether a removal-watch thread is recorded.
    bool HasWatchThread() const { return Watch.Running(); }

protected:
    // A failed request of an operation of this class: 99/107 with its "[CardBasePCI::...]" lines.
    tvErrorValue Failure(const char* operation, const char* logName, const char* description, uint32_t status) const;
    // For the models: hands the device handle (or null) to each controller object.
    void HandDeviceToControllers(platform::Device* device);

private:
    void onCreateCard();
    tvErrorValue SendTrigger(const tvTriggerConfigurationEx& configuration);
    // Every trigger off, as the card's driver takes it: one configuration for the card, or one
    // per trigger line on a PMC-family card.
    tvErrorValue ResetTriggers();
    bool FlashAllowed() const;
    // Status mapping of the reconfiguration family after the flash rule.
    tvErrorValue FlashFailure(const char* operation, const char* description, uint32_t status) const;
    // The flash rule, the null check and one read of exactly `length` bytes (at most 64) into `out`.
    tvErrorValue ReadFlash(const char* operation, uint32_t code, const void* request, uint32_t requestLength, void* out,
                           uint32_t length);
    struct WatchedEvents {
        bool surpriseRemoval;
        bool standby;
    };
    void StartWatchThread();
    void ShutdownDeleteCardObjectThread();
    // The watch calls nothing virtual: the card may be in its destructor meanwhile.
    static void WaitForDeleteCardObject(CardBasePCI* card, WatchedEvents watched);

    std::unique_ptr<platform::Device> DeviceHandle;
    ModuleHandle DriverModule = nullptr;
    CardWatch Watch;
    platform::Event ExitEvent{platform::Event::Reset::Auto};
    platform::Event SurpriseRemovalEvent{platform::Event::Reset::Auto};
    platform::Event StandbyEvent{platform::Event::Reset::Auto};
    // Set once Init has sent its request; the watch registers its events after it.
    platform::Event InitRequested{platform::Event::Reset::Manual};
    std::atomic<uint32_t> WatchThreadId{0};
    int32_t FRCcIndex = 0;
};

} // namespace tvb
