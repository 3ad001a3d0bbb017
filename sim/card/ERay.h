#pragma once

#include "sim/card/ERayRegisterModel.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

// Protocol operation control states as CCSV.POCS shows them.
enum class Poc : uint32_t {
    DefaultConfig = 0x00,
    Ready = 0x01,
    NormalActive = 0x02,
    NormalPassive = 0x03,
    Halt = 0x04,
    MonitorMode = 0x05,
    Config = 0x0F,
    Wakeup = 0x10,  // wakeup states 0x10-0x13
    Startup = 0x20, // startup states 0x20-0x2A
};

// CHI commands written into SUCC1.CMD.
enum class ChiCommand : uint32_t {
    Config = 1,
    Ready = 2,
    Wakeup = 3,
    Run = 4,
    AllSlots = 5,
    Halt = 6,
    Freeze = 7,
    SendMts = 8,
    AllowColdstart = 9,
    ResetStatusIndicators = 10,
    MonitorMode = 11,
    ClearRams = 12,
};

// True when the cycle counter matches a 7-bit E-Ray cycle code: the highest set bit gives the
// repetition (1..64), the bits below it the first cycle.
bool cycleCodeMatches(uint32_t cycleCode, uint32_t cycle);

// A frame as it travels on a FlexRay channel.
struct FlexRayFrame {
    uint32_t id = 0;
    uint32_t cycle = 0;
    uint32_t lengthWords = 0; // payload length in 16-bit words
    bool sync = false;
    bool startup = false;
    bool nullFrame = false;
    bool preamble = false;
    uint32_t headerCrc = 0;
    std::array<uint8_t, 254> payload{};
};

// What the controller sends in one slot.
struct ERayTransmission {
    uint32_t buffer = 0;
    uint32_t channels = 0; // bit 0 A, bit 1 B
    bool acknowledge = false; // MBI of the buffer
    FlexRayFrame frame;
};

// Timing a controller's configuration gives its cluster.
struct FlexRayTiming {
    uint64_t cycleNs = 0;
    uint32_t macroticks = 0;
    uint32_t staticSlotMt = 0;
    uint32_t staticSlots = 0;
    uint32_t minislotMt = 0;
    uint32_t minislots = 0;
    uint64_t macrotickNs() const { return macroticks ? cycleNs / macroticks : 1000; }
    // Start of a slot (frame id) from the cycle start.
    uint64_t slotOffsetNs(uint32_t id) const;
    bool plausible() const;
};

// The 11-bit FlexRay header CRC over sync and startup indicators, frame id and payload length.
uint32_t flexRayHeaderCrc(bool sync, bool startup, uint32_t id, uint32_t lengthWords);

// One Bosch E-Ray: register file, protocol states, message RAM with input and output buffers,
// message buffers and FIFO, and timer 0. Busy bits stay set for a configurable number of reads.
class ERay {
public:
    struct Settings {
        uint32_t pbsyReads = 0;      // reads of SUCC1 with PBSY set after a command
        uint32_t clearRamsReads = 2; // after CLEAR_RAMS
        uint32_t ibsyReads = 0;      // reads of IBCR with IBSYH set after a transfer
        uint32_t obsyReads = 0;      // reads of OBCR with OBSYS set after a request
        uint32_t startupReads = 0;   // CCSV reads in a startup state before NORMAL_ACTIVE
        uint32_t wakeupReads = 1;    // CCSV reads in a wakeup state before READY
        bool partnerPresent = true;  // another cold-start node lets the cluster start
    };

    ERay();

    void reset();
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    // A register's value without the side effects of a read.
    uint32_t peek(uint32_t offset) const;

    Settings& settings() { return settings_; }
    Poc poc() const { return poc_; }
    bool inConfig() const { return poc_ == Poc::DefaultConfig || poc_ == Poc::Config; }
    bool sending() const { return poc_ == Poc::NormalActive; }
    bool busActive() const;
    uint32_t sir() const { return regs_[BoschERay::SIR / 4]; }
    uint32_t symbolsSent() const { return symbols_; }
    FlexRayTiming timing() const;
    uint32_t messageRam(uint32_t word) const { return ram_.at(word); }

    // Hooks.
    void setPbsyStuck(bool stuck) { pbsyStuck_ = stuck; }
    void setIbsyStuck(bool stuck) { ibsyStuck_ = stuck; }
    void setObsyStuck(bool stuck) { obsyStuck_ = stuck; }
    // The command is accepted but the state never changes.
    void setCommandStuck(ChiCommand command, bool stuck) { stuckCommands_[static_cast<uint32_t>(command)] = stuck; }
    void raiseTimer0() { setStatus(ERayField::Sir::Ti0); }
    std::function<void(Poc from, Poc to)> onPocChange;

    // Bus side: what to send in a cycle, frames seen on a channel (1 A, 2 B), timer 0.
    // A self-synchronisation unit sends its two buffers whenever the cluster runs, whatever its own
    // protocol state.
    void collectTransmissions(uint32_t cycle, std::vector<ERayTransmission>& out, bool selfSyncUnit = false);
    void receive(const FlexRayFrame& frame, uint32_t channel);
    // Macrotick offset at which timer 0 fires in this cycle, if it does.
    std::optional<uint32_t> timer0Due(uint32_t cycle) const;
    void fireTimer0();
    void cycleStarted(uint32_t cycle);

private:
    struct View {
        std::array<uint32_t, 3> header{};
        uint32_t status = 0;
        std::array<uint32_t, 64> data{};
    };
    struct FifoEntry {
        std::array<uint32_t, 3> header{};
        uint32_t status = 0;
        std::array<uint32_t, 64> data{};
    };

    bool pbsy() const { return pbsyStuck_ || pbsyReads_ > 0; }
    void command(ChiCommand cmd);
    void setPoc(Poc poc);
    void enter(Poc transient, Poc target, uint32_t reads);
    void setStatus(uint32_t sirBits) { regs_[BoschERay::SIR / 4] |= sirBits; }
    void setError(uint32_t eirBits) { regs_[BoschERay::EIR / 4] |= eirBits; }
    void inputTransfer(uint32_t buffer);
    void outputRequest(uint32_t buffer);
    bool buffersConfigured() const;
    uint32_t lastConfigured() const;
    bool inFifo(uint32_t buffer) const;
    bool fifoAccepts(const FlexRayFrame& frame, uint32_t channel) const;
    void storeReceived(uint32_t* header, uint32_t& status, uint32_t* data, const FlexRayFrame& frame,
                       uint32_t channel);
    static bool configLocked(uint32_t offset);

    Settings settings_;
    std::array<uint32_t, 0x800 / 4> regs_{};
    std::array<uint32_t, 2048> ram_{};
    Poc poc_ = Poc::DefaultConfig;
    std::optional<Poc> pocTarget_;
    uint32_t transientReads_ = 0;
    uint32_t wsv_ = 0;
    bool coldstartAllowed_ = false;
    uint32_t pbsyReads_ = 0, ibsyReads_ = 0, obsyReads_ = 0;
    bool pbsyStuck_ = false, ibsyStuck_ = false, obsyStuck_ = false;
    std::bitset<16> stuckCommands_;
    int lockStep_ = 0;
    bool unlocked_ = false;
    std::array<uint32_t, 4> txr_{}, ndat_{};
    View shadow_, view_;
    std::deque<FifoEntry> fifo_;
    uint32_t symbols_ = 0;
    uint32_t ibrh_ = 0, obrs_ = 0;
};

} // namespace sim
