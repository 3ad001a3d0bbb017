#pragma once

#include "sim/card/ERayRegisterModel.h"
#include "sim/card/Scheduler.h"
#include "sim/card/Violations.h"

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
    Wakeup = 0x10, // wakeup states 0x10-0x13
    WakeupListen = 0x11,
    WakeupSend = 0x12,
    Startup = 0x20, // startup states 0x20-0x2A
    ColdstartListen = 0x21,
    ColdstartConsistencyCheck = 0x23,
    IntegrationListen = 0x27,
    IntegrationConsistencyCheck = 0x28,
};

// What CCSV.WSV tells of the last wakeup.
enum class WakeupStatus : uint32_t { Undefined = 0, ReceivedHeader = 1, Transmitted = 6 };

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
    uint32_t channels = 0;    // bit 0 A, bit 1 B
    bool acknowledge = false; // MBI of the buffer
    FlexRayFrame frame;
};

// The timing of a FlexRay cluster, or what a controller's configuration says of it. Every node of
// a cluster must be configured with the cluster's values to integrate.
struct FlexRayTiming {
    uint32_t bitrate = 0; // 10, 5 or 2.5 Mbit/s
    uint64_t cycleNs = 0;
    uint32_t macroticks = 0;
    uint32_t staticSlotMt = 0;
    uint32_t staticSlots = 0;
    uint32_t payloadLengthStatic = 0; // 16-bit words of every static frame
    uint32_t minislotMt = 0;
    uint32_t minislots = 0;
    uint64_t macrotickNs() const { return macroticks ? cycleNs / macroticks : 1000; }
    // Start of a slot (frame id) from the cycle start.
    uint64_t slotOffsetNs(uint32_t id) const;
    bool isStatic(uint32_t id) const { return id >= 1 && id <= staticSlots; }
    bool plausible() const;
    // The values a node must share with its cluster to integrate: bit rate, cycle, both segments.
    bool sameCluster(const FlexRayTiming& other) const;
};

// The cluster of the built-in hardware description, and the one the examples and end-to-end tests
// configure: 10 Mbit/s, a 5 ms cycle of 5000 macroticks of 1 µs, 60 static slots of 50 macroticks
// carrying 8 words, then 100 minislots of 5 macroticks.
inline constexpr FlexRayTiming kStandardFlexRayCluster{10'000'000, 5'000'000, 5000, 50, 60, 8, 5, 100};

// The controller registers that configure a node for a cluster (GTUC1, GTUC2, GTUC7, GTUC8, MHDC,
// and the bit rate field of PRTC1), as the library's configuration writes them.
struct FlexRayClusterRegisters {
    uint32_t gtuc1, gtuc2, gtuc7, gtuc8, mhdc, prtc1Brp;
};
FlexRayClusterRegisters clusterRegisters(const FlexRayTiming& cluster);

// Model durations of the E-Ray where its description names none (our choices).
namespace ERayTime {
inline constexpr uint64_t kChiCommandNs = 250;     // a CHI command keeps PBSY set this long
inline constexpr uint64_t kClearRamsNs = 25'600;   // 2048 message RAM words at one 12.5 ns clock each
inline constexpr uint64_t kBufferTransferNs = 840; // header and 64 data words to or from the message RAM
} // namespace ERayTime
// Cycles of a running cluster a starting node takes to integrate (integration or coldstart
// listen, consistency check) before NORMAL_ACTIVE.
inline constexpr uint32_t kIntegrationCycles = 3;

// The 11-bit FlexRay header CRC over sync and startup indicators, frame id and payload length.
uint32_t flexRayHeaderCrc(bool sync, bool startup, uint32_t id, uint32_t lengthWords);

// One Bosch E-Ray: register file, protocol states, message RAM with input and output buffers,
// message buffers and FIFO, and timer 0. Busy bits and state changes last model time; the
// cluster's cycles (from the bus) move startup and HALT on.
class ERay {
public:
    struct Durations {
        uint64_t commandNs = ERayTime::kChiCommandNs;
        uint64_t clearRamsNs = ERayTime::kClearRamsNs;
        uint64_t inputTransferNs = ERayTime::kBufferTransferNs;
        uint64_t outputTransferNs = ERayTime::kBufferTransferNs;
    };

    explicit ERay(Scheduler& scheduler, Violations* violations = nullptr);
    ~ERay();
    ERay(const ERay&) = delete;
    ERay& operator=(const ERay&) = delete;
    void setViolations(Violations* violations) { violations_ = violations; }
    // The card's self-synchronisation unit: an interface for two buffers that nobody lays out (MRC
    // stays at its reset value), neither of them a FIFO buffer, each with a data section of its own
    // wherever its header's data pointer points (the card API leaves it 0).
    void setSelfSyncUnit(bool unit) { selfSyncUnit_ = unit; }

    void reset();
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    // A register's value without the side effects of a read.
    uint32_t peek(uint32_t offset) const;

    Durations& durations() { return durations_; }
    Poc poc() const { return poc_; }
    bool inConfig() const { return poc_ == Poc::DefaultConfig || poc_ == Poc::Config; }
    bool sending() const { return poc_ == Poc::NormalActive; }
    bool inStartup() const { return (static_cast<uint32_t>(poc_) & 0xF0) == static_cast<uint32_t>(Poc::Startup); }
    // Synchronised to the cluster: frames are received and the cycle is counted.
    bool integrated() const { return poc_ == Poc::NormalActive || poc_ == Poc::NormalPassive; }
    // Takes frames off the bus: integrated, or listening in monitor mode.
    bool receiving() const { return integrated() || poc_ == Poc::MonitorMode; }
    // Channels the controller is connected to (SUCC1.CCHA, CCHB): bit 0 A, bit 1 B.
    uint32_t channels() const;
    uint32_t sir() const { return regs_[BoschERay::SIR / 4]; }
    uint32_t eir() const { return regs_[BoschERay::EIR / 4]; }
    // The two interrupt lines (bit 0 line 0, bit 1 line 1): enabled error and status flags, each
    // routed to its line by EILS/SILS, as far as ILE lets the line out.
    uint32_t interruptLines() const;
    uint32_t symbolsSent() const { return symbols_; }
    // What the configuration says of the cluster.
    FlexRayTiming timing() const;
    uint32_t messageRam(uint32_t word) const { return ram_.at(word); }
    // A coldstart node in startup or running that sends its startup frame in a cluster of this timing.
    bool sendsStartupFrames(const FlexRayTiming& cluster) const;
    // A self-synchronisation unit takes part in the cluster when one of its buffers is set up to
    // send in a static slot.
    bool selfSyncConfigured(const FlexRayTiming& cluster) const;

    // Hooks.
    void setPbsyStuck(bool stuck) { pbsyStuck_ = stuck; }
    void setIbsyStuck(bool stuck) { ibsyStuck_ = stuck; }
    void setObsyStuck(bool stuck) { obsyStuck_ = stuck; }
    // The command is accepted but the state never changes.
    void setCommandStuck(ChiCommand command, bool stuck) { stuckCommands_[static_cast<uint32_t>(command)] = stuck; }
    void raiseTimer0() { setStatus(ERayField::Sir::Ti0); }
    std::function<void(Poc from, Poc to)> onPocChange;
    // Whether the cluster the controller is connected to runs (set by the bus).
    std::function<bool()> clusterRunning;
    // Called whenever SIR or EIR gain a flag (the card's interrupt lines follow them).
    std::function<void()> onInterruptFlags;
    // Called with the EIR flags each error sets, also when a flag is still set from before.
    std::function<void(uint32_t eirBits)> onError;

    // Bus side: what to send in a cycle, frames seen on a channel (1 A, 2 B), timer 0.
    // A self-synchronisation unit sends its buffers whenever the cluster runs, whatever its own
    // protocol state. A static slot owned by a transmit buffer without a pending request carries a
    // null frame.
    void collectTransmissions(uint32_t cycle, const FlexRayTiming& cluster, std::vector<ERayTransmission>& out,
                              bool selfSyncUnit = false);
    void receive(const FlexRayFrame& frame, uint32_t channel);
    // Two senders met in a slot on a channel: nothing valid was received there, and a buffer of
    // this controller that sent in it records the error.
    void slotError(uint32_t id, uint32_t channel, std::optional<uint32_t> ownBuffer);
    // Whether the controller decodes what the cluster sends: it listens at the cluster's bit rate.
    bool decodes(const FlexRayTiming& cluster) const { return timing().bitrate == cluster.bitrate; }
    // A frame sent at another bit rate than the controller's reached it on a channel: it sees no
    // frame, only bits that break the coding rules.
    void codingError(uint32_t channel);
    // Macrotick offset at which timer 0 fires in this cycle, if it does.
    std::optional<uint32_t> timer0Due(uint32_t cycle) const;
    void fireTimer0();
    // A cycle of the cluster ended: startup moves on while the cluster runs with the controller's
    // timing, a requested HALT takes effect.
    void cycleEnded(uint32_t cycle, bool clusterRunning, bool timingMatches);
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

    bool pbsy() const { return pbsyStuck_ || scheduler_.now() < pbsyUntil_; }
    bool ibsy() const { return ibsyStuck_ || scheduler_.now() < ibsyUntil_; }
    bool obsy() const { return obsyStuck_ || scheduler_.now() < obsyUntil_; }
    void violation(std::string what);
    void command(ChiCommand cmd);
    bool accepts(ChiCommand cmd) const;
    void complete(ChiCommand cmd);
    void after(uint64_t delayNs, std::function<void()> step);
    void cancelPending();
    void wakeupSteps();
    void setPoc(Poc poc);
    void setStatus(uint32_t sirBits);
    void setError(uint32_t eirBits);
    bool coldstartCapable() const;
    void inputTransfer(uint32_t buffer);
    void outputRequest(uint32_t buffer);
    bool buffersConfigured() const;
    uint32_t lastConfigured() const;
    bool inFifo(uint32_t buffer) const;
    bool headerLocked(uint32_t buffer) const;
    // Where a buffer's data section starts.
    uint32_t dataPointer(uint32_t buffer, const uint32_t* header) const;
    void checkDataSection(uint32_t buffer);
    bool fifoAccepts(const FlexRayFrame& frame, uint32_t channel) const;
    void storeReceived(uint32_t* header, uint32_t& status, uint32_t* data, const FlexRayFrame& frame, uint32_t channel);
    static bool configLocked(uint32_t offset);

    Scheduler& scheduler_;
    Violations* violations_;
    bool selfSyncUnit_ = false;
    Durations durations_;
    std::array<uint32_t, 0x800 / 4> regs_{};
    std::array<uint32_t, 2048> ram_{};
    Poc poc_ = Poc::DefaultConfig;
    uint32_t wsv_ = 0;
    bool coldstartAllowed_ = false;
    bool haltRequested_ = false;
    uint32_t startupCycles_ = 0;
    uint32_t erroredSlot_[2] = {0, 0}; // the slot of each channel whose error was flagged last in this cycle
    uint64_t pbsyUntil_ = 0, ibsyUntil_ = 0, obsyUntil_ = 0;
    Scheduler::EventId pending_ = 0; // the running command's completion or the next wakeup step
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
