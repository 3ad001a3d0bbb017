#pragma once

#include "protocol/DCanRegisters.h"
#include "sim/card/CanFrame.h"
#include "sim/card/Scheduler.h"
#include "sim/card/Violations.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace sim {

// Fields of the D_CAN registers the model acts on; the offsets are the controller's own (protocol/).
namespace DCan {
using namespace BoschDCan;

namespace Ctl {
inline constexpr uint32_t Init = 0x01, IE = 0x02, SIE = 0x04, EIE = 0x08, DAR = 0x20, CCE = 0x40, Test = 0x80;
inline constexpr uint32_t Writable = Init | IE | SIE | EIE | DAR | CCE | Test;
} // namespace Ctl
namespace Es {
inline constexpr uint32_t LecMask = 0x7, TxOk = 0x8, RxOk = 0x10, EPass = 0x20, EWarn = 0x40, BOff = 0x80;
}
// Last error codes (ES.LEC).
namespace Lec {
inline constexpr uint32_t None = 0, Stuff = 1, Form = 2, Ack = 3, Bit1 = 4, Bit0 = 5, Crc = 6;
}
// Fault confinement: the error counters' steps and limits.
namespace Confinement {
inline constexpr uint32_t TransmitErrorStep = 8, ReceiveErrorStep = 1, WarningLimit = 96, PassiveLimit = 128,
                          BusOffLimit = 256;
// A frame received without error takes an error-passive receiver back to a count between 119 and
// 127, the controller's choice: ours is 127, the least step back, so a receiver that met 128
// errors needs 32 good frames to leave the warning level.
inline constexpr uint32_t ReceiveCountAfterPassive = 127;
inline constexpr uint32_t RecoverySequences = 128, RecoveryBits = 11; // 128 x 11 recessive bits to leave bus off
} // namespace Confinement
namespace Errc {
inline constexpr uint32_t Tec = 0xFF, Rec = 0xFFu << 8, EPass = 0x200000, EWarn = 0x400000, BOff = 0x800000;
}
namespace Btr {
// The baud rate prescaler is BRP extended by BRPE above its 6 bits.
inline constexpr uint32_t Brp = 0x3F, Sjw = 0x3u << 6, Tseg1 = 0xFu << 8, Tseg2 = 0x7u << 12, Brpe = 0xFu << 16;
inline constexpr uint32_t Writable = Brp | Sjw | Tseg1 | Tseg2 | Brpe, Reset = 0x00002301;
} // namespace Btr
namespace TestReg {
inline constexpr uint32_t Silent = 0x08, LBack = 0x10, Writable = 0x378;
}
namespace Cfr {
inline constexpr uint32_t RamInit = 0x08;
}
namespace Cmd {
inline constexpr uint32_t NumberMask = 0xFF, Busy = 0x8000, DataB = 0x10000, DataA = 0x20000, TxRqstNewDat = 0x40000,
                          ClrIntPnd = 0x80000, Control = 0x100000, Arb = 0x200000, Mask = 0x400000, WrRd = 0x800000;
// What a command word says about a transfer, besides the message number.
inline constexpr uint32_t Transfer = DataB | DataA | TxRqstNewDat | ClrIntPnd | Control | Arb | Mask | WrRd;
} // namespace Cmd
namespace Msk {
inline constexpr uint32_t IdMask = 0x1FFFFFFF, MDir = 0x40000000, MXtd = 0x80000000;
}
namespace Arb {
inline constexpr uint32_t IdMask = 0x1FFFFFFF, Dir = 0x20000000, Xtd = 0x40000000, MsgVal = 0x80000000;
inline constexpr uint32_t StdId = 0x7FFu << 18; // an 11-bit identifier sits at the top of the 29 bits
} // namespace Arb
namespace Mctl {
inline constexpr uint32_t DlcMask = 0xF, EoB = 0x80, TxRqst = 0x100, RmtEn = 0x200, RxIE = 0x400, TxIE = 0x800,
                          UMask = 0x1000, IntPnd = 0x2000, MsgLst = 0x4000, NewDat = 0x8000;
inline constexpr uint32_t Word = 0xFFFF; // the register's 16 bits
} // namespace Mctl
namespace FifoCtrl {
inline constexpr uint32_t Dlc = 0xF;
}
namespace FifoConfig {
inline constexpr uint32_t BufferMask = 0xFF, TxAck = 0x10000, Retrans = 0x20000, Enable = 0x80000000;
inline constexpr uint32_t Writable = BufferMask | TxAck | Retrans | Enable;
} // namespace FifoConfig
namespace FifoStatus {
inline constexpr uint32_t LevelMask = 0x3FF, Full = 0x200;
}
namespace FifoCommand {
inline constexpr uint32_t Queue = 0x1, Reset = 0x80000000;
}
inline constexpr uint32_t FifoTimerMask = 0xFFFFF;
inline constexpr uint32_t kObjects = 128;
inline constexpr uint32_t kBlockSize = 0x2000;
inline constexpr uint32_t kClockHz = 16000000;

// Model durations (our choices where the controller's description gives none).
inline constexpr uint64_t kInterfaceTransferNs = 375; // IFx Busy: 6 clocks of the 16 MHz controller clock
inline constexpr uint64_t kRamInitNs = 40'000;        // RAMINIT: 128 objects of 5 words at one clock each
} // namespace DCan

// What a controller tells its surroundings (the card and its bus).
class DCanListener {
public:
    virtual ~DCanListener() = default;
    virtual void transmissionRequested() = 0;
};

// A frame the controller hands to the bus, and where it came from.
struct DCanTransmission {
    CanFrame frame;
    uint32_t object = 0; // message object 1..128
    bool fromFifo = false;
    bool acknowledge = true; // report it as transmitted
};

// One Bosch D_CAN controller with 128 message objects, as the card's register window shows it.
class DCanController {
public:
    struct Durations {
        uint64_t interfaceNs = DCan::kInterfaceTransferNs;
        uint64_t ramInitNs = DCan::kRamInitNs;
    };

    explicit DCanController(Scheduler& scheduler, Violations* violations = nullptr);

    void setListener(DCanListener* listener) { listener_ = listener; }
    Durations& durations() { return durations_; }

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    // Hardware reset (the card's reset strobe).
    void reset();

    // Bus side. A controller runs with Init clear and not bus off (also while it recovers).
    bool running() const { return !(ctl_ & DCan::Ctl::Init) && !busOff_; }
    bool busOff() const { return busOff_; }
    uint32_t transmitErrors() const { return tec_; }
    uint32_t receiveErrors() const { return rec_; }
    bool silent() const { return (ctl_ & DCan::Ctl::Test) && (test_ & DCan::TestReg::Silent); }
    uint32_t bitrate() const;
    // The next frame to send (FIFO first, else the lowest pending object), taken off the controller.
    // An object's request stays set while its frame is on the wire and clears when it completes.
    std::optional<DCanTransmission> takeTransmission();
    void transmissionComplete(const DCanTransmission& tx);
    // The frame on the wire failed (lec: the error seen). Without DAR the request stays and the
    // frame is sent again; an error count of 256 takes the controller off the bus (Init set).
    void transmissionFailed(const DCanTransmission& tx, uint32_t lec);
    bool hasPendingTransmission() const;
    // A frame seen on the bus from another node; returns the message object that stored it (0:
    // none did) and sets `lost` when it overwrote data not yet read out (MsgLst).
    uint32_t receive(const CanFrame& frame, bool* lost = nullptr);
    // The card's firmware reads a receive object out through the second interface register set, as
    // it records the object's frame: NewDat and IntPnd clear, and so does the MsgLst it reports.
    // Nothing when the object holds no new data.
    void readOut(uint32_t object);
    // Another node's frame failed on the bus with the error `lec` (stuff, form, CRC): a running
    // controller counts it as a receive error and stores nothing.
    void receptionFailed(uint32_t lec);

    // Test hooks.
    void setRamInitStuck(bool stuck) { ramInitStuck_ = stuck; }
    void setErrorState(uint32_t tec, uint32_t rec, uint32_t stateBits);
    uint32_t errorStatusWord() const { return errc_; }
    void setFifoDepth(uint32_t depth) { fifoDepth_ = depth == 0 ? 1 : depth; }
    size_t fifoLevel() const { return fifo_.size(); }

    struct MessageObject {
        uint32_t msk = 0xFFFFFFFF, arb = 0, mctl = 0, dataA = 0, dataB = 0;
    };
    const MessageObject& object(uint32_t number) const { return objects_.at(number - 1); }

private:
    struct Interface {
        uint32_t cmd = 0, msk = 0, arb = 0, mctl = 0, dataA = 0, dataB = 0;
    };

    uint32_t readInterface(const Interface& itf, uint32_t reg) const;
    void writeInterface(Interface& itf, uint32_t reg, uint32_t value);
    void updateErrorState();
    void receptionSucceeded();
    void startRecovery();
    void transfer(Interface& itf, uint32_t cmd);
    uint32_t flagWord(uint32_t first, uint32_t flag) const;
    void clearObjects();
    // Calls f(index) for each object with MsgVal set, lowest message number first, until f
    // answers true; answers whether one did.
    template <class F>
    bool anyValid(F&& f) const;
    static CanFrame frameOf(const MessageObject& obj);
    bool idMatches(const MessageObject& obj, const CanFrame& frame) const;
    void notifyIfPending();
    void scheduleFifo();
    void fifoTick();

    Scheduler& scheduler_;
    Violations* violations_;
    Durations durations_;
    DCanListener* listener_ = nullptr;
    uint32_t ctl_ = DCan::Ctl::Init, es_ = 0, errc_ = 0, btr_ = DCan::Btr::Reset, test_ = 0;
    uint32_t tec_ = 0, rec_ = 0;
    bool busOff_ = false;
    Scheduler::EventId recovery_ = 0;
    uint64_t ramInitUntil_ = 0;
    bool ramInitStuck_ = false;
    std::array<Interface, 2> if_{};
    std::array<uint64_t, 2> ifBusyUntil_{};
    std::array<MessageObject, DCan::kObjects> objects_{};
    // The objects whose MsgVal is set, bit (n - 1) for object n: transmission and acceptance
    // look at these alone, in message number order, instead of all 128 for every frame on the
    // bus. MsgVal changes only by a transfer and when the objects are cleared.
    std::array<uint64_t, DCan::kObjects / 64> valid_{};
    uint32_t inFlight_ = 0; // object whose frame is on the wire

    // Transmit FIFO extension.
    uint32_t fifoId_ = 0, fifoCtrl_ = 0, fifoDataA_ = 0, fifoDataB_ = 0, fifoConfig_ = 0, fifoTimer_ = 0;
    uint32_t fifoDepth_ = 512;
    std::deque<CanFrame> fifo_;
    std::optional<CanFrame> fifoReady_;
    Scheduler::EventId fifoEvent_ = 0;
};

// Bit rate of a bit timing register value at the card's 16 MHz controller clock.
uint32_t dcanBitrate(uint32_t btr);

} // namespace sim
