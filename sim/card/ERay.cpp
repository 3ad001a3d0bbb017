#include "sim/card/ERay.h"

#include "sim/card/BitField.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace BoschERay;
using namespace ERayField;

namespace {
constexpr uint32_t kBuffers = 128;

constexpr uint32_t writeMask(uint32_t offset)
{
    const auto reg = eRayRegisterAt(offset);
    return reg ? reg->writeMask : 0;
}

bool isBit(const std::array<uint32_t, 4>& bits, uint32_t n) { return bits[n / 32] & (1u << (n % 32)); }
void setBit(std::array<uint32_t, 4>& bits, uint32_t n, bool on)
{
    if (on)
        bits[n / 32] |= 1u << (n % 32);
    else
        bits[n / 32] &= ~(1u << (n % 32));
}
} // namespace

bool cycleCodeMatches(uint32_t cycleCode, uint32_t cycle)
{
    cycleCode &= 0x7F;
    if (cycleCode == 0)
        return true; // an unset code is treated as every cycle
    uint32_t base = 64;
    while (!(cycleCode & base))
        base >>= 1;
    return cycle % base == (cycleCode & (base - 1));
}

uint32_t flexRayHeaderCrc(bool sync, bool startup, uint32_t id, uint32_t lengthWords)
{
    const uint32_t data = (uint32_t(sync) << 19) | (uint32_t(startup) << 18) | ((id & 0x7FF) << 7) | (lengthWords & 0x7F);
    uint32_t crc = 0x1A;
    for (int bit = 19; bit >= 0; --bit) {
        const uint32_t in = (data >> bit) & 1;
        const uint32_t top = (crc >> 10) & 1;
        crc = (crc << 1) & 0x7FF;
        if (in ^ top)
            crc ^= 0x385;
    }
    return crc;
}

uint64_t FlexRayTiming::slotOffsetNs(uint32_t id) const
{
    const uint64_t mt = macrotickNs();
    if (id >= 1 && id <= staticSlots)
        return (id - 1) * uint64_t(staticSlotMt) * mt;
    const uint64_t dynamicStart = uint64_t(staticSlots) * staticSlotMt * mt;
    const uint64_t minislot = uint64_t(minislotMt ? minislotMt : 1) * mt;
    return std::min<uint64_t>(dynamicStart + (id - staticSlots - 1) * minislot, cycleNs - mt);
}

bool FlexRayTiming::plausible() const
{
    return cycleNs >= 100'000 && cycleNs <= 16'000'000 && macroticks >= 10 && staticSlotMt > 0
        && uint64_t(staticSlots) * staticSlotMt <= macroticks;
}

ERay::ERay() { reset(); }

void ERay::reset()
{
    regs_.fill(0);
    for (const auto& reg : kERayRegisters)
        regs_[reg.offset / 4] = reg.resetValue;
    ram_.fill(0);
    poc_ = Poc::DefaultConfig;
    pocTarget_.reset();
    transientReads_ = 0;
    wsv_ = 0;
    coldstartAllowed_ = false;
    pbsyReads_ = ibsyReads_ = obsyReads_ = 0;
    lockStep_ = 0;
    unlocked_ = false;
    txr_.fill(0);
    ndat_.fill(0);
    shadow_ = view_ = View{};
    fifo_.clear();
    symbols_ = 0;
    ibrh_ = obrs_ = 0;
}

bool ERay::busActive() const
{
    return poc_ == Poc::NormalActive || poc_ == Poc::NormalPassive || poc_ == Poc::MonitorMode
        || (static_cast<uint32_t>(poc_) & 0xF0) == static_cast<uint32_t>(Poc::Startup);
}

bool ERay::configLocked(uint32_t offset)
{
    return (offset >= SUCC2 && offset <= MHDC) || (offset >= GTUC1 && offset <= GTUC10) || offset == MRC
        || offset == FRF || offset == FRFM;
}

uint32_t ERay::peek(uint32_t offset) const
{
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
        return (regs_[SUCC1 / 4] & ~Succ1::Cmd & ~Succ1::Pbsy) | (pbsy() ? Succ1::Pbsy : 0);
    case CCSV:
        return fieldBits(Ccsv::Pocs, static_cast<uint32_t>(poc_)) | fieldBits(Ccsv::Wsv, wsv_);
    case IBCR:
        return ibrh_ | ((ibsyStuck_ || ibsyReads_ > 0) ? Ibcr::Ibsyh : 0);
    case OBCR:
        return obrs_ | ((obsyStuck_ || obsyReads_ > 0) ? Obcr::Obsys : 0);
    case MBS:
        return view_.status;
    case FSR:
        return (fifo_.empty() ? 0 : Fsr::Rfne) | fieldBits(Fsr::Rffl, uint32_t(std::min<size_t>(fifo_.size(), 255)));
    default:
        return offset < kRegisterSpaceBytes ? regs_[offset / 4] : 0;
    }
}

uint32_t ERay::read(uint32_t offset)
{
    offset &= ~3u;
    const uint32_t value = peek(offset);
    switch (offset) {
    case SUCC1:
        if (pbsyReads_ > 0)
            --pbsyReads_;
        break;
    case CCSV:
        if (transientReads_ > 0 && --transientReads_ == 0 && pocTarget_) {
            const Poc target = *pocTarget_;
            pocTarget_.reset();
            setPoc(target);
        }
        break;
    case IBCR:
        if (ibsyReads_ > 0)
            --ibsyReads_;
        break;
    case OBCR:
        if (obsyReads_ > 0)
            --obsyReads_;
        break;
    default:
        break;
    }
    return value;
}

void ERay::write(uint32_t offset, uint32_t value)
{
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
        regs_[offset / 4] &= ~value;
        return;
    case SUCC1: {
        const uint32_t mask = writeMask(SUCC1) & ~Succ1::Cmd;
        if (pbsy()) {
            setError(Eir::Cna);
            return;
        }
        if (inConfig())
            regs_[SUCC1 / 4] = (regs_[SUCC1 / 4] & ~mask) | (value & mask);
        const uint32_t cmd = value & Succ1::Cmd;
        if (cmd == 0)
            return;
        // Leaving the configuration for READY or MONITOR_MODE needs the unlock sequence right before.
        const bool leavesConfig = poc_ == Poc::Config
            && (cmd == static_cast<uint32_t>(ChiCommand::Ready) || cmd == static_cast<uint32_t>(ChiCommand::MonitorMode));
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
    case IBCR:
        if (!ibsyStuck_)
            inputTransfer(value & Ibcr::Ibrh);
        return;
    case OBCR:
        if (value & Obcr::Req)
            outputRequest(value & Obcr::Obrs);
        if (value & Obcr::View)
            view_ = shadow_;
        return;
    default:
        break;
    }
    if (configLocked(offset) && !inConfig())
        return;
    if (const uint32_t mask = writeMask(offset))
        regs_[offset / 4] = value & mask;
}

void ERay::setPoc(Poc poc)
{
    if (poc == poc_)
        return;
    const Poc from = poc_;
    poc_ = poc;
    if (onPocChange)
        onPocChange(from, poc);
}

void ERay::enter(Poc transient, Poc target, uint32_t reads)
{
    if (reads == 0) {
        setPoc(target);
        return;
    }
    setPoc(transient);
    pocTarget_ = target;
    transientReads_ = reads;
}

void ERay::command(ChiCommand cmd)
{
    const uint32_t index = static_cast<uint32_t>(cmd);
    const uint32_t busyReads = cmd == ChiCommand::ClearRams ? settings_.clearRamsReads : settings_.pbsyReads;
    if (index < stuckCommands_.size() && stuckCommands_[index]) {
        pbsyReads_ = busyReads;
        return;
    }
    const bool normal = poc_ == Poc::NormalActive || poc_ == Poc::NormalPassive;
    const bool startup = (static_cast<uint32_t>(poc_) & 0xF0) == static_cast<uint32_t>(Poc::Startup);
    const bool wakeup = (static_cast<uint32_t>(poc_) & 0xF0) == static_cast<uint32_t>(Poc::Wakeup);
    bool accepted = true;
    switch (cmd) {
    case ChiCommand::Config:
        if (poc_ == Poc::Halt)
            setPoc(Poc::DefaultConfig);
        else if (poc_ == Poc::DefaultConfig || poc_ == Poc::Config || poc_ == Poc::Ready || poc_ == Poc::MonitorMode)
            setPoc(Poc::Config);
        else
            accepted = false;
        break;
    case ChiCommand::Ready:
        if (poc_ == Poc::Config || normal || startup || wakeup || poc_ == Poc::Ready) {
            if (poc_ == Poc::Config)
                coldstartAllowed_ = false; // cold start inhibit: each start needs its own ALLOW_COLDSTART
            pocTarget_.reset();
            transientReads_ = 0;
            setPoc(Poc::Ready);
        } else {
            accepted = false;
        }
        break;
    case ChiCommand::Wakeup:
        if (poc_ == Poc::Ready) {
            wsv_ = 6; // wakeup pattern transmitted
            enter(Poc::Wakeup, Poc::Ready, settings_.wakeupReads);
        } else {
            accepted = false;
        }
        break;
    case ChiCommand::Run:
        if (poc_ == Poc::Ready) {
            if (coldstartAllowed_ || settings_.partnerPresent)
                enter(Poc::Startup, Poc::NormalActive, settings_.startupReads);
            else
                setPoc(static_cast<Poc>(static_cast<uint32_t>(Poc::Startup) | 0x2)); // listens forever
        } else {
            accepted = false;
        }
        break;
    case ChiCommand::AllowColdstart:
        if (poc_ == Poc::Ready || normal || startup)
            coldstartAllowed_ = true;
        else
            accepted = false;
        break;
    case ChiCommand::Halt:
    case ChiCommand::Freeze:
        pocTarget_.reset();
        transientReads_ = 0;
        setPoc(Poc::Halt);
        break;
    case ChiCommand::SendMts:
        if (poc_ == Poc::NormalActive) {
            ++symbols_;
            setStatus(Sir::Mtsa);
        } else {
            accepted = false;
        }
        break;
    case ChiCommand::MonitorMode:
        if (poc_ == Poc::Config)
            setPoc(Poc::MonitorMode);
        else
            accepted = false;
        break;
    case ChiCommand::ClearRams:
        if (inConfig()) {
            ram_.fill(0);
            txr_.fill(0);
            ndat_.fill(0);
            fifo_.clear();
        } else {
            accepted = false;
        }
        break;
    case ChiCommand::ResetStatusIndicators:
        break;
    default:
        accepted = false;
        break;
    }
    if (accepted)
        pbsyReads_ = busyReads; // only a command that runs keeps the controller busy
    else
        setError(Eir::Cna);
}

// LCB of 128 or more means that no message buffer is configured.
bool ERay::buffersConfigured() const { return getField(regs_[MRC / 4], Mrc::Lcb) < kBuffers; }

uint32_t ERay::lastConfigured() const { return getField(regs_[MRC / 4], Mrc::Lcb); }

bool ERay::inFifo(uint32_t buffer) const
{
    const uint32_t mrc = regs_[MRC / 4];
    const uint32_t ffb = getField(mrc, Mrc::Ffb);
    const uint32_t lcb = getField(mrc, Mrc::Lcb);
    return ffb < kBuffers && lcb < kBuffers && ffb <= lcb && buffer >= ffb && buffer <= lcb;
}

void ERay::inputTransfer(uint32_t buffer)
{
    ibrh_ = buffer;
    ibsyReads_ = settings_.ibsyReads;
    const uint32_t ibcm = regs_[IBCM / 4];
    uint32_t* header = &ram_[4 * buffer];
    if (ibcm & Ibcm::Lhsh) {
        header[0] = regs_[WRHS1 / 4];
        header[1] = regs_[WRHS2 / 4];
        header[2] = regs_[WRHS3 / 4];
        header[3] = 0;
    }
    if (ibcm & Ibcm::Ldsh) {
        const uint32_t words = (getField(header[1], Header2::Plc) + 1) / 2;
        const uint32_t dp = header[2] & Header3::Dp;
        for (uint32_t i = 0; i < words && dp + i < ram_.size(); ++i)
            ram_[dp + i] = regs_[WRDS(1) / 4 + i];
    }
    if ((ibcm & Ibcm::Stxrh) && (header[0] & Header1::Cfg))
        setBit(txr_, buffer, true);
}

void ERay::outputRequest(uint32_t buffer)
{
    obrs_ = buffer;
    obsyReads_ = settings_.obsyReads;
    const uint32_t obcm = regs_[OBCM / 4];
    if (inFifo(buffer) && !fifo_.empty()) {
        // Reading any FIFO buffer takes the oldest FIFO entry; an empty FIFO shows the buffer as
        // configured, which is what a read-back of the configuration expects.
        const FifoEntry entry = fifo_.front();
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
        const uint32_t dp = header[2] & Header3::Dp;
        for (uint32_t i = 0; i < shadow_.data.size(); ++i)
            shadow_.data[i] = dp + i < ram_.size() ? ram_[dp + i] : 0;
        if (!(header[0] & Header1::Cfg))
            setBit(ndat_, buffer, false); // the data has been read
    }
}

FlexRayTiming ERay::timing() const
{
    FlexRayTiming t;
    const uint32_t microticks = getField(regs_[GTUC1 / 4], Gtuc1::Ut);
    const uint32_t rate = getField(regs_[PRTC1 / 4], Prtc1::Brp); // 0 10 Mbit/s, 1 5 Mbit/s, 2 2.5 Mbit/s
    t.cycleNs = uint64_t(microticks) * (rate == 2 ? 50 : 25);
    t.macroticks = getField(regs_[GTUC2 / 4], Gtuc2::Mpc);
    t.staticSlotMt = getField(regs_[GTUC7 / 4], Gtuc7::Ssl);
    t.staticSlots = getField(regs_[GTUC7 / 4], Gtuc7::Nss);
    t.minislotMt = getField(regs_[GTUC8 / 4], Gtuc8::Msl);
    t.minislots = getField(regs_[GTUC8 / 4], Gtuc8::Nms);
    return t;
}

void ERay::collectTransmissions(uint32_t cycle, std::vector<ERayTransmission>& out, bool selfSyncUnit)
{
    if (!selfSyncUnit && (!sending() || !buffersConfigured()))
        return;
    const uint32_t last = selfSyncUnit ? 1 : lastConfigured();
    const uint32_t succ1 = regs_[SUCC1 / 4];
    const bool splm = regs_[MRC / 4] & Mrc::Splm;
    for (uint32_t n = 0; n <= last; ++n) {
        const uint32_t* header = &ram_[4 * n];
        if (!(header[0] & Header1::Cfg) || !isBit(txr_, n) || inFifo(n))
            continue;
        if (!cycleCodeMatches(getField(header[0], Header1::Cyc), cycle))
            continue;
        ERayTransmission tx;
        tx.buffer = n;
        tx.channels = (header[0] & Header1::Cha ? 1 : 0) | (header[0] & Header1::Chb ? 2 : 0);
        tx.acknowledge = header[0] & Header1::Mbi;
        FlexRayFrame& f = tx.frame;
        f.id = header[0] & Header1::Fid;
        f.cycle = cycle;
        f.lengthWords = getField(header[1], Header2::Plc);
        f.headerCrc = header[1] & Header2::Crc;
        f.preamble = header[0] & Header1::Ppit;
        if (selfSyncUnit) {
            f.sync = f.startup = true; // the unit's frames are the cluster's sync frames
        } else if (n == 0 || (n == 1 && splm)) { // the key slot buffers carry the sync and startup indicators
            f.sync = succ1 & Succ1::Txsy;
            f.startup = succ1 & Succ1::Txst;
        }
        const uint32_t dp = header[2] & Header3::Dp;
        const uint32_t words = (f.lengthWords + 1) / 2;
        for (uint32_t i = 0; i < words; ++i) {
            const uint32_t word = dp + i < ram_.size() ? ram_[dp + i] : 0;
            std::memcpy(f.payload.data() + 4 * i, &word, std::min<uint32_t>(4, 254 - 4 * i));
        }
        if (header[0] & Header1::Txm) // single shot
            setBit(txr_, n, false);
        setStatus(Sir::Txi);
        out.push_back(tx);
    }
}

void ERay::storeReceived(uint32_t* header, uint32_t& status, uint32_t* data, const FlexRayFrame& frame,
                         uint32_t channel)
{
    const uint32_t configured = getField(header[1], Header2::Plc);
    header[1] = setField(setField(header[1], Header2::Crc, frame.headerCrc), Header2::Plr, frame.lengthWords);
    header[2] = (header[2] & Header3::Dp) | fieldBits(Header3::Rcc, frame.cycle) | (channel == 1 ? Header3::Rci : 0)
        | (frame.startup ? Header3::Sfi : 0) | (frame.sync ? Header3::Syn : 0) | (frame.nullFrame ? 0 : Header3::Nfi)
        | (frame.preamble ? Header3::Ppi : 0);
    status = (channel == 1 ? Mbs::Vfra : Mbs::Vfrb) | fieldBits(Mbs::Ccs, frame.cycle);
    const uint32_t words = (std::min(configured, frame.lengthWords) + 1) / 2;
    for (uint32_t i = 0; i < words; ++i)
        std::memcpy(&data[i], frame.payload.data() + 4 * i, std::min<uint32_t>(4, 254 - 4 * i));
}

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
    const bool idRejected = fid != 0 && ((frame.id ^ fid) & ~mask & Header1::Fid) == 0;
    return !(idRejected && cycleCodeMatches(getField(frf, Frf::Cyf), frame.cycle));
}

void ERay::receive(const FlexRayFrame& frame, uint32_t channel)
{
    if (!busActive() || !buffersConfigured())
        return;
    const uint32_t last = lastConfigured();
    for (uint32_t n = 0; n <= last; ++n) {
        uint32_t* header = &ram_[4 * n];
        if ((header[0] & Header1::Cfg) || inFifo(n) || (header[0] & Header1::Fid) != frame.id)
            continue;
        if (!(header[0] & (channel == 1 ? Header1::Cha : Header1::Chb)))
            continue;
        if (!cycleCodeMatches(getField(header[0], Header1::Cyc), frame.cycle))
            continue;
        const uint32_t dp = header[2] & Header3::Dp;
        uint32_t data[64];
        const uint32_t avail = dp < ram_.size() ? std::min<uint32_t>(64, uint32_t(ram_.size()) - dp) : 0;
        std::memcpy(data, ram_.data() + dp, 4 * avail);
        storeReceived(header, header[3], data, frame, channel);
        std::memcpy(ram_.data() + dp, data, 4 * avail);
        if (isBit(ndat_, n))
            header[3] |= Mbs::Mlst;
        setBit(ndat_, n, true);
        setStatus(Sir::Rxi);
        return;
    }
    const uint32_t mrc = regs_[MRC / 4];
    const uint32_t ffb = getField(mrc, Mrc::Ffb);
    if (!inFifo(ffb) || !fifoAccepts(frame, channel))
        return;
    const uint32_t depth = last - ffb + 1;
    if (fifo_.size() >= depth) {
        setError(Eir::Rfo);
        return;
    }
    FifoEntry entry;
    const uint32_t* fifoHeader = &ram_[4 * ffb];
    entry.header = {frame.id | (fifoHeader[0] & ~Header1::Fid), fifoHeader[1], fifoHeader[2]};
    storeReceived(entry.header.data(), entry.status, entry.data.data(), frame, channel);
    entry.header[0] = (entry.header[0] & ~Header1::Fid) | frame.id;
    fifo_.push_back(entry);
    setStatus(Sir::Rfne);
}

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
    if (!(t0c & T0c::T0rc))
        return;
    setStatus(Sir::Ti0);
    if (!(t0c & T0c::T0ms))
        t0c &= ~T0c::T0rc; // single shot
}

void ERay::cycleStarted(uint32_t cycle)
{
    (void)cycle;
    setStatus(Sir::Cycs);
}

} // namespace sim
