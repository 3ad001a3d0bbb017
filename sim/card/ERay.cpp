/*
 * Models an E-Ray FlexRay controller as its host and its bus see it. Register writes configure it,
 * move messages through the input and output buffers into and out of the message RAM, and issue
 * commands that step the protocol state through scheduled events. The bus side drives it cycle by
 * cycle: it collects frames to send, delivers received frames and slot errors, and reports the
 * start and end of cycles. Both sides meet in the message RAM, the request and new-data bits and
 * the interrupt flags. Transfers take effect at once, while their busy bits follow simulated time.
 */
#include "sim/card/ERay.h"

#include "sim/card/BitField.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {

using namespace BoschERay;
using namespace ERayField;

namespace {
constexpr uint32_t kBuffers = 128;
// The self-synchronisation unit's data sections: one per buffer behind its two headers, each room
// for the longest payload.
constexpr uint32_t kSelfSyncDataBase = 8;
constexpr uint32_t kSelfSyncDataWords = 64;

// An offset that the register table does not list gets mask 0, which write() takes as a register
// that keeps its value.
constexpr uint32_t writeMask(uint32_t offset)
{
    const auto reg = eRayRegisterAt(offset);
    return reg ? reg->writeMask : 0;
}

// Buffer flags lie 32 to a word, lowest buffer in bit 0: buffer 37 is bit 5 of word 1.
bool isBit(const std::array<uint32_t, 4>& bits, uint32_t n)
{
    return bits[n / 32] & (1u << (n % 32));
}
void setBit(std::array<uint32_t, 4>& bits, uint32_t n, bool on)
{
    if (on)
        bits[n / 32] |= 1u << (n % 32);
    else
        bits[n / 32] &= ~(1u << (n % 32));
}
} // namespace

// The highest set bit of the code is the repetition and the bits below it are the offset. Code 5
// (binary 101) has base 4 and offset 1, so it matches cycles 1, 5, 9 and so on; code 1 has base 1
// and matches every cycle.
bool cycleCodeMatches(uint32_t cycleCode, uint32_t cycle)
{
    cycleCode &= 0x7F;
    if (cycleCode == 0)
        return true; // an unset code is treated as every cycle
    // The search for the top bit ends because code 0 has already returned and the mask keeps the
    // code within 7 bits.
    uint32_t base = 64;
    while (!(cycleCode & base))
        base >>= 1;
    return cycle % base == (cycleCode & (base - 1));
}

// The 11-bit header CRC covers 20 bits: sync, startup, the 11-bit frame ID and the 7-bit length,
// in that order from the top. Changing the order or the field widths changes the CRC of every
// frame.
uint32_t flexRayHeaderCrc(bool sync, bool startup, uint32_t id, uint32_t lengthWords)
{
    const uint32_t data =
        (uint32_t(sync) << 19) | (uint32_t(startup) << 18) | ((id & 0x7FF) << 7) | (lengthWords & 0x7F);
    uint32_t crc = 0x1A;
    // Bits go in from the most significant down; the polynomial is applied when the incoming bit
    // differs from the bit shifted out of the register.
    for (int bit = 19; bit >= 0; --bit) {
        const uint32_t in = (data >> bit) & 1;
        const uint32_t top = (crc >> 10) & 1;
        crc = (crc << 1) & 0x7FF;
        if (in ^ top)
            crc ^= 0x385;
    }
    return crc;
}

// Start of a slot within the cycle, with slots numbered from 1. With a 1000 ns macrotick, 60
// static slots of 50 macroticks and minislots of 10, slot 3 starts at 2 x 50 x 1000 = 100,000 ns
// and slot 62 at (3000 + 10) x 1000 = 3,010,000 ns.
uint64_t FlexRayTiming::slotOffsetNs(uint32_t id) const
{
    const uint64_t mt = macrotickNs();
    if (id >= 1 && id <= staticSlots)
        return (id - 1) * uint64_t(staticSlotMt) * mt;
    const uint64_t dynamicStart = uint64_t(staticSlots) * staticSlotMt * mt;
    // A minislot length of 0 counts as 1, so that dynamic slots still get distinct start times.
    const uint64_t minislot = uint64_t(minislotMt ? minislotMt : 1) * mt;
    // An ID beyond the dynamic segment is held to one macrotick before the cycle's end, so its
    // offset stays within the cycle.
    return std::min<uint64_t>(dynamicStart + (id - staticSlots - 1) * minislot, cycleNs - mt);
}

bool FlexRayTiming::plausible() const
{
    // The static and dynamic segments together may not exceed the cycle, but may leave macroticks
    // over at its end. The products are widened to 64 bits so that large field values cannot wrap
    // and pass the test.
    return cycleNs >= 100'000 && cycleNs <= 16'000'000 && macroticks >= 10 && staticSlotMt > 0
        && uint64_t(staticSlots) * staticSlotMt + uint64_t(minislots) * minislotMt <= macroticks;
}

bool FlexRayTiming::sameCluster(const FlexRayTiming& o) const
{
    // Every parameter must agree exactly, as a difference in any one of them shifts slots or
    // changes the length of static frames.
    return bitrate == o.bitrate && cycleNs == o.cycleNs && macroticks == o.macroticks && staticSlots == o.staticSlots
        && staticSlotMt == o.staticSlotMt && payloadLengthStatic == o.payloadLengthStatic && minislots == o.minislots
        && minislotMt == o.minislotMt;
}

namespace {
// PRTC1.BRP: 0 10 Mbit/s, 1 5 Mbit/s, 2 2.5 Mbit/s; the microtick is 25 ns, at 2.5 Mbit/s 50 ns.
constexpr uint32_t kBitrates[4] = {10'000'000, 5'000'000, 2'500'000, 0};
// Cycle lengths in GTUC1 and the listen timeout in SUCC2 count microticks, so both conversions
// here must use the same value for a given bit rate.
constexpr uint64_t microtickNs(uint32_t bitrate)
{
    return bitrate == 2'500'000 ? 50 : 25;
}
} // namespace

// The inverse of ERay::timing(): packs a cluster's parameters into register values. A 5 ms cycle
// gives UT = 5,000,000 / 25 = 200,000 at 10 Mbit/s and 100,000 at 2.5 Mbit/s.
FlexRayClusterRegisters clusterRegisters(const FlexRayTiming& c)
{
    // An unsupported bit rate leaves BRP at 3, the code that timing() turns back into a bit rate
    // of 0.
    uint32_t brp = 3;
    for (uint32_t i = 0; i < 3; ++i)
        if (kBitrates[i] == c.bitrate)
            brp = i;
    return {fieldBits(Gtuc1::Ut, uint32_t(c.cycleNs / microtickNs(c.bitrate))),
            fieldBits(Gtuc2::Mpc, c.macroticks) | fieldBits(Gtuc2::Snm, 2),
            fieldBits(Gtuc7::Ssl, c.staticSlotMt) | fieldBits(Gtuc7::Nss, c.staticSlots),
            fieldBits(Gtuc8::Msl, c.minislotMt) | fieldBits(Gtuc8::Nms, c.minislots),
            fieldBits(Mhdc::Sfdl, c.payloadLengthStatic),
            brp};
}

ERay::ERay(Scheduler& scheduler, Violations* violations) : scheduler_(scheduler), violations_(violations)
{
    reset();
}

ERay::~ERay()
{
    // The scheduled step captures this object, so it must not outlive it.
    cancelPending();
}

void ERay::violation(std::string what)
{
    if (violations_)
        violations_->report(scheduler_.now(), "E-Ray: " + std::move(what));
}

uint32_t ERay::interruptLines() const
{
    const uint32_t errors = regs_[EIR / 4] & regs_[EIES / 4];
    const uint32_t status = regs_[SIR / 4] & regs_[SIES / 4];
    const uint32_t line1 = (errors & regs_[EILS / 4]) | (status & regs_[SILS / 4]);
    const uint32_t line0 = (errors & ~regs_[EILS / 4]) | (status & ~regs_[SILS / 4]);
    return ((line0 ? 1u : 0u) | (line1 ? 2u : 0u)) & regs_[ILE / 4] & 3u;
}

// Flags accumulate until the host writes them back. The callback also runs when the flag was
// already set, so the listener must work out the line state itself, for instance with
// interruptLines().
void ERay::setStatus(uint32_t sirBits)
{
    regs_[SIR / 4] |= sirBits;
    if (onInterruptFlags)
        onInterruptFlags();
}

void ERay::setError(uint32_t eirBits)
{
    regs_[EIR / 4] |= eirBits;
    // The error callback gets just the bits of this event, not the accumulated EIR, and runs
    // before the interrupt lines are looked at again.
    if (onError)
        onError(eirBits);
    if (onInterruptFlags)
        onInterruptFlags();
}

// One step can be pending at a time, and a new one replaces it. That is how a READY command during
// wakeup ends the wakeup: its completion takes the place of the listen or send step.
void ERay::after(uint64_t delayNs, std::function<void()> step)
{
    cancelPending();
    pending_ = scheduler_.after(delayNs, [this, step = std::move(step)](uint64_t) {
        // Cleared before the step runs, because the step may schedule its successor through
        // after(), which would otherwise cancel an event that has already fired.
        pending_ = 0;
        step();
    });
}

void ERay::cancelPending()
{
    scheduler_.cancel(pending_);
    pending_ = 0;
}

// Connected channels as a mask, 1 for A and 2 for B, the same coding the bus side uses for its
// channel arguments.
uint32_t ERay::channels() const
{
    const uint32_t succ1 = regs_[SUCC1 / 4];
    return (succ1 & Succ1::Ccha ? 1 : 0) | (succ1 & Succ1::Cchb ? 2 : 0);
}

void ERay::reset()
{
    // Registers missing from the table start at 0; the table then supplies the reset values of the
    // others.
    regs_.fill(0);
    for (const auto& reg : kERayRegisters)
        regs_[reg.offset / 4] = reg.resetValue;
    ram_.fill(0);
    // Set directly and not through setPoc(), so a reset does not call onPocChange. Callbacks,
    // durations and the stuck-command settings survive a reset.
    poc_ = Poc::DefaultConfig;
    cancelPending();
    wsv_ = 0;
    coldstartAllowed_ = haltRequested_ = false;
    startupCycles_ = 0;
    pbsyUntil_ = ibsyUntil_ = obsyUntil_ = 0;
    lockStep_ = 0;
    unlocked_ = false;
    txr_.fill(0);
    ndat_.fill(0);
    shadow_ = view_ = View{};
    fifo_.clear();
    symbols_ = 0;
    ibrh_ = obrs_ = 0;
}

bool ERay::configLocked(uint32_t offset)
{
    // Protocol and buffer configuration: outside the configuration states write() drops changes to
    // these registers without raising an error.
    return (offset >= SUCC2 && offset <= MHDC) || (offset >= GTUC1 && offset <= GTUC10) || offset == MRC
        || offset == FRF || offset == FRFM;
}

uint32_t ERay::peek(uint32_t offset) const
{
    // Accesses are to whole words, so the low two address bits are ignored. Registers whose value
    // is computed or held elsewhere are handled first; the rest come straight from the register
    // array.
    offset &= ~3u;
    if (const uint32_t n = numberAt(TXRQ_BASE, kBufferFlagWords, offset))
        return txr_[n - 1];
    if (const uint32_t n = numberAt(NDAT_BASE, kBufferFlagWords, offset))
        return ndat_[n - 1];
    if (numberAt(MBSC_BASE, kBufferFlagWords, offset))
        return 0;
    if (const uint32_t n = numberAt(RDDS_BASE, kDataSectionWords, offset))
        return view_.data[n - 1];
    if (const uint32_t n = numberAt(RDHS_BASE, kHeaderSectionWords, offset))
        return view_.header[n - 1];
    switch (offset) {
    case LCK:
        return 0;
    case SUCC1:
        // The command field reads as 0 and PBSY is worked out from the current time, so neither
        // depends on what is stored in the register array.
        return (regs_[SUCC1 / 4] & ~Succ1::Cmd & ~Succ1::Pbsy) | (pbsy() ? Succ1::Pbsy : 0);
    case CCSV:
        return fieldBits(Ccsv::Pocs, static_cast<uint32_t>(poc_)) | fieldBits(Ccsv::Wsv, wsv_);
    case IBCR:
        return ibrh_ | (ibsy() ? Ibcr::Ibsyh : 0);
    case OBCR:
        return obrs_ | (obsy() ? Obcr::Obsys : 0);
    case MBS:
        return view_.status;
    case FSR:
        // The fill level saturates at 255 so that it cannot spill out of its field.
        return (fifo_.empty() ? 0 : Fsr::Rfne) | fieldBits(Fsr::Rffl, uint32_t(std::min<size_t>(fifo_.size(), 255)));
    default:
        return offset < kRegisterSpaceBytes ? regs_[offset / 4] : 0;
    }
}

uint32_t ERay::read(uint32_t offset)
{
    // Reading has no side effects; FIFO entries are taken by an output buffer request and flags
    // are cleared by writes.
    return peek(offset);
}

void ERay::write(uint32_t offset, uint32_t value)
{
    // Checks run from the most specific to the general: lock state, registers with their own
    // behaviour, the configuration lock, then the write mask from the table.
    offset &= ~3u;
    if (offset >= kRegisterSpaceBytes)
        return;
    // The unlock sequence arms only the very next write; anything written in between relocks.
    const bool unlocked = unlocked_;
    if (offset != LCK) {
        unlocked_ = false;
        lockStep_ = 0;
    }

    switch (offset) {
    case LCK:
        // The unlock sequence is 0xCE and then 0x31. Any other value, or 0x31 without 0xCE before
        // it, starts it over.
        if (value == 0xCE) {
            lockStep_ = 1;
            unlocked_ = false;
        } else if (value == 0x31 && lockStep_ == 1) {
            lockStep_ = 0;
            unlocked_ = true;
        } else {
            lockStep_ = 0;
            unlocked_ = false;
        }
        return;
    case EIR:
    case SIR:
        // Writing 1 clears a flag and writing 0 leaves it, so the host can acknowledge the flags
        // it has seen without losing ones raised since.
        regs_[offset / 4] &= ~value;
        if (onInterruptFlags)
            onInterruptFlags();
        return;
    case SUCC1: {
        const uint32_t mask = writeMask(SUCC1) & ~Succ1::Cmd;
        // While a command is running the whole write is refused, configuration bits included.
        if (pbsy()) {
            setError(Eir::Cna);
            violation("SUCC1 written while PBSY is set");
            return;
        }
        // Outside the configuration states the configuration bits are kept, but the command field
        // of the same write is still acted on.
        if (inConfig())
            regs_[SUCC1 / 4] = (regs_[SUCC1 / 4] & ~mask) | (value & mask);
        const uint32_t cmd = value & Succ1::Cmd;
        if (cmd == 0)
            return;
        // Leaving the configuration for READY or MONITOR_MODE needs the unlock sequence right before.
        const bool leavesConfig = poc_ == Poc::Config
                               && (cmd == static_cast<uint32_t>(ChiCommand::Ready)
                                   || cmd == static_cast<uint32_t>(ChiCommand::MonitorMode));
        if (leavesConfig && !unlocked) {
            setError(Eir::Cna);
            return;
        }
        command(static_cast<ChiCommand>(cmd));
        return;
    }
    case T0C: {
        const uint32_t mask = writeMask(T0C);
        if (regs_[T0C / 4] & T0c::T0rc) // a running timer takes only its run bit
            regs_[T0C / 4] = (regs_[T0C / 4] & ~T0c::T0rc) | (value & T0c::T0rc);
        else
            regs_[T0C / 4] = value & mask;
        return;
    }
    case MHDF:
        regs_[MHDF / 4] &= ~value;
        return;
    // The set and reset registers of an enable mask both show the mask.
    case EIES:
    case EIER:
    case SIES:
    case SIER: {
        // Each reset register lies one word behind its set register; both are stored with the same
        // value so that either reads back the current mask.
        const uint32_t set = offset == EIES || offset == EIER ? EIES : SIES;
        const uint32_t mask = writeMask(set);
        uint32_t& enabled = regs_[set / 4];
        enabled = (offset == EIES || offset == SIES) ? enabled | (value & mask) : enabled & ~value;
        regs_[(set + 4) / 4] = enabled;
        if (onInterruptFlags)
            onInterruptFlags();
        return;
    }
    case IBCR:
        // A transfer requested while the last one still runs is lost.
        if (ibsy()) {
            setError(Eir::Iiba);
            violation("input buffer transfer to buffer " + std::to_string(value & Ibcr::Ibrh) + " while IBSYH is set");
            return;
        }
        // The transfer uses the IBCM and WRHS/WRDS values present now, so the host must write
        // those before IBCR.
        inputTransfer(value & Ibcr::Ibrh);
        return;
    case OBCR:
        if ((value & (Obcr::Req | Obcr::View)) && obsy()) {
            setError(Eir::Ioba);
            violation("output buffer request or view while OBSYS is set");
            return;
        }
        // View is handled before the request. A write with both bits shows the buffer fetched last
        // and starts fetching the next, which lets a host read buffers back to back; the other
        // order would show the new buffer too early.
        if (value & Obcr::View)
            view_ = shadow_;
        if (value & Obcr::Req)
            outputRequest(value & Obcr::Obrs);
        return;
    default:
        break;
    }
    if (configLocked(offset) && !inConfig())
        return;
    // A mask of 0 marks a read-only or unlisted register, whose write is dropped. Bits outside the
    // mask are stored as 0, not kept.
    if (const uint32_t mask = writeMask(offset))
        regs_[offset / 4] = value & mask;
    // Changing the routing or the line enables can move a line without any flag changing, so the
    // listener must look again.
    if ((offset == EILS || offset == SILS || offset == ILE) && onInterruptFlags)
        onInterruptFlags();
}

void ERay::setPoc(Poc poc)
{
    // Repeated requests for the current state do not reach the callback, which therefore sees real
    // changes only.
    if (poc == poc_)
        return;
    const Poc from = poc_;
    poc_ = poc;
    if (onPocChange)
        onPocChange(from, poc);
}

bool ERay::accepts(ChiCommand cmd) const
{
    const bool normal = integrated();
    // The wakeup states share the upper nibble of their code, so one comparison covers them all.
    const bool wakeup = (static_cast<uint32_t>(poc_) & 0xF0) == static_cast<uint32_t>(Poc::Wakeup);
    switch (cmd) {
    case ChiCommand::Config:
        return poc_ == Poc::Halt || inConfig() || poc_ == Poc::Ready || poc_ == Poc::MonitorMode;
    case ChiCommand::Ready:
        return poc_ == Poc::Config || normal || inStartup() || wakeup || poc_ == Poc::Ready;
    case ChiCommand::Wakeup:
    case ChiCommand::Run:
        return poc_ == Poc::Ready;
    case ChiCommand::AllowColdstart:
        return poc_ == Poc::Ready || normal || inStartup();
    case ChiCommand::Halt:
    case ChiCommand::Freeze:
    case ChiCommand::ResetStatusIndicators:
        return true;
    case ChiCommand::SendMts:
        return poc_ == Poc::NormalActive;
    case ChiCommand::MonitorMode:
        return poc_ == Poc::Config;
    case ChiCommand::ClearRams:
        return inConfig();
    default:
        return false;
    }
}

void ERay::command(ChiCommand cmd)
{
    // A refused command raises CNA and does not set PBSY.
    if (!accepts(cmd)) {
        setError(Eir::Cna);
        return;
    }
    // Only a command that runs keeps the controller busy; its effect shows when PBSY clears.
    const uint64_t busyNs = cmd == ChiCommand::ClearRams ? durations_.clearRamsNs : durations_.commandNs;
    pbsyUntil_ = scheduler_.now() + busyNs;
    const uint32_t index = static_cast<uint32_t>(cmd);
    // A command marked as stuck shows PBSY for its usual time but has no effect, so the host sees
    // it taken and the state unchanged.
    if (index < stuckCommands_.size() && stuckCommands_[index])
        return;
    if (cmd == ChiCommand::ClearRams) {
        // The RAM reads as cleared at once; the controller stays busy while it clears.
        ram_.fill(0);
        txr_.fill(0);
        ndat_.fill(0);
        fifo_.clear();
        return;
    }
    if (cmd == ChiCommand::Freeze) {
        // FREEZE stops the protocol at once.
        cancelPending();
        haltRequested_ = false;
        setPoc(Poc::Halt);
        return;
    }
    // The effect is put off to the moment PBSY clears. If a later FREEZE or reset comes first, the
    // pending completion is cancelled and the command has no effect.
    after(busyNs, [this, cmd] { complete(cmd); });
}

// Runs when the busy time is over. The state was checked when the command was issued; cases that
// depend on the state look at it again here.
void ERay::complete(ChiCommand cmd)
{
    switch (cmd) {
    case ChiCommand::Config:
        // Leaving HALT takes two CONFIG commands: the first leads to DEFAULT_CONFIG, the second on
        // to CONFIG.
        setPoc(poc_ == Poc::Halt ? Poc::DefaultConfig : Poc::Config);
        break;
    case ChiCommand::Ready:
        if (poc_ == Poc::Config)
            coldstartAllowed_ = false; // cold start inhibit: each start needs its own ALLOW_COLDSTART
        // READY also drops a HALT still waiting for the end of the cycle; otherwise the next time
        // the controller integrates it would halt at once.
        haltRequested_ = false;
        setPoc(Poc::Ready);
        break;
    case ChiCommand::Wakeup:
        wsv_ = static_cast<uint32_t>(WakeupStatus::Undefined);
        setPoc(Poc::WakeupListen);
        // Called after the state change, so that the state is WAKEUP_LISTEN while the timeout
        // runs.
        wakeupSteps();
        break;
    case ChiCommand::Run:
        startupCycles_ = 0;
        // A controller that may start the cluster listens as a coldstart node; any other waits for
        // a running cluster to join.
        setPoc(coldstartCapable() ? Poc::ColdstartListen : Poc::IntegrationListen);
        break;
    case ChiCommand::AllowColdstart:
        // Just sets the permission, which coldstartCapable() reads; a controller already in
        // startup gains it for its later steps.
        coldstartAllowed_ = true;
        break;
    case ChiCommand::Halt:
        // A running controller halts at the end of the cycle; any other state halts at once.
        if (integrated())
            haltRequested_ = true;
        else
            setPoc(Poc::Halt);
        break;
    case ChiCommand::SendMts:
        ++symbols_;
        setStatus(Sir::Mtsa);
        break;
    case ChiCommand::MonitorMode:
        setPoc(Poc::MonitorMode);
        break;
    default:
        break;
    }
}

// Wakeup: listen for pdListenTimeout (SUCC2.LT microticks); traffic on the bus ends it with a
// received header; otherwise the pattern of RWP symbols of TXL + TXI bits is sent, and READY
// follows with WSV = transmitted.
void ERay::wakeupSteps()
{
    const FlexRayTiming t = timing();
    // A reserved bit rate code gives 0 and falls back to 10 Mbit/s, which avoids a division by
    // zero.
    const uint64_t bitNs = 1'000'000'000ull / (t.bitrate ? t.bitrate : 10'000'000);
    const uint64_t listenNs = uint64_t(getField(regs_[SUCC2 / 4], Succ2::Lt)) * microtickNs(t.bitrate);
    const uint32_t prtc1 = regs_[PRTC1 / 4], prtc2 = regs_[PRTC2 / 4];
    // Repetitions times the length of one symbol with its idle phase. RWP 33, TXL 60 and TXI 180
    // at 10 Mbit/s give 33 x 240 x 100 ns = 792,000 ns.
    const uint64_t patternNs =
        uint64_t(getField(prtc1, Prtc1::Rwp)) * (getField(prtc2, Prtc2::Txl) + getField(prtc2, Prtc2::Txi)) * bitNs;
    after(listenNs, [this, patternNs] {
        // Traffic is asked about once, when the timeout ends. Without a callback the bus counts as
        // idle and the pattern is sent.
        if (clusterRunning && clusterRunning()) {
            wsv_ = static_cast<uint32_t>(WakeupStatus::ReceivedHeader);
            setPoc(Poc::Ready);
            return;
        }
        setPoc(Poc::WakeupSend);
        after(patternNs, [this] {
            // The wakeup status and the flag are set before the state changes, so a callback that
            // sees READY can already read the result.
            wsv_ = static_cast<uint32_t>(WakeupStatus::Transmitted);
            setStatus(Sir::Wst);
            setPoc(Poc::Ready);
        });
    });
}

bool ERay::coldstartCapable() const
{
    // Word 0 of the RAM is the first header word of buffer 0, the key slot buffer. Besides the
    // permission and TXST it must be set up as a transmit buffer, as it carries the startup frame.
    return coldstartAllowed_ && (regs_[SUCC1 / 4] & Succ1::Txst) && (ram_[0] & Header1::Cfg) && buffersConfigured();
}

bool ERay::sendsStartupFrames(const FlexRayTiming& cluster) const
{
    // The key slot must be a static slot of the given cluster, and this controller's own registers
    // must describe the same timing; otherwise its frames would not help to start that cluster.
    return (inStartup() || integrated()) && coldstartCapable() && cluster.isStatic(ram_[0] & Header1::Fid)
        && timing().sameCluster(cluster);
}

bool ERay::selfSyncConfigured(const FlexRayTiming& cluster) const
{
    // Headers are four words long, so buffers 0 and 1 start at words 0 and 4; one usable buffer is
    // enough.
    for (uint32_t n = 0; n < 2; ++n)
        if ((ram_[4 * n] & Header1::Cfg) && cluster.isStatic(ram_[4 * n] & Header1::Fid))
            return true;
    return false;
}

void ERay::cycleEnded(uint32_t cycle, bool clusterRunning, bool timingMatches)
{
    (void)cycle;
    // A requested halt takes effect here, at the cycle boundary, so the cycle in progress is
    // finished first. It ends the handling, so a halted controller takes no startup step.
    if (haltRequested_ && integrated()) {
        haltRequested_ = false;
        setPoc(Poc::Halt);
        return;
    }
    if (!inStartup())
        return;
    if (!clusterRunning || !timingMatches) {
        // Nothing to integrate with, or frames that do not fit the configuration: listen on.
        startupCycles_ = 0;
        setPoc(coldstartCapable() ? Poc::ColdstartListen : Poc::IntegrationListen);
        return;
    }
    // Counts consecutive good cycles; a bad one sets the count back to 0 above. The cycle that
    // brings it to kIntegrationCycles leads to NORMAL_ACTIVE, earlier ones to a consistency check.
    if (++startupCycles_ >= kIntegrationCycles)
        setPoc(Poc::NormalActive);
    else
        setPoc(coldstartCapable() ? Poc::ColdstartConsistencyCheck : Poc::IntegrationConsistencyCheck);
}

// LCB of 128 or more means that no message buffer is configured.
bool ERay::buffersConfigured() const
{
    return getField(regs_[MRC / 4], Mrc::Lcb) < kBuffers;
}

// Means a buffer number only when buffersConfigured() holds, so callers check that first.
uint32_t ERay::lastConfigured() const
{
    return getField(regs_[MRC / 4], Mrc::Lcb);
}

bool ERay::inFifo(uint32_t buffer) const
{
    if (selfSyncUnit_)
        return false; // two transmit buffers, whatever MRC says
    const uint32_t mrc = regs_[MRC / 4];
    const uint32_t ffb = getField(mrc, Mrc::Ffb);
    const uint32_t lcb = getField(mrc, Mrc::Lcb);
    // The FIFO takes the buffers from FFB to LCB inclusive: FFB 100 and LCB 127 give 28 buffers.
    // An FFB of 128 or more, or above LCB, means no FIFO.
    return ffb < kBuffers && lcb < kBuffers && ffb <= lcb && buffer >= ffb && buffer <= lcb;
}

void ERay::inputTransfer(uint32_t buffer)
{
    // The data moves now and only IBSYH lasts for the transfer time. The header goes first,
    // because the data section's place and length are taken from it.
    ibrh_ = buffer;
    ibsyUntil_ = scheduler_.now() + durations_.inputTransferNs;
    const uint32_t ibcm = regs_[IBCM / 4];
    uint32_t* header = &ram_[4 * buffer];
    if (ibcm & Ibcm::Lhsh) {
        // A locked header drops the whole transfer, data and transmission request included, while
        // IBSYH still runs its time.
        if (!inConfig() && headerLocked(buffer)) {
            setError(Eir::Iiba);
            violation("header write to locked buffer " + std::to_string(buffer) + " outside the configuration states");
            return;
        }
        header[0] = regs_[WRHS1 / 4];
        header[1] = regs_[WRHS2 / 4];
        header[2] = regs_[WRHS3 / 4];
        // The fourth word holds the message buffer status, which starts afresh with a new header.
        header[3] = 0;
        checkDataSection(buffer);
    }
    if (ibcm & Ibcm::Ldsh) {
        // PLC counts 16-bit words and the RAM has 32-bit words, so odd lengths round up: 5 becomes
        // 3. Without LHSH the header already in the RAM decides the length and place.
        const uint32_t words = (getField(header[1], Header2::Plc) + 1) / 2;
        const uint32_t dp = dataPointer(buffer, header);
        for (uint32_t i = 0; i < words && dp + i < ram_.size(); ++i)
            ram_[dp + i] = regs_[WRDS(1) / 4 + i];
    }
    // A transmission request is taken for transmit buffers only; for a receive buffer the bit is
    // ignored.
    if ((ibcm & Ibcm::Stxrh) && (header[0] & Header1::Cfg))
        setBit(txr_, buffer, true);
}

// Outside the configuration states the FIFO, the key slot buffers and, as MRC.SEC says, the static
// or all buffers keep their headers.
bool ERay::headerLocked(uint32_t buffer) const
{
    const uint32_t mrc = regs_[MRC / 4];
    if (inFifo(buffer) || buffer == 0 || (buffer == 1 && (mrc & Mrc::Splm)))
        return true;
    // SEC 1 locks buffers whose stored ID lies in the static segment, 2 and above lock all. The ID
    // is the one in the RAM, not the one about to be written.
    const uint32_t sec = getField(mrc, Mrc::Sec);
    const uint32_t id = ram_[4 * buffer] & Header1::Fid;
    return sec >= 2 || (sec == 1 && id >= 1 && id <= getField(regs_[GTUC7 / 4], Gtuc7::Nss));
}

// A data section must lie behind the header partition, inside the RAM and apart from every other
// buffer's; a static transmit buffer carries the cluster's static payload length.
uint32_t ERay::dataPointer(uint32_t buffer, const uint32_t* header) const
{
    // The self-sync unit ignores the configured pointer: buffer 0 has its data at word 8 and
    // buffer 1 at 8 + 64 = 72.
    return selfSyncUnit_ ? kSelfSyncDataBase + kSelfSyncDataWords * buffer : header[2] & Header3::Dp;
}

void ERay::checkDataSection(uint32_t buffer)
{
    if (selfSyncUnit_)
        return; // its buffers' data sections are its own
    const uint32_t* header = &ram_[4 * buffer];
    const uint32_t dp = header[2] & Header3::Dp;
    const uint32_t words = (getField(header[1], Header2::Plc) + 1) / 2;
    // While no buffer is configured, all 128 headers are assumed, so the header partition spans
    // 512 words.
    const uint32_t last = buffersConfigured() ? lastConfigured() : kBuffers - 1;
    // Problems are flagged and reported, but the transfer goes on; its copy loop stops at the end
    // of the RAM.
    const auto flag = [&](uint32_t mhdf, std::string what) {
        regs_[MHDF / 4] |= mhdf;
        setError(Eir::Mhf);
        violation("buffer " + std::to_string(buffer) + ": " + what);
    };
    if (words == 0)
        return;
    // With LCB 31 the headers take 4 x 32 = 128 words, so 128 is the lowest pointer allowed.
    if (dp < 4 * (last + 1))
        flag(Mhdf::Wahp, "data section at word " + std::to_string(dp) + " inside the header partition");
    if (dp + words > ram_.size())
        flag(Mhdf::Wahp, "data section at word " + std::to_string(dp) + " runs past the message RAM");
    for (uint32_t n = 0; n <= last; ++n) {
        const uint32_t* other = &ram_[4 * n];
        const uint32_t otherWords = (getField(other[1], Header2::Plc) + 1) / 2;
        const uint32_t otherDp = other[2] & Header3::Dp;
        // Left out are the buffer itself, headers whose first word is 0, buffers without data, and
        // pairs within the FIFO, whose received data is kept in a queue of its own.
        if (n == buffer || other[0] == 0 || otherWords == 0 || (inFifo(n) && inFifo(buffer)))
            continue;
        // Both ranges exclude their end: 4 words at 200 and a section at 204 touch but do not
        // overlap. The first overlap found ends the search, so one transfer reports at most one.
        if (dp < otherDp + otherWords && otherDp < dp + words) {
            flag(Mhdf::Wahp, "data section overlaps that of buffer " + std::to_string(n));
            break;
        }
    }
    const uint32_t id = header[0] & Header1::Fid;
    const uint32_t sfdl = getField(regs_[MHDC / 4], Mhdc::Sfdl);
    if ((header[0] & Header1::Cfg) && id >= 1 && id <= getField(regs_[GTUC7 / 4], Gtuc7::Nss)
        && getField(header[1], Header2::Plc) != sfdl)
        flag(Mhdf::Tbfa, "static payload length " + std::to_string(getField(header[1], Header2::Plc))
                             + " is not the cluster's " + std::to_string(sfdl));
}

void ERay::outputRequest(uint32_t buffer)
{
    // Fills the shadow half of the output buffer; the host sees it after a later View. OBSYS
    // blocks that View until the transfer time is over.
    obrs_ = buffer;
    obsyUntil_ = scheduler_.now() + durations_.outputTransferNs;
    const uint32_t obcm = regs_[OBCM / 4];
    if (inFifo(buffer) && !fifo_.empty()) {
        // Reading any FIFO buffer takes the oldest FIFO entry; an empty FIFO shows the buffer as
        // configured, which is what a read-back of the configuration expects.
        const FifoEntry entry = fifo_.front();
        // The entry leaves the FIFO whichever sections OBCM selects, so header and data should be
        // requested together.
        fifo_.pop_front();
        if (obcm & Obcm::Rhss) {
            shadow_.header = entry.header;
            shadow_.status = entry.status;
        }
        if (obcm & Obcm::Rdss)
            shadow_.data = entry.data;
        return;
    }
    const uint32_t* header = &ram_[4 * buffer];
    if (obcm & Obcm::Rhss) {
        shadow_.header = {header[0], header[1], header[2]};
        shadow_.status = header[3];
    }
    if (obcm & Obcm::Rdss) {
        const uint32_t dp = dataPointer(buffer, header);
        // The whole section is copied whatever the payload length, with zeros past the end of the
        // RAM, so nothing of an earlier buffer remains in it.
        for (uint32_t i = 0; i < shadow_.data.size(); ++i)
            shadow_.data[i] = dp + i < ram_.size() ? ram_[dp + i] : 0;
        if (!(header[0] & Header1::Cfg))
            setBit(ndat_, buffer, false); // the data has been read
    }
}

// Decodes the registers on every call, so a configuration change counts at once. The payload
// length is in 16-bit words.
FlexRayTiming ERay::timing() const
{
    FlexRayTiming t;
    t.bitrate = kBitrates[getField(regs_[PRTC1 / 4], Prtc1::Brp)];
    t.cycleNs = uint64_t(getField(regs_[GTUC1 / 4], Gtuc1::Ut)) * microtickNs(t.bitrate);
    t.payloadLengthStatic = getField(regs_[MHDC / 4], Mhdc::Sfdl);
    t.macroticks = getField(regs_[GTUC2 / 4], Gtuc2::Mpc);
    t.staticSlotMt = getField(regs_[GTUC7 / 4], Gtuc7::Ssl);
    t.staticSlots = getField(regs_[GTUC7 / 4], Gtuc7::Nss);
    t.minislotMt = getField(regs_[GTUC8 / 4], Gtuc8::Msl);
    t.minislots = getField(regs_[GTUC8 / 4], Gtuc8::Nms);
    return t;
}

void ERay::collectTransmissions(uint32_t cycle, const FlexRayTiming& cluster, std::vector<ERayTransmission>& out,
                                bool selfSyncUnit)
{
    if (!selfSyncUnit && (!sending() || !buffersConfigured()))
        return;
    // The self-sync unit sends from buffers 0 and 1 on both channels, independent of MRC and
    // SUCC1.
    const uint32_t last = selfSyncUnit ? 1 : lastConfigured();
    const uint32_t succ1 = regs_[SUCC1 / 4];
    const uint32_t connected = selfSyncUnit ? 3 : channels();
    const bool splm = regs_[MRC / 4] & Mrc::Splm;
    for (uint32_t n = 0; n <= last; ++n) {
        uint32_t* header = &ram_[4 * n];
        if (!(header[0] & Header1::Cfg) || inFifo(n))
            continue;
        if (!cycleCodeMatches(getField(header[0], Header1::Cyc), cycle))
            continue;
        const uint32_t id = header[0] & Header1::Fid;
        // Without a request a static slot still carries the owner's null frame; a dynamic slot
        // stays empty.
        const bool pending = isBit(txr_, n);
        if (!pending && !cluster.isStatic(id))
            continue;
        ERayTransmission tx;
        tx.buffer = n;
        tx.channels = (header[0] & Header1::Cha ? 1 : 0) | (header[0] & Header1::Chb ? 2 : 0);
        // A buffer sends only on channels it selects and the controller is connected to; if none
        // remains it is passed over before its request is touched.
        tx.channels &= connected;
        if (tx.channels == 0)
            continue;
        tx.acknowledge = header[0] & Header1::Mbi;
        FlexRayFrame& f = tx.frame;
        f.id = id;
        f.cycle = cycle;
        f.lengthWords = getField(header[1], Header2::Plc);
        f.headerCrc = header[1] & Header2::Crc;
        f.preamble = pending && (header[0] & Header1::Ppit);
        f.nullFrame = !pending;
        if (selfSyncUnit) {
            f.sync = f.startup = true;           // the unit's frames are the cluster's sync frames
        } else if (n == 0 || (n == 1 && splm)) { // the key slot buffers carry the sync and startup indicators
            f.sync = succ1 & Succ1::Txsy;
            f.startup = succ1 & Succ1::Txst;
        }
        if (pending) {
            const uint32_t dp = dataPointer(n, header);
            const uint32_t words = (f.lengthWords + 1) / 2;
            // The longest payload, 127 words, takes 64 RAM words; of the last one 254 - 4 x 63 = 2
            // bytes are copied, which keeps the copy inside the 254-byte payload.
            for (uint32_t i = 0; i < words; ++i) {
                const uint32_t word = dp + i < ram_.size() ? ram_[dp + i] : 0;
                std::memcpy(f.payload.data() + 4 * i, &word, std::min<uint32_t>(4, 254 - 4 * i));
            }
            // A buffer in continuous mode keeps its request and sends again in its next matching
            // cycle.
            if (header[0] & Header1::Txm) // single shot
                setBit(txr_, n, false);
            setStatus(Sir::Txi);
        }
        // Clears the results of the previous transmission and notes the cycle, so errors that
        // slotError() adds afterwards belong to this one.
        header[3] = (header[3] & ~(Mbs::Vfra | Mbs::Vfrb | Mbs::SlotErrors)) | fieldBits(Mbs::Ccs, cycle);
        out.push_back(tx);
    }
}

// Reports a garbled slot on one channel, 1 for A or 2 for B. A controller that does not receive
// still gets the error if one of its own buffers was sending.
void ERay::slotError(uint32_t id, uint32_t channel, std::optional<uint32_t> ownBuffer)
{
    if (!receiving() && !ownBuffer)
        return;
    // However many senders garbled the slot, the controller detects one error in it.
    if (erroredSlot_[channel - 1] != id) {
        erroredSlot_[channel - 1] = id;
        setError(channel == 1 ? Eir::Eda : Eir::Edb);
    }
    if (ownBuffer && *ownBuffer < kBuffers)
        ram_[4 * *ownBuffer + 3] |= channel == 1 ? (Mbs::Seoa | Mbs::Ceoa) : (Mbs::Seob | Mbs::Ceob);
    // A receive buffer of the slot shows the error in its status, without new data.
    if (!buffersConfigured())
        return;
    // Receive buffers are matched by ID and channel; their data and new-data bits stay as they
    // were.
    for (uint32_t n = 0; n <= lastConfigured(); ++n) {
        uint32_t* header = &ram_[4 * n];
        if (!(header[0] & Header1::Cfg) && !inFifo(n) && (header[0] & Header1::Fid) == id
            && (header[0] & (channel == 1 ? Header1::Cha : Header1::Chb)))
            header[3] |= channel == 1 ? (Mbs::Seoa | Mbs::Ceoa) : (Mbs::Seob | Mbs::Ceob);
    }
}

void ERay::codingError(uint32_t channel)
{
    // Outside a cluster it integrated into, the controller knows no slot to blame: it flags the
    // channel's syntax error and stores nothing.
    if (receiving() && (channels() & channel))
        setError(channel == 1 ? Eir::Eda : Eir::Edb);
}

// Merges a frame into a header, status and data section, for a message buffer as well as for a
// FIFO entry. The configured length and data pointer are kept; CRC, received length and frame
// indicators are replaced.
void ERay::storeReceived(uint32_t* header, uint32_t& status, uint32_t* data, const FlexRayFrame& frame,
                         uint32_t channel)
{
    const uint32_t configured = getField(header[1], Header2::Plc);
    header[1] = setField(setField(header[1], Header2::Crc, frame.headerCrc), Header2::Plr, frame.lengthWords);
    header[2] = (header[2] & Header3::Dp) | fieldBits(Header3::Rcc, frame.cycle) | (channel == 1 ? Header3::Rci : 0)
              | (frame.startup ? Header3::Sfi : 0) | (frame.sync ? Header3::Syn : 0)
              | (frame.nullFrame ? 0 : Header3::Nfi) | (frame.preamble ? Header3::Ppi : 0);
    // Replaces the whole status, so a caller that wants to mark a lost message must do so
    // afterwards.
    status = (channel == 1 ? Mbs::Vfra : Mbs::Vfrb) | fieldBits(Mbs::Ccs, frame.cycle);
    // The shorter of the configured and received lengths counts: a buffer of 8 words takes 4 RAM
    // words of a 16-word frame.
    const uint32_t words = (std::min(configured, frame.lengthWords) + 1) / 2;
    for (uint32_t i = 0; i < words; ++i)
        std::memcpy(&data[i], frame.payload.data() + 4 * i, std::min<uint32_t>(4, 254 - 4 * i));
}

// The FIFO has a rejection filter: a frame is accepted unless one of the conditions turns it away.
bool ERay::fifoAccepts(const FlexRayFrame& frame, uint32_t channel) const
{
    const uint32_t frf = regs_[FRF / 4];
    const uint32_t ch = getField(frf, Frf::Ch); // 0 both, 1 B, 2 A, 3 none
    if (ch == 3 || (ch == 1 && channel != 2) || (ch == 2 && channel != 1))
        return false;
    if ((frf & Frf::Rnf) && frame.nullFrame)
        return false;
    const FlexRayTiming t = timing();
    if ((frf & Frf::Rss) && frame.id <= t.staticSlots)
        return false;
    const uint32_t fid = getField(frf, Frf::Fid);
    const uint32_t mask = getField(regs_[FRFM / 4], Frfm::Mfid);
    // Bits set in the mask are left out of the comparison: FID 0x10 with mask 0x3 rejects IDs 0x10
    // to 0x13. FID 0 rejects no ID.
    const bool idRejected = fid != 0 && ((frame.id ^ fid) & ~mask & Header1::Fid) == 0;
    // The ID rejection holds in cycles that match CYF; in the others the same ID is let in.
    return !(idRejected && cycleCodeMatches(getField(frf, Frf::Cyf), frame.cycle));
}

void ERay::receive(const FlexRayFrame& frame, uint32_t channel)
{
    if (!receiving() || !(channels() & channel) || !buffersConfigured())
        return;
    const uint32_t last = lastConfigured();
    // Dedicated buffers come first and the lowest matching number takes the frame; the FIFO is
    // tried when none matches.
    for (uint32_t n = 0; n <= last; ++n) {
        uint32_t* header = &ram_[4 * n];
        if ((header[0] & Header1::Cfg) || inFifo(n) || (header[0] & Header1::Fid) != frame.id)
            continue;
        if (!(header[0] & (channel == 1 ? Header1::Cha : Header1::Chb)))
            continue;
        if (!cycleCodeMatches(getField(header[0], Header1::Cyc), frame.cycle))
            continue;
        const uint32_t dp = dataPointer(n, header);
        // The section is copied out, updated and copied back. Words beyond the received payload
        // keep their old content, and a pointer near or past the end of the RAM cannot cause a
        // write outside it.
        uint32_t data[64];
        const uint32_t avail = dp < ram_.size() ? std::min<uint32_t>(64, uint32_t(ram_.size()) - dp) : 0;
        std::memcpy(data, ram_.data() + dp, 4 * avail);
        storeReceived(header, header[3], data, frame, channel);
        std::memcpy(ram_.data() + dp, data, 4 * avail);
        // A new-data bit still set means the previous message was not read out. This must follow
        // storeReceived(), which rewrites the status, and precede the setting of the bit.
        if (isBit(ndat_, n))
            header[3] |= Mbs::Mlst;
        setBit(ndat_, n, true);
        setStatus(Sir::Rxi);
        return;
    }
    const uint32_t mrc = regs_[MRC / 4];
    const uint32_t ffb = getField(mrc, Mrc::Ffb);
    // FFB lies inside its own FIFO range exactly when a FIFO is configured, so this one test also
    // covers a missing FIFO.
    if (!inFifo(ffb) || !fifoAccepts(frame, channel))
        return;
    const uint32_t depth = last - ffb + 1;
    // A full FIFO loses the new frame and keeps the older ones. FFB 100 and LCB 127 allow 28
    // entries.
    if (fifo_.size() >= depth) {
        setError(Eir::Rfo);
        return;
    }
    FifoEntry entry;
    const uint32_t* fifoHeader = &ram_[4 * ffb];
    // The first FIFO buffer's header serves as the template for each entry, so its payload length
    // limits what is stored; the ID is the frame's own.
    entry.header = {frame.id | (fifoHeader[0] & ~Header1::Fid), fifoHeader[1], fifoHeader[2]};
    storeReceived(entry.header.data(), entry.status, entry.data.data(), frame, channel);
    entry.header[0] = (entry.header[0] & ~Header1::Fid) | frame.id;
    fifo_.push_back(entry);
    setStatus(Sir::Rfne);
}

// Answers the macrotick offset at which timer 0 is due in this cycle, or nothing when it is
// stopped or its cycle code does not match.
std::optional<uint32_t> ERay::timer0Due(uint32_t cycle) const
{
    const uint32_t t0c = regs_[T0C / 4];
    if (!(t0c & T0c::T0rc) || !cycleCodeMatches(getField(t0c, T0c::T0cc), cycle))
        return std::nullopt;
    return getField(t0c, T0c::T0mo);
}

void ERay::fireTimer0()
{
    uint32_t& t0c = regs_[T0C / 4];
    // The run bit is tested again, as the host may have stopped the timer after timer0Due() was
    // asked.
    if (!(t0c & T0c::T0rc))
        return;
    setStatus(Sir::Ti0);
    if (!(t0c & T0c::T0ms))
        t0c &= ~T0c::T0rc; // single shot
}

void ERay::cycleStarted(uint32_t cycle)
{
    (void)cycle;
    // Slot numbers start at 1, so 0 stands for no slot. Without this reset, an error in the same
    // slot of the next cycle would be taken for one already reported.
    erroredSlot_[0] = erroredSlot_[1] = 0;
    if (integrated())
        setStatus(Sir::Cycs);
}

} // namespace sim
