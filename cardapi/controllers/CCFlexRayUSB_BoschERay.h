#pragma once

// The E-Ray of a USB card (controller index 0): what the driver does for a PCI card this class
// does itself, one register access over the card's configuration channel at a time. A second
// E-Ray, used for self-synchronisation, answers 0x800 above the first in the same window.

#include "cardapi/cards/CardBaseUSB.h"
#include "cardapi/controllers/CCFlexRay_BoschERay.h"
#include "cardapi/controllers/ERayMsgBufHeader.h"

#include <cstdint>
#include <vector>

namespace tvb {

// What the card's firmware and the receive decoder know of one E-Ray message buffer; kept in the
// card state's buffer records.
struct USBMsgBufShadow {
    uint32_t UserBufferId;
    uint32_t SingleShot;
    uint32_t Interrupt;
    uint32_t Channels; // 1 A, 2 B, 3 both
    uint32_t Transmit;
    uint32_t CycleCode;
    uint32_t FrameId;
    uint8_t AcknowledgeEnabled;
    uint8_t AcknowledgeNullFrames;
    uint8_t AcknowledgePayload;
};

} // namespace tvb

namespace BoschERay {

class CCFlexRayUSB_BoschERay : public CCFlexRay_BoschERay {
public:
    // The card's tables in the controller's window, behind the E-Ray registers.
    static constexpr uint32_t kAcceptId = 0x780, kAcceptChannels = 0x784;
    static constexpr uint32_t kBlockId = 0x788, kBlockChannels = 0x78C;
    static constexpr uint32_t kAcknowledgeTable = 0x1000, kSelfSyncAcknowledgeTable = 0x1200;
    static constexpr uint32_t kSelfSyncOffset = 0x800;
    static constexpr uint32_t kMaxFilterIds = 2047;

    // Buffer records of the card state: the regular buffers, then the self-synchronisation ones.
    static constexpr uint32_t kMsgBufShadows = 128;

    explicit CCFlexRayUSB_BoschERay(tvb::USBCardState* cardState);
    // Stops controller 0 whatever its state.
    ~CCFlexRayUSB_BoschERay() override;

    bool SetCard(tvb::CardBaseUSB* card)
    {
        Card = card;
        return true;
    }

    bool IsMonitoringStarted(uint32_t cc) override;
    tvErrorValue HardwareFilter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds,
                                bool replace) override;
    tvErrorValue HardwareTransmitConfig(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds, bool set,
                                        bool enableAllFirst) override;
    tvErrorValue MonitoringStart(uint32_t cc, int32_t mode, bool restartTimestamp, bool unused, bool coldStart,
                                 bool wakeup) override;
    tvErrorValue MonitoringStop(uint32_t cc) override;
    tvErrorValue InitRegister(uint32_t cc) override;
    tvErrorValue GetBARRegister(uint32_t window, uint32_t offset, uint32_t* value) override;
    tvErrorValue GetCcRegister(uint32_t cc, uint32_t offset, uint32_t* value) override;
    tvErrorValue SetCcRegister(uint32_t cc, uint32_t offset, uint32_t value) override;
    tvErrorValue Transmit(uint32_t cc, const tvb::MessageBufferManagerItem& item, const uint16_t* payload,
                          uint8_t length) override;
    tvErrorValue Filter(uint32_t cc, uint32_t channel, const std::vector<uint32_t>& frameIds) override;
    tvErrorValue SetTransceiverState(uint32_t cc, uint32_t stateA, uint32_t stateB) override;
    tvErrorValue GetTransceiverState(uint32_t cc, uint32_t* stateA, uint32_t* stateB) override;
    tvErrorValue SetCcMessageBuffer(uint32_t cc, const tvb::MessageBufferManagerItem& item) override;
    tvErrorValue GetCcMessageBuffer(uint32_t cc, uint32_t bufferId, tvMsgBufCfg* cfg) override;
    tvErrorValue TransmitSelfSync(const tvb::MessageBufferManagerItem& item, const uint16_t* payload,
                                  uint8_t length) override;
    tvErrorValue SetCcMessageBufferSelfSync(const tvb::MessageBufferManagerItem& item) override;
    tvErrorValue GetCcMessageBufferSelfSync(uint32_t bufferId, tvMsgBufCfg* cfg) override;
    tvErrorValue GetCcTimerConfig(uint32_t cc, uint32_t* timerWord) override;
    tvErrorValue SetCcTimerConfig(uint32_t cc, uint32_t timerWord, bool run) override;
    tvErrorValue CalculateMacrotickOffset(uint32_t cc, uint32_t cyclePosition, uint32_t slot,
                                          uint32_t* macrotick) override;

private:
    // Where an input or output buffer transfer goes: the E-Ray itself or the self-synchronisation one.
    struct Unit {
        const char* operation;
        uint32_t cc;
        uint32_t offset; // added to every register of the transfer
    };
    tvErrorValue SendPayload(const Unit& unit, uint32_t bufferNumber, const uint16_t* payload, uint8_t length,
                             const char* bufferNumberText);
    tvErrorValue WriteHeader(const Unit& unit, const tvb::MessageBufferManagerItem& item, const MsgBufHeader& header,
                             uint32_t shadow, uint32_t acknowledgeWord);
    tvErrorValue ReadHeader(const Unit& unit, uint32_t bufferNumber, uint32_t (&words)[3]);

    // One word of the card's register window or the controller window at controller offset 0.
    tvErrorValue ReadCard(uint32_t offset, uint32_t* value);
    tvErrorValue ModifyCard(uint32_t offset, uint32_t mask, uint32_t value);
    tvErrorValue WriteCard(uint32_t offset, uint32_t value);
    tvErrorValue WriteTable(uint32_t offset, uint32_t value);
    tvErrorValue ReadTable(uint32_t offset, uint32_t* value);
    // SUCC1.CMD through a read-modify-write.
    tvErrorValue Command(uint32_t command);
    // Reads PBSY up to `reads` times; `busy` tells whether it stayed set.
    tvErrorValue WaitNotBusy(const char* operation, uint32_t reads, bool& busy);
    tvErrorValue ReadPocs(uint32_t* pocs);
    tvErrorValue StartFailed(const char* text, tvErrorValue error);
    tvErrorValue Wakeup();

    tvb::USBCardState::BufferRecord& ShadowRecord(uint32_t shadow)
    {
        return shadow < kMsgBufShadows ? CardState->Buffers[shadow]
                                       : CardState->SelfSyncBuffers[shadow - kMsgBufShadows];
    }

    tvb::USBCardState* CardState;
    tvb::CardBaseUSB* Card = nullptr;
};

// The card's acknowledge-table word of a buffer's shadow: 0 unless its acknowledge is enabled.
uint32_t AcknowledgeWord(const tvb::USBMsgBufShadow& shadow);
// The controller's view of a buffer record of the card state and back: the user id in its own
// field, the other fields in order in the record's remaining bytes.
tvb::USBMsgBufShadow UnpackShadow(const tvb::USBCardState::BufferRecord& record);
void PackShadow(const tvb::USBMsgBufShadow& shadow, tvb::USBCardState::BufferRecord& record);

} // namespace BoschERay
