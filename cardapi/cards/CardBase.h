#pragma once

// The card object behind every open card. The card layer holds one per open card and performs
// every card-level operation through the virtual operations below, under the card's lock; the
// controller operations go to the controller objects the card owns. The PCI-family cards send
// each operation to the driver, the USB cards drive the card over their own transport.

#include "cardapi/cards/CardRecords.h"
#include "cardapi/core/Error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct tvPacket;

namespace platform {
class Device;
}
namespace tv {
class Tracer;
}
namespace tvThreading {
class Lock;
}

namespace tvb {

class CCCAN;
class CCFlexRay;
class CardBase;

// Why the system took a card away, as the card layer remembers it.
enum ReleaseReason : uint32_t {
    kReleaseUsbReceiveThread = 1,
    kReleaseSurpriseRemoval = 2,
    kReleaseStandby = 3,
};

// The card layer's release of a card the system took away. It only queues the hand-back and
// never blocks: the card layer deletes the card later, on a thread of its own, under the card's
// lock.
class CardRelease {
public:
    virtual ~CardRelease() = default;
    virtual void cleanUpSpecificCommonHelper(CardBase* card, uint32_t reason) = 0;
};

// Open-mode flags of an internal open.
inline constexpr uint32_t kOpenPlain = 0x10000000;
inline constexpr uint32_t kOpenFlash = 0x20000000;
inline constexpr uint32_t kOpenFlashAndMemory = 0x40000000;
inline constexpr uint32_t kOpenMemory = 0x80000000;

class CardBase {
public:
    // A card object that only reads card information (enumeration).
    CardBase();
    explicit CardBase(const CardDescriptor& descriptor);
    // Deletes the FlexRay controller object first, then the CAN one.
    virtual ~CardBase();
    CardBase(const CardBase&) = delete;
    CardBase& operator=(const CardBase&) = delete;

    // devicePath: the driver device of a PCI-family card, the serial prefix of a USB card.
    virtual tvErrorValue Open(const std::string& devicePath, tvCardInfo* info, bool keepIfInUse) = 0;
    virtual tvErrorValue Init() = 0;
    virtual tvErrorValue Close() = 0;
    virtual tvErrorValue Trigger(bool on, const tvTriggerCommand& command) = 0;
    virtual tvErrorValue SetTrigger(const tvTriggerConfigurationEx& configuration) = 0;
    virtual tvErrorValue SetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool on) = 0;
    virtual tvErrorValue SetBusTermination(uint32_t number, uint32_t busKind, bool on) = 0;
    virtual tvErrorValue GetBusTerminationCc(uint32_t busKind, uint32_t cc, uint32_t channel, bool* on) = 0;
    virtual tvErrorValue GetBusTermination(uint32_t number, uint32_t busKind, bool* on) = 0;
    virtual tvErrorValue FWGetImageInfo(uint32_t index, tvFWImageInfo* info) = 0;
    virtual tvErrorValue FWSelectImage(uint32_t index) = 0;
    virtual tvErrorValue GetCurrentTimeStamp(uint32_t* cardTime, uint64_t* hostCounter) = 0;
    virtual tvErrorValue GetCurrentHighResTimeStamp(uint64_t* cardTime, uint64_t* hostCounter) = 0;
    virtual tvErrorValue CheckVersion() = 0;
    virtual tvErrorValue SetCcIndex(int32_t index) = 0;
    virtual tvErrorValue GetFRCcIndex(int32_t* index) = 0;
    virtual tvErrorValue SetTimer(bool on, uint32_t period) = 0;
    virtual tvErrorValue ResetTimestamp() = 0;
    virtual tvErrorValue NotificationPacket(bool on, uint32_t period) = 0;
    // device: null for the card's own.
    virtual tvErrorValue GetInfoTarvic(tvCardInfo* info, platform::Device* device) = 0;
    virtual tvErrorValue MemoryAccess(const MemoryAccessRecord& access, void* readBack, const void* writeData,
                                      void* readBuffer) = 0;
    virtual tvErrorValue GetAllMemorySizes(uint32_t* size0, uint32_t* size1, uint32_t* size2, uint32_t* size3,
                                           uint32_t* size4, uint32_t* size5) = 0;
    virtual bool IsEventTypeSupported(int32_t type, bool internal) = 0;
    // The list is one block; the caller frees it whole.
    virtual tvErrorValue Receive(tvPacket** list) = 0;
    virtual tvErrorValue ReconfigureStart() = 0;
    virtual tvErrorValue ReconfigureStartV2(uint32_t image) = 0;
    virtual tvErrorValue ReconfigureStop() = 0;
    virtual tvErrorValue ReconfigureRead(uint32_t address, uint32_t* value) = 0;
    virtual tvErrorValue ReconfigureReadV2(uint32_t address, uint32_t* value, uint32_t image) = 0;
    virtual tvErrorValue ReconfigureReadV3(uint32_t address, uint8_t* block64, uint32_t image) = 0;
    virtual tvErrorValue ReconfigureWrite(uint32_t address, uint32_t value) = 0;
    virtual tvErrorValue ReconfigureWriteV2(uint32_t address, const uint8_t* block64, uint32_t image) = 0;
    virtual tvErrorValue SetUserDefinedCardId(uint32_t id) = 0;
    virtual tvErrorValue GetUserDefinedCardId(uint32_t* id) = 0;
    // Five counts: FlexRay, CAN, LIN, MOST, self-synchronisation.
    virtual tvErrorValue GetNumberCcs(uint8_t* counts) = 0;
    virtual tvErrorValue SetContinueOnPacketOverflow(bool flag) = 0;
    // kind: 0 FlexRay, 1 CAN.
    virtual bool IsMonitoringStarted(uint32_t kind, uint32_t cc) = 0;
    virtual tvErrorValue SetReceiveBufferLevelNotification(bool on, uint32_t level) = 0;
    virtual tvErrorValue ConfigureTarvicTimeStamp(const tvTimeStampConfiguration& configuration) = 0;
    // eventHandle: an event's descriptor, 0 to take the registration back.
    virtual tvErrorValue SetEventHandle(uint32_t cc, uint64_t eventHandle, int32_t type) = 0;
    virtual tvErrorValue SetCardLock(tvThreading::Lock* lock);

    CardDescriptor GetDescriptor() const { return Descriptor; }
    bool IsInitialised() const { return Initialised != 0; }
    uint32_t GetOpenFlags() const { return OpenFlags; }
    void SetOpenFlags(uint32_t flags) { OpenFlags = flags; }
    bool IsCompletelyOpened() const { return CompletelyOpened != 0; }
    void SetCompletelyOpened(bool opened) { CompletelyOpened = opened ? 1 : 0; }
    int32_t GetTriggerForm() const { return TriggerForm; }
    CCFlexRay* GetFlexRayController() const { return FlexRay.get(); }
    CCCAN* GetCANController() const { return CAN.get(); }
    // The card layer's release, called when the system takes the card away; null: none.
    void SetCardRelease(CardRelease* release) { Release = release; }

    // "[CardBase::operation] message" at ERROR.
    void Log(const char* operation, const char* message) const;

    // The parts of a card version word: bits 16-23 (or 24-31), bits 8-15, 0, bits 0-7.
    static std::array<uint32_t, 4> SplitVersion(uint32_t word, bool firstPartFromBits16);

    // Trigger forms: which of the two trigger interfaces an open connection uses.
    static constexpr int32_t kTriggerFormNone = 0;
    static constexpr int32_t kTriggerFormCommand = 1;       // Trigger
    static constexpr int32_t kTriggerFormConfiguration = 2; // SetTrigger

protected:
    // Takes the form on first use; false (the caller answers 131, sending nothing) while the
    // connection holds the other form.
    bool UseTriggerForm(int32_t form);
    // Init of the FlexRay controller, then of the CAN controller, where the card has them; the
    // first failure.
    tvErrorValue InitControllers();

    tv::Tracer* Tracer;
    uint8_t Initialised = 0;
    int32_t TriggerForm = kTriggerFormNone;
    uint8_t CompletelyOpened = 0;
    std::unique_ptr<CCCAN> CAN;
    std::unique_ptr<CCFlexRay> FlexRay;
    CardDescriptor Descriptor{};
    uint32_t OpenFlags = 0;
    CardRelease* Release = nullptr;
};

} // namespace tvb
