#pragma once

// A USB card driven over its two FTDI channels: "A" carries register requests and replies, "B"
// the card's receive stream, which the receive thread moves into the card's ring. A removal watch
// hands the card back to the card layer when the receive thread fails (the card was pulled out).

#include "cardapi/cards/CardBase.h"
#include "cardapi/cards/CardWatch.h"
#include "cardapi/cards/PacketDecoder.h"
#include "cardapi/cards/ReceiveRing.h"
#include "cardapi/cards/tvUSBRxThread.h"
#include "platform/Event.h"
#include "protocol/D2xx.h"
#include "protocol/FrameIdFilter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tvb {

class FTDI_ApiWrap;

// The card state the USB card shares by reference with its controller objects.
struct USBCardState {
    // The user's buffer id first; the controller keeps the rest.
    struct BufferRecord {
        uint32_t userId;
        uint8_t rest[28];
    };
    static_assert(sizeof(BufferRecord) == 32);
    struct CanController {
        uint8_t monitoring = 0;
        uint32_t txFifoConfigured = 0;
    };

    USBCardState() = default;
    // Frees the filter lists.
    ~USBCardState();
    USBCardState(const USBCardState&) = delete;
    USBCardState& operator=(const USBCardState&) = delete;

    bool IsAnyMonitoringStarted() const { return FRMonitoring != 0 || IsAnyCANMonitoringStarted(); }
    bool IsFRMonitoringStarted(uint32_t index) const { return index == 0 && FRMonitoring != 0; }
    bool IsCANMonitoringStarted(uint32_t index) const { return index < 3 && Can[index].monitoring != 0; }
    bool IsAnyCANMonitoringStarted() const;

    uint32_t ContinueOnPacketOverflow = 0;
    uint32_t Tag = 0x2042;
    uint32_t CardType = kCardTypeUSB;
    FrameIdFilter Filter; // the FlexRay controller's; lists allocated with new[]
    uint8_t FRMonitoring = 0;
    BufferRecord Buffers[128]{};
    BufferRecord SelfSyncBuffers[2]{};
    CanController Can[3]{};
};

// What the receive-path restart reports: the step (1-11) that failed, its error and the text the
// caller logs for it, and the driver-notification bit it found and cleared.
struct ReceivePathRestart {
    uint32_t failedStep = 0; // 0: done
    tvErrorValue error = 0;
    const char* failureText = "";
    bool notificationWasOn = false;
};

class CardBaseUSB : public CardBase {
public:
    CardBaseUSB();
    explicit CardBaseUSB(const CardDescriptor& descriptor);
    ~CardBaseUSB() override;

    // devicePath: the card's 14-character serial prefix; the channels are that plus "A" and "B".
    tvErrorValue Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse) override;
    tvErrorValue Init() override;
    // Every step runs; the last error is returned.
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
    tvErrorValue SetCardLock(tvThreading::Lock* lock) override;

    // Stops the receive thread, restarts the card's firmware and its stream, starts the thread
    // again: what the first controller to start monitoring does. The caller logs the failure's text.
    virtual ReceivePathRestart RestartReceivePath();

    tvErrorValue purgeFTDI(tv::ftd::Handle channel);

    USBCardState& GetState() { return State; }
    tv::ftd::Handle GetConfigHandle() const { return ConfigHandle; }
    tv::ftd::Handle GetDataHandle() const { return DataHandle; }
    bool IsReceiveThreadRunning() const { return RxThread.IsRunning(); }
    const ReceiveRing* GetRing() const { return Ring.get(); }
    bool HasWatchThread() const { return Watch.Running(); }
    bool HasTimerThread() const { return TimerThread.joinable(); }

    // How flash and ready polls wait (milliseconds). Tests on the stand-in's virtual clock move
    // that clock instead of sleeping.
    using PollWait = void (*)(uint32_t milliseconds);
    static void SetPollWait(PollWait wait);
    // Told once by each due pulse of the software timer that finds the card's lock taken and so
    // waits for it: tests see by it that the pulse stays out of an operation that holds the lock.
    using PulseWaitObserver = void (*)(const CardBaseUSB* card);
    static void SetPulseWaitObserver(PulseWaitObserver observer);

private:
    tvErrorValue initFTDI();
    void ShutdownWatchThread();
    static void WaitForDeleteObject(CardBaseUSB* card);
    void StopTimerThread();
    tvErrorValue StartTimerThread();
    static void TriggerInOnSWTimer(CardBaseUSB* card);
    void ob1sTimerProc();
    tvErrorValue WriteTrigger(const tvTriggerConfigurationEx& configuration);
    tvErrorValue Fail(const char* operation, const char* text, int32_t code) const;
    bool FlashAllowed() const;
    bool FlashReady();
    // The slot's flash address of an access of `bytes` bytes at `offset`; 102 with the logs
    // when the index or the range is out of bounds.
    tvErrorValue FlashAddress(const char* prefix, uint32_t indexMax, uint32_t slot, uint32_t offset, uint32_t bytes,
                              uint32_t& address);
    tvErrorValue ReadFlashWords(const char* prefix, uint32_t offset, void* out, uint32_t words, uint32_t slot);
    // The firmware version register packed major<<24 | minor<<16 | update<<8 | build.
    tvErrorValue PackedFirmwareVersion(uint32_t& packed, uint32_t* raw = nullptr);

    FTDI_ApiWrap* Ftdi;
    tvUSBRxThread RxThread;
    tv::ftd::Handle ConfigHandle = nullptr;
    tv::ftd::Handle DataHandle = nullptr;
    USBCardState State;
    std::unique_ptr<ReceiveRing> Ring;
    std::unique_ptr<PacketDecoder> Decoder;

    std::thread TimerThread;
    uint32_t TimerPeriodMs = 0;
    std::atomic<bool> TimerStop{false};
    platform::Event TimerWake{platform::Event::Reset::Auto};

    platform::Event RxThreadError[2] = {platform::Event{platform::Event::Reset::Auto},
                                        platform::Event{platform::Event::Reset::Auto}};
    CardWatch Watch;
    std::atomic<tvThreading::Lock*> CardLock{nullptr};
};

} // namespace tvb
