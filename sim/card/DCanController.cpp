/*
 * Models a CAN controller at register level. The host fills an interface register set and writes
 * its command, which copies fields to or from one message object; a transmit request, or a frame
 * released by the FIFO's timer, is then announced to the listener, and the bus takes the frame and
 * later reports completion or failure. Received frames go through the acceptance filter into the
 * objects. Both paths feed the error counters, which decide between active, passive and bus off.
 * Copies happen at once; Busy is just a time window on the model clock.
 */
#include "sim/card/DCanController.h"

#include "sim/card/BitField.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace sim {

using namespace DCan;

namespace {
// A frame's identifier as the arbitration register holds it.
uint32_t arbitrationId(const CanFrame& frame)
{
    return frame.extended ? frame.id & Arb::IdMask : fieldBits(Arb::StdId, frame.id);
}
} // namespace

uint32_t dcanBitrate(uint32_t btr)
{
    // Brpe supplies the prescaler bits above Brp, so its shift is the width of Brp. The registers
    // hold each length less one and leave out the one-quantum sync segment, hence +3: tseg1 12,
    // tseg2 1 and brp 4 divide the clock by 16 x 5 = 80.
    const uint32_t brp = getField(btr, Btr::Brp) | (getField(btr, Btr::Brpe) << std::popcount(Btr::Brp));
    const uint32_t tseg1 = getField(btr, Btr::Tseg1);
    const uint32_t tseg2 = getField(btr, Btr::Tseg2);
    return kClockHz / ((tseg1 + tseg2 + 3) * (brp + 1));
}

DCanController::DCanController(Scheduler& scheduler, Violations* violations)
    : scheduler_(scheduler), violations_(violations)
{
}

// Pending events are cancelled so that a recovery or FIFO tick from before the reset cannot act on
// the fresh state. The controller comes up in Init, and the host must clear it before frames flow.
// The listener, durations_ and fifoDepth_ are not touched.
void DCanController::reset()
{
    ctl_ = Ctl::Init;
    es_ = 0;
    errc_ = 0;
    tec_ = rec_ = 0;
    busOff_ = false;
    scheduler_.cancel(recovery_);
    recovery_ = 0;
    btr_ = Btr::Reset;
    test_ = 0;
    ramInitUntil_ = 0;
    inFlight_ = 0;
    if_ = {};
    ifBusyUntil_ = {};
    clearObjects();
    fifoId_ = fifoCtrl_ = fifoDataA_ = fifoDataB_ = fifoConfig_ = fifoTimer_ = 0;
    fifo_.clear();
    fifoReady_.reset();
    scheduler_.cancel(fifoEvent_);
    fifoEvent_ = 0;
}

void DCanController::clearObjects()
{
    objects_.fill(MessageObject{});
    valid_ = {};
}

// Calls f with the 0-based index of each valid object, lowest first, until f returns true. The
// order is part of the contract: transmit priority and acceptance filtering rest on it. Bit 3 of
// valid_[1] gives index 67, which is message number 68.
template <class F>
bool DCanController::anyValid(F&& f) const
{
    for (size_t word = 0; word < valid_.size(); ++word)
        for (uint64_t bits = valid_[word]; bits != 0; bits &= bits - 1)
            if (f(uint32_t(word * 64 + size_t(std::countr_zero(bits)))))
                return true;
    return false;
}

uint32_t DCanController::bitrate() const
{
    return dcanBitrate(btr_);
}

uint32_t DCanController::flagWord(uint32_t first, uint32_t flag) const
{
    // MsgVal lives in the arbitration word, the other flags in the control word. Bit 0 stands for
    // message number first + 1, so the second register of a group, with first = 32, starts at
    // message 33.
    uint32_t word = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const MessageObject& obj = objects_[first + bit];
        const bool set = flag == Arb::MsgVal ? (obj.arb & Arb::MsgVal) != 0 : (obj.mctl & flag) != 0;
        if (set)
            word |= 1u << bit;
    }
    return word;
}

uint32_t DCanController::read(uint32_t offset)
{
    if (offset >= TXRQ1 && offset < TXRQ1 + 4 * kObjectFlagWords)
        return flagWord((offset - TXRQ1) / 4 * 32, Mctl::TxRqst);
    if (offset >= NWDAT1 && offset < NWDAT1 + 4 * kObjectFlagWords)
        return flagWord((offset - NWDAT1) / 4 * 32, Mctl::NewDat);
    if (offset >= INTPND1 && offset < INTPND1 + 4 * kObjectFlagWords)
        return flagWord((offset - INTPND1) / 4 * 32, Mctl::IntPnd);
    if (offset >= MSGVAL1 && offset < MSGVAL1 + 4 * kObjectFlagWords)
        return flagWord((offset - MSGVAL1) / 4 * 32, Arb::MsgVal);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t base = i == 0 ? IF1 : IF2;
        if (offset >= base && offset < base + kInterfaceBytes) {
            const uint32_t value = readInterface(if_[i], offset - base);
            const bool busy = offset == base + IF_CMD && scheduler_.now() < ifBusyUntil_[i];
            return value | (busy ? Cmd::Busy : 0);
        }
    }

    switch (offset) {
    case CTL:
        return ctl_;
    case ES: {
        // Reading the status clears the last-error code and the transfer flags.
        const uint32_t value = es_;
        es_ &= ~(Es::LecMask | Es::TxOk | Es::RxOk);
        return value;
    }
    case ERRC:
        return errc_;
    case BTR:
        return btr_;
    case TEST:
        return test_;
    case CFR:
        return ramInitStuck_ || scheduler_.now() < ramInitUntil_ ? Cfr::RamInit : 0;
    case FIFO_ID:
        return fifoId_;
    case FIFO_CTRL:
        return fifoCtrl_;
    case FIFO_DATA:
        return fifoDataA_;
    case FIFO_DATB:
        return fifoDataB_;
    case FIFO_CONFIG:
        return fifoConfig_;
    case FIFO_STATUS: {
        const uint32_t level = static_cast<uint32_t>(fifo_.size());
        return (level & FifoStatus::LevelMask) | (level >= fifoDepth_ ? FifoStatus::Full : 0);
    }
    case FIFO_TIMER:
        return fifoTimer_;
    default:
        return 0;
    }
}

void DCanController::write(uint32_t offset, uint32_t value)
{
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t base = i == 0 ? IF1 : IF2;
        if (offset >= base && offset < base + kInterfaceBytes) {
            // While a transfer runs the interface's registers are write protected.
            if (scheduler_.now() < ifBusyUntil_[i]) {
                if (violations_)
                    violations_->report(scheduler_.now(), "D_CAN: IF" + std::to_string(i + 1) + " register "
                                                              + hexWord(offset - base) + " written while Busy");
                return;
            }
            if (offset == base + IF_CMD)
                ifBusyUntil_[i] = scheduler_.now() + durations_.interfaceNs;
            return writeInterface(if_[i], offset - base, value);
        }
    }

    switch (offset) {
    case CTL: {
        // Sampled before ctl_ changes, since the steps below act on transitions. Requests made
        // while the controller was stopped were not announced, so the step to running announces
        // them and starts the FIFO timer.
        const bool wasRunning = running();
        const bool initCleared = (ctl_ & Ctl::Init) && !(value & Ctl::Init);
        ctl_ = value & Ctl::Writable;
        if (!(ctl_ & Ctl::Test))
            test_ = 0;
        if (initCleared && busOff_)
            startRecovery();
        if (!wasRunning && running()) {
            notifyIfPending();
            scheduleFifo();
        }
        break;
    }
    case BTR:
        // The bit timing is locked unless the controller is in init with configuration change enabled.
        if ((ctl_ & Ctl::Init) && (ctl_ & Ctl::CCE))
            btr_ = value & Btr::Writable;
        break;
    case TEST:
        if (ctl_ & Ctl::Test)
            test_ = value & TestReg::Writable;
        break;
    case CFR:
        if (value & Cfr::RamInit) {
            clearObjects();
            ramInitUntil_ = scheduler_.now() + durations_.ramInitNs;
        }
        break;
    case FIFO_ID:
        fifoId_ = value;
        break;
    case FIFO_CTRL:
        fifoCtrl_ = value & FifoCtrl::Dlc;
        break;
    case FIFO_DATA:
        fifoDataA_ = value;
        break;
    case FIFO_DATB:
        fifoDataB_ = value;
        break;
    case FIFO_CONFIG: {
        const bool wasEnabled = fifoConfig_ & FifoConfig::Enable;
        fifoConfig_ = value & FifoConfig::Writable;
        if (!wasEnabled && (fifoConfig_ & FifoConfig::Enable))
            scheduleFifo();
        break;
    }
    case FIFO_COMMAND:
        // Reset comes before Queue, so a write with both bits leaves just the new frame. The frame
        // is copied from the registers, so the host may load the next one straight away; at full
        // depth the command adds nothing.
        if (value & FifoCommand::Reset) {
            fifo_.clear();
            fifoReady_.reset();
        }
        if ((value & FifoCommand::Queue) && fifo_.size() < fifoDepth_) {
            CanFrame frame;
            frame.extended = fifoId_ & Arb::Xtd;
            frame.id = frame.extended ? fifoId_ & Arb::IdMask : getField(fifoId_, Arb::StdId);
            frame.dlc = static_cast<uint8_t>(getField(fifoCtrl_, FifoCtrl::Dlc));
            std::memcpy(frame.data.data(), &fifoDataA_, 4);
            std::memcpy(frame.data.data() + 4, &fifoDataB_, 4);
            fifo_.push_back(frame);
            scheduleFifo();
        }
        break;
    case FIFO_TIMER:
        fifoTimer_ = value & FifoTimerMask;
        break;
    default:
        break; // read-only or unused
    }
}

uint32_t DCanController::readInterface(const Interface& itf, uint32_t reg) const
{
    switch (reg) {
    case IF_CMD:
        return itf.cmd & ~Cmd::Busy;
    case IF_MSK:
        return itf.msk;
    case IF_ARB:
        return itf.arb;
    case IF_MCTL:
        return itf.mctl;
    case IF_DATA:
        return itf.dataA;
    case IF_DATB:
    default:
        return itf.dataB;
    }
}

void DCanController::writeInterface(Interface& itf, uint32_t reg, uint32_t value)
{
    switch (reg) {
    case IF_CMD:
        itf.cmd = value & (Cmd::NumberMask | Cmd::Transfer);
        transfer(itf, itf.cmd);
        break;
    case IF_MSK:
        itf.msk = value;
        break;
    case IF_ARB:
        itf.arb = value;
        break;
    case IF_MCTL:
        itf.mctl = value & Mctl::Word;
        break;
    case IF_DATA:
        itf.dataA = value;
        break;
    case IF_DATB:
    default:
        itf.dataB = value;
        break;
    }
}

void DCanController::transfer(Interface& itf, uint32_t cmd)
{
    const uint32_t number = cmd & Cmd::NumberMask;
    if (number == 0 || number > kObjects)
        return; // message number 0 is not a valid object: the transfer is ignored
    MessageObject& obj = objects_[number - 1];
    if (cmd & Cmd::WrRd) {
        if (cmd & Cmd::Mask)
            obj.msk = itf.msk;
        if (cmd & Cmd::Arb) {
            obj.arb = itf.arb;
            // valid_ has to follow each change of MsgVal, or anyValid() would skip a live object
            // or visit a dead one. Message 65 is bit 0 of word 1.
            const uint64_t bit = uint64_t(1) << ((number - 1) % 64);
            uint64_t& word = valid_[(number - 1) / 64];
            word = (obj.arb & Arb::MsgVal) ? word | bit : word & ~bit;
        }
        if (cmd & Cmd::Control)
            obj.mctl = itf.mctl;
        if (cmd & Cmd::DataA)
            obj.dataA = itf.dataA;
        if (cmd & Cmd::DataB)
            obj.dataB = itf.dataB;
        // This comes after the control copy, so the request holds even when the copied control
        // word has TxRqst clear.
        if (cmd & Cmd::TxRqstNewDat)
            obj.mctl |= Mctl::TxRqst;
        notifyIfPending();
        return;
    }
    if (cmd & Cmd::Mask)
        itf.msk = obj.msk;
    if (cmd & Cmd::Arb)
        itf.arb = obj.arb;
    if (cmd & Cmd::Control)
        itf.mctl = obj.mctl;
    if (cmd & Cmd::DataA)
        itf.dataA = obj.dataA;
    if (cmd & Cmd::DataB)
        itf.dataB = obj.dataB;
    if (cmd & Cmd::ClrIntPnd) {
        // A control word copied above loses IntPnd as well, but keeps NewDat and MsgLst as they
        // were, so the reader can tell whether the data were fresh.
        obj.mctl &= ~Mctl::IntPnd;
        if (cmd & Cmd::Control)
            itf.mctl &= ~Mctl::IntPnd;
    }
    if (cmd & Cmd::TxRqstNewDat)
        obj.mctl &= ~Mctl::NewDat;
}

bool DCanController::hasPendingTransmission() const
{
    if (!running() || silent())
        return false;
    if (fifoReady_)
        return true;
    // An object on its way keeps TxRqst until it completes, so it is left out here, or it would be
    // offered twice. inFlight_ is a message number, with 0 for none, hence i + 1.
    return anyValid([&](uint32_t i) { return i + 1 != inFlight_ && (objects_[i].mctl & Mctl::TxRqst); });
}

void DCanController::notifyIfPending()
{
    if (listener_ && hasPendingTransmission())
        listener_->transmissionRequested();
}

CanFrame DCanController::frameOf(const MessageObject& obj)
{
    CanFrame frame;
    frame.extended = obj.arb & Arb::Xtd;
    frame.id = frame.extended ? obj.arb & Arb::IdMask : getField(obj.arb, Arb::StdId);
    frame.remote = !(obj.arb & Arb::Dir); // a receive object with a request sends a remote frame
    frame.dlc = static_cast<uint8_t>(obj.mctl & Mctl::DlcMask);
    std::memcpy(frame.data.data(), &obj.dataA, 4);
    std::memcpy(frame.data.data() + 4, &obj.dataB, 4);
    return frame;
}

std::optional<DCanTransmission> DCanController::takeTransmission()
{
    if (!running() || silent())
        return std::nullopt;
    // A released FIFO frame goes ahead of the message objects. It carries the configured buffer
    // number but does not set inFlight_, so fromFifo has to tell the two kinds apart later.
    if (fifoReady_) {
        DCanTransmission tx{*fifoReady_, fifoConfig_ & FifoConfig::BufferMask, true,
                            (fifoConfig_ & FifoConfig::TxAck) != 0};
        fifoReady_.reset();
        return tx;
    }
    // The lowest message number has the highest priority.
    uint32_t next = 0;
    if (!anyValid([&](uint32_t i) {
            next = i;
            return i + 1 != inFlight_ && (objects_[i].mctl & Mctl::TxRqst);
        }))
        return std::nullopt;
    inFlight_ = next + 1;
    return DCanTransmission{frameOf(objects_[next]), next + 1, false, true};
}

void DCanController::transmissionComplete(const DCanTransmission& tx)
{
    // A report that does not match inFlight_, such as one for an object taken before a reset,
    // changes nothing.
    if (tx.fromFifo || tx.object == 0 || tx.object != inFlight_)
        return;
    inFlight_ = 0;
    MessageObject& obj = objects_[tx.object - 1];
    obj.mctl &= ~(Mctl::TxRqst | Mctl::NewDat);
    if (obj.mctl & Mctl::TxIE)
        obj.mctl |= Mctl::IntPnd;
    es_ = (es_ & ~Es::LecMask) | Es::TxOk;
    if (tec_ > 0)
        --tec_;
    updateErrorState();
    notifyIfPending();
}

void DCanController::transmissionFailed(const DCanTransmission& tx, uint32_t lec)
{
    es_ = (es_ & ~Es::LecMask) | fieldBits(Es::LecMask, lec);
    // An error-passive transmitter that misses only the acknowledge does not count it: a lone
    // node stays error passive instead of going bus off.
    const bool passive = tec_ >= Confinement::PassiveLimit;
    if (!(lec == Lec::Ack && passive))
        tec_ += Confinement::TransmitErrorStep;
    if (tx.fromFifo && (fifoConfig_ & FifoConfig::Retrans) && !fifoReady_)
        fifoReady_ = tx.frame; // the FIFO's retransmission mode sends the frame again
    if (tx.object != 0 && tx.object == inFlight_ && !tx.fromFifo) {
        // TxRqst is still set, so freeing inFlight_ alone makes the object eligible again; that is
        // the automatic retransmission. It competes anew, and a lower message number requested
        // meanwhile goes first.
        inFlight_ = 0;
        // Without automatic retransmission the request ends with the failed attempt.
        if (ctl_ & Ctl::DAR)
            objects_[tx.object - 1].mctl &= ~Mctl::TxRqst;
    }
    if (tec_ >= Confinement::BusOffLimit) {
        tec_ = Confinement::BusOffLimit - 1; // the register holds eight bits
        busOff_ = true;
        // Bus off forces Init, so the host has to clear it to begin recovery; requests still set
        // in the objects are announced once the recovery ends.
        ctl_ |= Ctl::Init;
        inFlight_ = 0;
    }
    updateErrorState();
    notifyIfPending();
}

void DCanController::updateErrorState()
{
    // The worst state is tested first because it implies the milder ones. The result goes to both
    // ERRC and ES, so callers change the counters first and then call this.
    uint32_t state = 0;
    if (busOff_)
        state = Errc::BOff | Errc::EPass | Errc::EWarn;
    else if (tec_ >= Confinement::PassiveLimit || rec_ >= Confinement::PassiveLimit)
        state = Errc::EPass | Errc::EWarn;
    else if (tec_ >= Confinement::WarningLimit || rec_ >= Confinement::WarningLimit)
        state = Errc::EWarn;
    errc_ = fieldBits(Errc::Tec, std::min<uint32_t>(tec_, 255)) | fieldBits(Errc::Rec, std::min<uint32_t>(rec_, 127))
          | state;
    es_ = (es_ & ~(Es::EPass | Es::EWarn | Es::BOff)) | ((state & Errc::EPass) ? Es::EPass : 0)
        | ((state & Errc::EWarn) ? Es::EWarn : 0) | ((state & Errc::BOff) ? Es::BOff : 0);
}

// Clearing Init after bus off starts the recovery: 128 sequences of 11 recessive bits, then the
// controller is error active with both counters at 0.
void DCanController::startRecovery()
{
    scheduler_.cancel(recovery_);
    // 128 x 11 = 1408 bit times, which is 2.816 ms at 500 kbit/s. Multiplying first keeps the
    // division from losing precision.
    const uint64_t ns =
        uint64_t(Confinement::RecoverySequences) * Confinement::RecoveryBits * 1'000'000'000ull / bitrate();
    recovery_ = scheduler_.after(ns, [this](uint64_t) {
        recovery_ = 0;
        // Init set again in the meantime abandons this recovery: busOff_ stays, and the next
        // clearing of Init starts the full wait anew.
        if (ctl_ & Ctl::Init)
            return;
        busOff_ = false;
        tec_ = rec_ = 0;
        updateErrorState();
        notifyIfPending();
        scheduleFifo();
    });
}

bool DCanController::idMatches(const MessageObject& obj, const CanFrame& frame) const
{
    const uint32_t frameId = arbitrationId(frame);
    const bool objExtended = obj.arb & Arb::Xtd;
    // Without UMask the identifier and its kind must match exactly. With it, only bits set in the
    // mask are compared: a standard mask with the two lowest identifier bits clear lets an object
    // for 0x120 take 0x120 to 0x123.
    if (!(obj.mctl & Mctl::UMask))
        return objExtended == frame.extended && ((obj.arb ^ frameId) & Arb::IdMask) == 0;
    if ((obj.msk & Msk::MXtd) && objExtended != frame.extended)
        return false;
    return ((obj.arb ^ frameId) & obj.msk & Msk::IdMask) == 0;
}

uint32_t DCanController::receive(const CanFrame& frame, bool* lost)
{
    if (lost)
        *lost = false;
    if (!running())
        return 0;
    // The protocol counts a good frame whatever the acceptance filtering makes of it.
    es_ = (es_ & ~Es::LecMask) | Es::RxOk;
    receptionSucceeded();
    // Dir set marks a transmit object, which is what a remote frame addresses, while data frames
    // look for Dir clear.
    const uint32_t frameDir = frame.remote ? Arb::Dir : 0;
    MessageObject* target = nullptr;
    // Returning false moves on to the next object. If objects 5, 6 and 7 share an identifier and
    // only 7 has EoB, three unread frames fill them in turn, and a fourth goes to 7 and overwrites
    // it.
    anyValid([&](uint32_t i) {
        const MessageObject& obj = objects_[i];
        if (!idMatches(obj, frame))
            return false;
        const bool dirCompared = !(obj.mctl & Mctl::UMask) || (obj.msk & Msk::MDir);
        if (dirCompared && (obj.arb & Arb::Dir) != frameDir)
            return false;
        // A FIFO buffer (EoB clear) hands a frame on to its next object while it holds unread
        // data; a remote frame for a transmit object stops here whatever it holds.
        if (!(frame.remote && (obj.arb & Arb::Dir)) && (obj.mctl & Mctl::NewDat) && !(obj.mctl & Mctl::EoB))
            return false;
        target = &objects_[i];
        return true;
    });
    if (target == nullptr)
        return 0;
    MessageObject& obj = *target;
    if (frame.remote && (obj.arb & Arb::Dir)) {
        // A remote frame asks a transmit object for its data.
        if (obj.mctl & Mctl::RmtEn) {
            obj.mctl |= Mctl::TxRqst;
            notifyIfPending();
        }
        return 0;
    }
    // Must be tested before NewDat is set again below: a flag still set means the previous frame
    // was not read.
    if (obj.mctl & Mctl::NewDat) {
        obj.mctl |= Mctl::MsgLst;
        if (lost)
            *lost = true;
    }
    if (obj.mctl & Mctl::UMask) {
        // A masked object takes over the received identifier, so the reader can see which one
        // came. Compared bits were equal anyway, so the filter accepts the same frames afterwards.
        obj.arb = (obj.arb & ~(Arb::IdMask | Arb::Xtd)) | arbitrationId(frame) | (frame.extended ? Arb::Xtd : 0);
    }
    obj.mctl = setField(obj.mctl, Mctl::DlcMask, frame.dlc) | Mctl::NewDat;
    if (obj.mctl & Mctl::RxIE)
        obj.mctl |= Mctl::IntPnd;
    if (!frame.remote) {
        std::memcpy(&obj.dataA, frame.data.data(), 4);
        std::memcpy(&obj.dataB, frame.data.data() + 4, 4);
    }
    return static_cast<uint32_t>(target - objects_.data()) + 1;
}

void DCanController::readOut(uint32_t object)
{
    if (object == 0 || object > kObjects || !(objects_[object - 1].mctl & Mctl::NewDat))
        return;
    // IF2 is the firmware's own; the host's requests use IF1.
    Interface& itf = if_[1];
    // Without WrRd this reads the object into IF2; TxRqstNewDat clears NewDat in this direction.
    // Busy then locks the host out of writing IF2 for interfaceNs.
    itf.cmd =
        Cmd::Mask | Cmd::Arb | Cmd::Control | Cmd::DataA | Cmd::DataB | Cmd::ClrIntPnd | Cmd::TxRqstNewDat | object;
    transfer(itf, itf.cmd);
    ifBusyUntil_[1] = scheduler_.now() + durations_.interfaceNs;
    objects_[object - 1].mctl &= ~Mctl::MsgLst;
}

void DCanController::receptionSucceeded()
{
    // A passive receiver's count drops to a fixed value in one step; below that limit each good
    // frame takes off one, down to 0.
    if (rec_ >= Confinement::PassiveLimit)
        rec_ = Confinement::ReceiveCountAfterPassive;
    else if (rec_ > 0)
        --rec_;
    updateErrorState();
}

void DCanController::receptionFailed(uint32_t lec)
{
    if (!running())
        return;
    es_ = (es_ & ~Es::LecMask) | fieldBits(Es::LecMask, lec);
    // A receiver never goes bus off: past error passive the count tells nothing more.
    rec_ = std::min(rec_ + Confinement::ReceiveErrorStep, Confinement::PassiveLimit);
    updateErrorState();
}

void DCanController::setErrorState(uint32_t tec, uint32_t rec, uint32_t stateBits)
{
    // Takes the counters and state bits as given, without checking one against the other; the next
    // updateErrorState() derives the bits from the counters again.
    tec_ = tec;
    rec_ = rec;
    busOff_ = stateBits & Errc::BOff;
    if (busOff_)
        ctl_ |= Ctl::Init;
    errc_ =
        fieldBits(Errc::Tec, tec) | fieldBits(Errc::Rec, rec) | (stateBits & (Errc::EPass | Errc::EWarn | Errc::BOff));
    es_ = (es_ & ~(Es::EPass | Es::EWarn | Es::BOff)) | ((stateBits & Errc::EPass) ? Es::EPass : 0)
        | ((stateBits & Errc::EWarn) ? Es::EWarn : 0) | ((stateBits & Errc::BOff) ? Es::BOff : 0);
}

void DCanController::scheduleFifo()
{
    // At most one tick is pending, so callers may call this freely. It does nothing while the FIFO
    // is disabled or empty or the controller is stopped, so whatever ends one of these conditions
    // has to call it again.
    if (fifoEvent_ != 0 || !(fifoConfig_ & FifoConfig::Enable) || fifo_.empty() || !running())
        return;
    const uint64_t intervalNs = uint64_t(fifoTimer_ == 0 ? 1 : fifoTimer_) * 1000; // timer counts microseconds
    fifoEvent_ = scheduler_.after(intervalNs, [this](uint64_t) { fifoTick(); });
}

void DCanController::fifoTick()
{
    fifoEvent_ = 0;
    if (!(fifoConfig_ & FifoConfig::Enable) || !running())
        return;
    // Releases at most one frame per interval. If the previous one still waits for the bus, the
    // queue is left alone and tried again an interval later.
    if (!fifoReady_ && !fifo_.empty()) {
        fifoReady_ = fifo_.front();
        fifo_.pop_front();
        notifyIfPending();
    }
    scheduleFifo();
}

} // namespace sim
