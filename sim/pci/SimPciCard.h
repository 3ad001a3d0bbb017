#pragma once

#include "platform/Clock.h"
#include "sim/card/SimCard.h"
#include "sim/pci/BusMemory.h"
#include "sim/pci/DmaEngine.h"
#include "sim/pci/PciCardProfile.h"
#include "sim/pci/PciConfigSpace.h"

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim::pci {

// A register block behind the controller window that replaces the card model's controller there
// (tests use it to watch or script what the driver does with one controller).
class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
};

enum class PowerState { D0 = 0, D1 = 1, D2 = 2, D3 = 3 };

// One simulated PCI-family card as the bus sees it: the card model (card registers, controllers,
// flash, records) behind a PCI bridge that adds configuration space, window decoding, power
// states, removal, the receive DMA engine with its registers, and the level-triggered interrupt
// line that carries both cause registers.
//
// Thread-safe: everything runs under the card model's lock, which the model also holds when it
// hands over records or reports its interrupt, so those may come back into the bridge.
class SimPciCard final : private sim::CardRegisterOverride, private sim::RecordSink {
public:
    enum Register : uint32_t {
        RegFirmware = sim::CardReg::FirmwareVersion,
        RegSerialLow = sim::CardReg::SerialLow,
        RegUserCardId = sim::CardReg::UserCardId,
        RegOldCounts = sim::CardReg::CountsOld,
        RegCounts = sim::CardReg::Counts1,
        RegCounts2 = sim::CardReg::Counts2,
        RegPassive = sim::CardReg::PassiveMode,
        RegTermination = sim::CardReg::Termination,
        RegCause1 = sim::CardReg::Cause1,
        RegEnable = sim::CardReg::Enable,
        RegTimeStamp = sim::CardReg::TimeStamp,
    };
    struct Cause1 {
        static constexpr uint32_t Handled = sim::CardReg::Cause1Bits::Line;
    };
    static constexpr uint32_t kAllOnes = 0xFFFFFFFF;

    struct Options {
        // Directory where flash, image selection and user card id persist; empty keeps them in
        // memory only.
        std::string stateDirectory;
        FaultHandler onFault; // default: abort with the message
        // Model time of a register access: sim::kPciRegisterAccess where the host's clock does
        // not advance by itself between accesses; none (empty) where the host charges it.
        std::optional<sim::RegisterAccessCost> registerAccess;
        // The most model time one catch-up with the clock replays (sim::SimCardOptions); empty:
        // all of it.
        std::optional<uint64_t> maxCatchUpNs;
    };

    SimPciCard(PciCardProfile profile, platform::Clock& clock, BusMemory& memory, Options options = {});
    ~SimPciCard() override;
    SimPciCard(const SimPciCard&) = delete;
    SimPciCard& operator=(const SimPciCard&) = delete;

    const PciCardProfile& profile() const { return profile_; }
    // The card model: traffic, injections, access log and the other hooks of the card itself.
    sim::SimCard& model() { return model_; }

    void connectInterrupt(InterruptLine* line);
    // Replaces what the controller window shows of one controller.
    void attachFlexRay(int index, RegisterBlock* block);
    void attachCan(int index, RegisterBlock* block);

    // Bus side.
    uint32_t configRead(uint32_t offset);
    void configWrite(uint32_t offset, uint32_t value, uint32_t byteEnables = 0xF);
    void assignResources(const std::array<uint32_t, 4>& baseAddresses, uint8_t interruptLine);
    uint32_t readRegister(int bar, uint32_t offset);
    void writeRegister(int bar, uint32_t offset, uint32_t value);
    void setPowerState(PowerState state);
    PowerState powerState() const;
    // The card is pulled out: everything reads all ones, writes vanish, DMA stops. A Cardbus
    // bridge interrupts once, until the host acknowledges the bridge (0x68 bit 15).
    void surpriseRemove();
    bool present() const;
    bool interruptAsserted() const;

    // Runs the card model up to the clock and re-evaluates the interrupt line.
    void service();
    // Model time of the card model's next event; UINT64_MAX for none.
    uint64_t nextDueNs();

    // Words handed straight to the receive path, as if the card had produced them.
    bool submitRecord(std::span<const uint32_t> words);

    // Test hooks and fault injection.
    void raiseCause1(uint32_t mask) { model_.raiseCause1(mask); }
    std::vector<uint32_t> cause1Acknowledges() const { return model_.cause1Acknowledges(); }
    void injectConfigLossOnWake(bool on);
    void injectStuckTermination(uint32_t mask, uint32_t values);
    DmaEngine& dma() { return dma_; }
    uint64_t recordsDropped() const;

private:
    // sim::CardRegisterOverride: the registers the bridge serves itself.
    std::optional<uint32_t> read(uint32_t offset) override;
    bool write(uint32_t offset, uint32_t value) override;
    // sim::RecordSink
    void onRecord(std::span<const uint32_t> words) override;

    bool mmioReachable() const;
    void updateBusMaster();
    void publishLine();
    RegisterBlock* attachedAt(uint32_t offset, uint32_t& blockOffset) const;
    std::recursive_mutex& lock() const { return model_.mutex(); }

    const PciCardProfile profile_;
    Options options_;
    mutable sim::SimCard model_;
    DmaEngine dma_;
    PciConfigSpace config_;

    InterruptLine* line_ = nullptr;
    bool lineLevel_ = false;
    bool modelInterrupt_ = false;

    std::array<RegisterBlock*, 4> flexRay_{};
    std::array<RegisterBlock*, 8> can_{};
    std::vector<uint32_t> bar2_;
    std::vector<uint32_t> bar3_;

    PowerState power_ = PowerState::D0;
    bool present_ = true;
    bool configLossOnWake_ = false;
    bool removalReported_ = false; // Cardbus bridge: removal interrupt until acknowledged
    uint32_t termination_ = 0;     // bus termination switches, with optional stuck bits
    uint32_t stuckTerminationMask_ = 0;
    uint32_t stuckTerminationValues_ = 0;
};

} // namespace sim::pci
